#pragma once
// The documents of an open chat's bubbles: one opened with the desktop's
// application (or, where none takes it, offered as a copy instead) and one
// saved as a copy where the user picks. Part of the chat's attachments,
// whose texts, source and lifetime it uses.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <memory>
#include <optional>

#include "features/chats/domain/chat_message.h"
#include "features/chats/media/media_copy.h"
#include "ui/kit/popup_result.h"
#include "ui/kit/save_copy_flow.h"

namespace lumex {

class ChatAttachmentsViewModel;

class ChatAttachmentDocuments : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("a chat's attachments own their documents")
  // A document the desktop could not open: "Сохранить копию" instead?
  Q_PROPERTY(lumex::PopupResult* openFailedAnswer READ openFailedAnswer NOTIFY questionsChanged FINAL)
  Q_PROPERTY(QString openFailedText READ openFailedText NOTIFY questionsChanged FINAL)
  // A document's copy: its save dialog.
  Q_PROPERTY(lumex::SaveCopyFlow* saveCopy READ saveCopy CONSTANT FINAL)

 public:
  explicit ChatAttachmentDocuments(ChatAttachmentsViewModel& owner);
  ~ChatAttachmentDocuments() override;

  PopupResult* openFailedAnswer() const { return _openFailedAnswer.get(); }
  QString openFailedText() const { return _openFailedText; }
  SaveCopyFlow* saveCopy() { return &_saveCopy; }

  // A document bubble's tap and its save button.
  Q_INVOKABLE void openDocument(const QString& messageId);
  Q_INVOKABLE void saveDocument(const QString& messageId);
  // What a document bubble shows under its name: the type and, when a copy
  // is on this computer, the size ("PDF · 1,2 МБ").
  Q_INVOKABLE QString documentDetails(const QString& fileName, const QString& body) const;

  // The steps, awaitable by tests.
  QCoro::Task<> openDocumentOf(QString messageId);
  QCoro::Task<> saveDocumentOf(QString messageId);

 signals:
  void questionsChanged();

 private:
  std::optional<ChatMessage> _held(const QString& messageId) const;
  QCoro::Task<std::optional<MediaCopy>> _documentCopy(ChatMessage message);

  ChatAttachmentsViewModel& _owner;
  std::unique_ptr<PopupResult> _openFailedAnswer;
  QString _openFailedText;
  SaveCopyFlow _saveCopy;
};

}  // namespace lumex
