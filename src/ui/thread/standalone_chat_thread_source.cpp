/*
 * Gives the chat thread fixed answers where a real source would ask a store or a server. Lists
 * come back empty, yes-or-no steps come back false, and steps without a result simply finish.
 * These tasks never suspend, so a caller that awaits one goes straight on. Starting a call is the
 * exception: it ends in an error with text for the user.
 */
#include "ui/thread/standalone_chat_thread_source.h"

#include "core/errors/state_error.h"
#include "features/chats/data/chat_directory.h"

namespace lumex {

QString StandaloneChatThreadSource::chatAvatar(const QString&, const QString& title, bool,
                                               bool isGroup) const {
  // The group flag decides first: a group gets the symbol whatever its title, and other chats,
  // channels included, get an initial taken from the title.
  if (isGroup) return QStringLiteral("👥");
  return ChatDirectory::initialFromTitle(title);
}

QCoro::Task<QList<ChatMessage>> StandaloneChatThreadSource::listMessages(QString) { co_return {}; }
QCoro::Task<QList<ChatMessage>> StandaloneChatThreadSource::listMessagesByIds(QString, QStringList) {
  co_return {};
}
QCoro::Task<QStringList> StandaloneChatThreadSource::listLocalMessageIdsBefore(QString, QDateTime) {
  co_return {};
}
QCoro::Task<QStringList> StandaloneChatThreadSource::listUnreadIncomingMessageIds(QString) { co_return {}; }
QCoro::Task<> StandaloneChatThreadSource::markChatAsRead(QString) { co_return; }
// False tells the caller that there is nothing to fetch from a server.
QCoro::Task<bool> StandaloneChatThreadSource::needsRemoteMessageSync(QString) { co_return false; }
QCoro::Task<QStringList> StandaloneChatThreadSource::syncChatMessages(QString) { co_return {}; }
QCoro::Task<QStringList> StandaloneChatThreadSource::loadOlderChatMessages(QString, QDateTime) {
  co_return {};
}
QCoro::Task<std::optional<QString>> StandaloneChatThreadSource::pinnedMessageText(QString) {
  co_return std::nullopt;
}
QCoro::Task<> StandaloneChatThreadSource::refreshPeerPresence(QString) { co_return; }
// The exception is not looked at, so every failure gives the same text.
QString StandaloneChatThreadSource::sendErrorText(std::exception_ptr) const {
  return QStringLiteral("Не удалось отправить сообщение");
}
QCoro::Task<> StandaloneChatThreadSource::clearChatHistory(QString) { co_return; }
QCoro::Task<> StandaloneChatThreadSource::startCall(QString, QString, bool) {
  // Thrown inside a coroutine, the error is kept in the task and reaches the caller when it awaits
  // the task, not at the call itself.
  throw StateError(QStringLiteral("Нет соединения для звонка. Проверьте интернет и повторите."));
  // Never reached, but it makes this function a coroutine; without it the error would be thrown
  // straight out of the call.
  co_return;
}
QCoro::Task<bool> StandaloneChatThreadSource::forwardChatMessage(QString, ChatMessage, QString) {
  // False reports that the message was not forwarded.
  co_return false;
}
QCoro::Task<bool> StandaloneChatThreadSource::deleteMessageForAll(QString, QString) { co_return false; }
QCoro::Task<> StandaloneChatThreadSource::deleteMessageForMe(QString, QString) { co_return; }
QCoro::Task<> StandaloneChatThreadSource::toggleMessageReaction(QString, QString, QString) { co_return; }
QCoro::Task<> StandaloneChatThreadSource::retryUnsent(QString) { co_return; }
QCoro::Task<> StandaloneChatThreadSource::cancelUnsent(QString, QString) { co_return; }

}  // namespace lumex
