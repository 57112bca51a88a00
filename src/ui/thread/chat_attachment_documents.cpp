/*
 * Opens a message's document in the desktop's application or saves a copy of it. Both paths find
 * the message by id in the open thread, fetch a local copy through the owner's source, and hold
 * that copy in the coroutine while it is used. When opening fails, a question offers saving
 * instead, which leads into the same save path. Messages to the user go out through the owner's
 * snack signal, and the owner's lifetime guard is checked after each await.
 */
#include "ui/thread/chat_attachment_documents.h"

#include <QFileInfo>
#include <functional>

#include "base/text/foreign_text.h"
#include "features/chats/media/attachment_actions.h"
#include "features/chats/media/memory_media.h"
#include "platform/log.h"
#include "ui/thread/chat_attachment_source.h"
#include "ui/thread/chat_attachments_view_model.h"
#include "ui/thread/chat_thread_view_model.h"
#include "ui/thread/thread_log.h"

namespace lumex {

// The save flow's own messages are passed on to the owner's signal, so they appear where the other
// attachment messages do.
ChatAttachmentDocuments::ChatAttachmentDocuments(ChatAttachmentsViewModel& owner)
    : _owner(owner), _saveCopy(ChatAttachmentsViewModel::loadFailedText, this) {
  connect(&_saveCopy, &SaveCopyFlow::snack, &owner, &ChatAttachmentsViewModel::snack);
}

ChatAttachmentDocuments::~ChatAttachmentDocuments() {
  // An open question ends with none; its answer reaches the waiter from the
  // event loop, so the question lives until then.
  if (!_openFailedAnswer) return;
  _openFailedAnswer->dismiss();
  // Ownership is given up before deleteLater, otherwise the unique_ptr would delete the question
  // at once.
  _openFailedAnswer.release()->deleteLater();
}

void ChatAttachmentDocuments::openDocument(const QString& messageId) {
  fireAndForget(lumexUiThreadLog(), "open document", openDocumentOf(messageId));
}

void ChatAttachmentDocuments::saveDocument(const QString& messageId) {
  fireAndForget(lumexUiThreadLog(), "save document", saveDocumentOf(messageId));
}

QString ChatAttachmentDocuments::documentDetails(const QString& fileName, const QString& body) const {
  const std::optional<QString> reference = ChatAttachmentsViewModel::mediaReference(body);
  QString details = ChatAttachmentsViewModel::documentTypeLabel(fileName, reference.value_or(QString()));
  // Without a media reference there is no file to measure, so the type label stands alone.
  if (!reference) return details;
  const std::optional<MediaCopy> copy = _owner._source->peekLocalCopy(*reference);
  const std::optional<qint64> size = copy ? MemoryMedia::sizeAnywhere(copy->path) : std::nullopt;
  // The size is added only when a local copy exists and its size can be read.
  if (size) details += QStringLiteral(" · ") + ChatAttachmentsViewModel::sizeLabel(*size);
  return details;
}

// Returns the message by value, so callers can keep using it across awaits while the thread's list
// changes. No thread or an unknown id gives nullopt.
std::optional<ChatMessage> ChatAttachmentDocuments::_held(const QString& messageId) const {
  if (!_owner._thread) return std::nullopt;
  for (const ChatMessage& message : _owner._thread->heldMessages()) {
    if (message.id == messageId) return message;
  }
  return std::nullopt;
}

// Gives the message's file, or none after telling the user why. Only when the owner has gone does
// it end without a message.
QCoro::Task<std::optional<MediaCopy>> ChatAttachmentDocuments::_documentCopy(ChatMessage message) {
  std::optional<MediaCopy> none;
  const auto alive = _owner._lifetime.guard();
  const std::optional<QString> reference = ChatAttachmentsViewModel::mediaReference(message.text);
  if (!reference) {
    emit _owner.snack(ChatAttachmentsViewModel::attachmentMissingText);
    co_return none;
  }
  std::optional<MediaCopy> copy;
  try {
    copy = co_await _owner._source->localCopy(*reference, message.fileName);
  } catch (...) {
    // A thrown error is logged and turned into an empty copy, so it ends in the same message as a
    // fetch that found nothing.
    logCaught(lumexUiThreadLog(), "fetch document", std::current_exception());
    copy.reset();
  }
  if (!alive) co_return none;
  // A copy alone is not enough: its path must still lead to a regular file.
  if (!copy || !QFileInfo(copy->path).isFile()) {
    emit _owner.snack(ChatAttachmentsViewModel::loadFailedText);
    co_return none;
  }
  co_return copy;
}

// The id is taken by value because the coroutine goes on after the caller's string may be gone.
QCoro::Task<> ChatAttachmentDocuments::openDocumentOf(QString messageId) {
  const std::optional<ChatMessage> message = _held(messageId);
  if (!message) co_return;
  const auto alive = _owner._lifetime.guard();
  // The copy is held until the desktop has it; handed over, it stays while
  // the account is bound.
  const std::optional<MediaCopy> copy = co_await _documentCopy(*message);
  if (!alive || !copy) co_return;
  const QString path = copy->path;
  const OpenFileOutcome outcome = co_await AttachmentActions::openLocalFile(path);
  // Only an error leads to the question. If one is already open, a second failure is dropped,
  // since there is one slot for the answer.
  if (!alive || outcome.kind != OpenFileOutcome::Kind::error || _openFailedAnswer) co_return;
  // The desktop has no application for it, or its opener failed: say so,
  // and offer a copy the user can open another way.
  const QString name =
      ForeignText::withoutBidiControls(message->fileName.value_or(QFileInfo(path).fileName()));
  // Set before the question is asked, so the text is ready when it shows. Direction controls left
  // in the name could reorder the sentence around it.
  _openFailedText = QStringLiteral("На этом компьютере не нашлось программы, которая открыла бы «") + name +
                    QStringLiteral("». Сохраните копию и откройте её сами.");
  ChatAttachmentDocuments* self = this;
  const std::function<void()> notify = [self] { emit self->questionsChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_openFailedAnswer, notify, alive);
  // Dismissing the question gives no answer and ends here, as does a refusal.
  if (!alive || !answer || !answer->toBool()) co_return;
  // Starts again from the id, so a message that has left the thread meanwhile is not saved.
  co_await saveDocumentOf(messageId);
}

QCoro::Task<> ChatAttachmentDocuments::saveDocumentOf(QString messageId) {
  // One save question at a time; a second request is ignored while the first is open.
  if (_saveCopy.asking()) co_return;
  const std::optional<ChatMessage> message = _held(messageId);
  if (!message) co_return;
  const auto alive = _owner._lifetime.guard();
  // Held while the user picks a place and the copy is written.
  const std::optional<MediaCopy> copy = co_await _documentCopy(*message);
  if (!alive || !copy) co_return;
  const QString path = copy->path;
  // The peer's name is only a suggestion; where the copy goes is the user's choice.
  const QString suggested =
      ChatAttachmentsViewModel::safeFileName(message->fileName.value_or(QFileInfo(path).fileName()));
  co_await _saveCopy.save(path, suggested);
  if (!alive) co_return;
}

}  // namespace lumex
