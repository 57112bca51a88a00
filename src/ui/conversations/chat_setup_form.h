#pragma once
// What the group and channel set-up screens share: the title as typed, the
// avatar text (the default emoji, or "img:" and the path of a picked and
// cropped image) and the confirmation, which hands a GroupSetupResult to
// the screen that pushed the page and closes it. Neither talks to a server.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QUrl>
#include <memory>
#include <optional>

#include "platform/lifetime.h"
#include "ui/conversations/group_setup_result.h"
#include "ui/kit/popup_result.h"

namespace lumex {

class ChatSetupForm : public QObject {
  Q_OBJECT
  QML_ANONYMOUS
  Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
  Q_PROPERTY(QString avatar READ avatar NOTIFY avatarChanged)
  // Where the answer goes; set by the page from its route's properties.
  Q_PROPERTY(lumex::PopupResult* result READ result WRITE setResult NOTIFY resultChanged)

 public:
  ~ChatSetupForm() override;

  QString title() const { return _title; }
  void setTitle(const QString& title);
  QString avatar() const { return _avatar; }
  PopupResult* result() const { return _result; }
  void setResult(PopupResult* result);

  // The result of the create button, or none after a snack bar saying the
  // title is missing.
  std::optional<GroupSetupResult> confirm() const;
  // The create button: answers and closes the page once.
  Q_INVOKABLE void create();
  // The image dialog's choice (a file URL or a path); an empty one was a
  // cancel and keeps the avatar.
  Q_INVOKABLE void useImageFile(const QUrl& file);
  QCoro::Task<> chooseAvatar(QString path);

 signals:
  void titleChanged();
  void avatarChanged();
  void resultChanged();

 protected:
  ChatSetupForm(QString defaultAvatar, QString emptyTitleText, QObject* parent);
  virtual bool onlyAdminsCanAddResult() const = 0;

 private:
  QString _title;
  QString _avatar;
  QString _emptyTitleText;
  QPointer<PopupResult> _result;
  bool _done = false;
  Lifetime _lifetime;
};

}  // namespace lumex
