/*
 * Hands each composer call on to one ChatsRepository, or for edits to its message actions, and
 * keeps no state of its own. The chat checks and the optimistic message are answered
 * synchronously, while sending and editing are coroutines the caller awaits. The message id comes
 * from the caller in both optimisticTextMessage and sendTextMessage, so one id can tie the message
 * shown at once to the one that is sent.
 */
#include "app/chats_repository_composer_source.h"

#include "features/chats/data/chat_message_actions.h"
#include "features/chats/data/chats_repository.h"

namespace lumex {

ChatsRepositoryComposerSource::ChatsRepositoryComposerSource(ChatsRepository& repository)
    : _repository(repository) {}

ChatsRepositoryComposerSource::~ChatsRepositoryComposerSource() = default;

bool ChatsRepositoryComposerSource::isBlocked(const QString& chatId) const {
  return _repository.isBlocked(chatId);
}

bool ChatsRepositoryComposerSource::canPostInChat(const QString& chatId) const {
  return _repository.canPostInChat(chatId);
}

bool ChatsRepositoryComposerSource::isChannelChat(const QString& chatId) const {
  return _repository.isChannelChat(chatId);
}

ChatMessage ChatsRepositoryComposerSource::optimisticTextMessage(
    const QString& chatId, const QString& messageId, const QString& text,
    const std::optional<QString>& replyToMessageId, const std::optional<QString>& replySnippet) const {
  return _repository.optimisticTextMessage(chatId, messageId, text, replyToMessageId, replySnippet);
}

void ChatsRepositoryComposerSource::registerPendingOutbound(const ChatMessage& message) {
  _repository.registerPendingOutbound(message);
}

// The strings are taken by value because the coroutine frame has to own them while the send is
// suspended; the caller's own may be gone by then.
QCoro::Task<std::optional<ChatMessage>> ChatsRepositoryComposerSource::sendTextMessage(
    QString chatId, QString text, QString messageId, std::optional<QString> replyToMessageId,
    std::optional<QString> replySnippet) {
  // Wrapped so that the repository gets an id that is always set: "m1" arrives as an optional
  // holding "m1", and an empty id as an optional holding an empty string, not as nullopt.
  std::optional<QString> id = messageId;
  std::optional<ChatMessage> sent =
      co_await _repository.sendTextMessage(chatId, text, false, false, id, replyToMessageId, replySnippet);
  co_return sent;
}

QCoro::Task<bool> ChatsRepositoryComposerSource::editMessageText(QString chatId, QString messageId,
                                                                 QString text) {
  const bool edited = co_await _repository.messageActions().editMessageText(chatId, messageId, text);
  co_return edited;
}

void ChatsRepositoryComposerSource::reportTyping(const QString& chatId, bool isTyping) {
  // The repository's report never fails and ends on its own.
  _repository.reportTyping(chatId, isTyping);
}

}  // namespace lumex
