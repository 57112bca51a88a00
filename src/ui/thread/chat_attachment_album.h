#pragma once
// A photo album being put together in an open chat: the desktop's file
// dialog takes one file at a time, so the picked photos go into a sheet that
// shows them, takes more (at most ten) and lets one go again before
// "Отправить" sends or schedules them. Part of the chat's attachments, whose
// file dialog, texts, source and lifetime it uses.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <memory>

#include "ui/kit/popup_result.h"

namespace lumex {

// A photo picked for an album, for the album sheet: no url when the file
// reads as no picture.
struct AlbumPhotoEntry {
  Q_GADGET
  QML_VALUE_TYPE(albumPhotoEntry)
  Q_PROPERTY(QUrl url MEMBER url CONSTANT)
  Q_PROPERTY(QString name MEMBER name CONSTANT)
  Q_PROPERTY(bool readable READ readable CONSTANT)

 public:
  QUrl url;
  QString name;
  bool readable() const { return !url.isEmpty(); }
};

class ChatAttachmentsViewModel;

class ChatAttachmentAlbum : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a chat's attachments own their album")
  // The album's sheet (answered "send") and its photos, {url, name} in
  // order, at most `limit` (the url is empty for a file that reads as no
  // picture).
  Q_PROPERTY(lumex::PopupResult* answer READ answer NOTIFY answerChanged FINAL)
  Q_PROPERTY(QVariantList photos READ photos NOTIFY photosChanged FINAL)
  Q_PROPERTY(int limit READ limit CONSTANT FINAL)

 public:
  static constexpr int maxPhotos = 10;

  explicit ChatAttachmentAlbum(ChatAttachmentsViewModel& owner);
  ~ChatAttachmentAlbum() override;

  PopupResult* answer() const { return _answer.get(); }
  QVariantList photos() const;
  QStringList paths() const { return _paths; }
  int limit() const { return maxPhotos; }
  // The sheet is open, or its first photos are being picked.
  bool collecting() const { return _collecting; }

  // The sheet's buttons: more photos from the file dialog, one taken out.
  Q_INVOKABLE void addMore();
  Q_INVOKABLE void removePhoto(int index);

  // The steps, awaitable by tests: the whole album from its first pick to
  // its send, and one more pick while its sheet is open.
  QCoro::Task<> send();
  QCoro::Task<> addPhotos();

 signals:
  void answerChanged();
  void photosChanged();

 private:
  ChatAttachmentsViewModel& _owner;
  std::unique_ptr<PopupResult> _answer;
  QStringList _paths;
  // An album is being put together: picked photos join it.
  bool _collecting = false;
};

}  // namespace lumex
