/*
 * Supplies an open chat thread with its data and carries out its actions. Stored messages, chat
 * facts and presence come from ChatsRepository, fetching from the server goes to
 * RemoteCloudDatabase, and what lies outside both goes through hooks that have a fallback when
 * empty. News travels the other way: signals of the repository and the cloud are emitted again as
 * the thread source's own. Pins, reactions and deletions go through the repository's message
 * actions, and forwarding through its media sender.
 */
#include "app/chats_repository_thread_source.h"

#include "core/errors/state_error.h"
#include "features/chats/data/chat_media_sender.h"
#include "features/chats/data/chat_message_actions.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/sync/remote_cloud_database.h"

namespace lumex {

ChatsRepositoryThreadSource::ChatsRepositoryThreadSource(ChatsRepository& repository,
                                                         RemoteCloudDatabase& cloud, Hooks hooks,
                                                         QObject* parent)
    : ChatThreadSource(parent), _repository(repository), _cloud(cloud), _hooks(std::move(hooks)) {
  // Connected signal to signal, so listeners need to know only ChatThreadSource and not where the
  // news comes from.
  connect(&_repository, &ChatsRepository::messagesDecrypted, this, &ChatThreadSource::messagesDecrypted);
  connect(&_repository, &ChatsRepository::peerTypingChanged, this, &ChatThreadSource::peerTypingChanged);
  connect(&_repository, &ChatsRepository::outboundSendFailed, this, &ChatThreadSource::outboundSendFailed);
  // One of two origins of chatMessageSync; the other is the sent message below. A listener handles
  // both in the same way.
  connect(&_cloud, &RemoteCloudDatabase::messagesFetched, this, &ChatThreadSource::chatMessageSync);
  // A thread shows its own message as sending until it reads it again.
  connect(&_repository, &ChatsRepository::outboundMessageSent, this,
          [this](const QString& chatId, const QString& messageId) {
            emit chatMessageSync(ChatMessageSyncEvent{chatId, QStringList{messageId}});
          });
}

QString ChatsRepositoryThreadSource::ownId() const { return _repository.ownId(); }
bool ChatsRepositoryThreadSource::isGroupChat(const QString& chatId) const {
  return _repository.isGroupChat(chatId);
}
int ChatsRepositoryThreadSource::memberCount(const QString& chatId) const {
  return _repository.groupMemberCount(chatId);
}

bool ChatsRepositoryThreadSource::isChannelChat(const QString& chatId) const {
  return _repository.isChannelChat(chatId);
}
bool ChatsRepositoryThreadSource::isBotChat(const QString& chatId) const {
  return _repository.isBotChat(chatId);
}
bool ChatsRepositoryThreadSource::isBlocked(const QString& chatId) const {
  return _repository.isBlocked(chatId);
}
bool ChatsRepositoryThreadSource::canPostInChat(const QString& chatId) const {
  return _repository.canPostInChat(chatId);
}
// The archived chats are asked for only when the id is not in the first list. nullopt means that
// neither list has the chat, while a chat with an empty title gives a set, empty string.
QCoro::Task<std::optional<QString>> ChatsRepositoryThreadSource::storedChatTitle(QString chatId) {
  const QList<ChatSummary> listed = co_await _repository.listChats(false);
  for (const ChatSummary& chat : listed) {
    if (chat.id == chatId) co_return std::optional<QString>(chat.title);
  }
  // The coroutine uses _repository again after its first suspension, so the source must stay alive
  // until the task ends.
  const QList<ChatSummary> archived = co_await _repository.listArchivedChats();
  for (const ChatSummary& chat : archived) {
    if (chat.id == chatId) co_return std::optional<QString>(chat.title);
  }
  co_return std::nullopt;
}

QString ChatsRepositoryThreadSource::chatAvatar(const QString& chatId, const QString& title, bool isChannel,
                                                bool isGroup) const {
  return _repository.chatAvatar(chatId, title, isChannel, isGroup);
}
bool ChatsRepositoryThreadSource::isOnline(const QString& chatId) const {
  return _repository.isOnline(chatId);
}
bool ChatsRepositoryThreadSource::isTyping(const QString& chatId) const {
  return _repository.isTyping(chatId);
}
std::optional<QDateTime> ChatsRepositoryThreadSource::lastSeen(const QString& chatId) const {
  // Being online wins over a stored time, so an online peer gives nullopt even if the repository
  // holds a last-seen time. nullopt alone therefore does not tell that a time is unknown; ask
  // isOnline to tell the cases apart.
  if (_repository.isOnline(chatId)) return std::nullopt;
  return _repository.lastSeen(chatId);
}

// Returns the repository's task without a coroutine of its own. The id is moved on because this
// function's parameter ends when it returns, before the task may be done.
QCoro::Task<QList<ChatMessage>> ChatsRepositoryThreadSource::listMessages(QString chatId) {
  return _repository.listMessages(std::move(chatId));
}

QCoro::Task<QList<ChatMessage>> ChatsRepositoryThreadSource::listMessagesByIds(QString chatId,
                                                                               QStringList messageIds) {
  return _repository.listMessagesByIds(std::move(chatId), std::move(messageIds));
}

// Looks only in what the repository has; loadOlderChatMessages is the counterpart that asks the
// cloud database for messages before a given time.
QCoro::Task<QStringList> ChatsRepositoryThreadSource::listLocalMessageIdsBefore(QString chatId,
                                                                                QDateTime before) {
  return _repository.listLocalMessageIdsBefore(std::move(chatId), std::move(before));
}

QCoro::Task<QStringList> ChatsRepositoryThreadSource::listUnreadIncomingMessageIds(QString chatId) {
  return _repository.listUnreadIncomingMessageIds(std::move(chatId));
}

QCoro::Task<> ChatsRepositoryThreadSource::markChatAsRead(QString chatId) {
  return _repository.markChatAsRead(std::move(chatId));
}

void ChatsRepositoryThreadSource::setForegroundChat(std::optional<QString> chatId) {
  // The hook replaces the repository's call and is not run in addition to it, so a hook that
  // should also affect the repository has to set the foreground chat there itself.
  if (_hooks.setForegroundChat) {
    _hooks.setForegroundChat(std::move(chatId));
  } else {
    _repository.setForegroundChat(std::move(chatId));
  }
}

// The repository answers whether a sync is needed, but syncChatMessages on the cloud database does
// the fetching. Neither calls the other here; the caller joins the two steps.
QCoro::Task<bool> ChatsRepositoryThreadSource::needsRemoteMessageSync(QString chatId) {
  return _repository.needsRemoteMessageSync(std::move(chatId));
}

QCoro::Task<QStringList> ChatsRepositoryThreadSource::syncChatMessages(QString chatId) {
  return _cloud.syncChatMessages(std::move(chatId));
}

QCoro::Task<QStringList> ChatsRepositoryThreadSource::loadOlderChatMessages(QString chatId,
                                                                            QDateTime before) {
  return _cloud.loadOlderChatMessages(std::move(chatId), std::move(before));
}

QCoro::Task<std::optional<QString>> ChatsRepositoryThreadSource::pinnedMessageText(QString chatId) {
  // The pinned text is read by a plain call, so this coroutine finishes without suspending and is
  // a task only to fit the interface.
  std::optional<QString> text = _repository.messageActions().getPinnedGroupMessage(chatId);
  co_return text;
}

QList<ChatMessage> ChatsRepositoryThreadSource::callEntries(const QString& chatId) {
  // Without the hook the thread simply gets no call entries, which a caller cannot tell from an
  // empty call log.
  return _hooks.callEntries ? _hooks.callEntries(chatId) : QList<ChatMessage>{};
}

QCoro::Task<> ChatsRepositoryThreadSource::refreshPeerPresence(QString chatId) {
  return _repository.refreshPeerPresence(std::move(chatId));
}

QString ChatsRepositoryThreadSource::sendErrorText(std::exception_ptr error) const {
  // Only the hook looks at the error. Without it every failure gives the same general text below.
  if (_hooks.sendErrorText) return _hooks.sendErrorText(error);
  return QStringLiteral("Не удалось отправить сообщение");
}

std::optional<QString> ChatsRepositoryThreadSource::peerUserIdForChat(const QString& chatId) const {
  return _repository.peerUserIdForChat(chatId);
}

QList<ContactEntry> ChatsRepositoryThreadSource::savedContacts() const {
  // An empty list also stands for a hook that was not set.
  return _hooks.savedContacts ? _hooks.savedContacts() : QList<ContactEntry>{};
}

QCoro::Task<> ChatsRepositoryThreadSource::clearChatHistory(QString chatId) {
  return _repository.messageActions().clearChatHistory(std::move(chatId));
}

QCoro::Task<> ChatsRepositoryThreadSource::startCall(QString chatId, QString peerName, bool video) {
  // The check stands inside a coroutine, so the exception does not leave startCall itself: the
  // task stores it and throws it when awaited. A caller that drops the task never learns that the
  // call was refused.
  if (!_hooks.startCall)
    throw StateError(QStringLiteral("Нет соединения для звонка. Проверьте интернет и повторите."));
  co_await _hooks.startCall(std::move(chatId), std::move(peerName), video);
}

// ---- The message sheet's actions ----

QCoro::Task<bool> ChatsRepositoryThreadSource::forwardChatMessage(QString sourceChatId, ChatMessage message,
                                                                  QString targetChatId) {
  // Takes the whole message and not just its id, and goes through the media sender, unlike the
  // other sheet actions here.
  return _repository.mediaSender().forwardChatMessage(std::move(sourceChatId), std::move(message),
                                                      std::move(targetChatId));
}

// Gives a bool that the caller can check, whereas deleteMessageForMe has no result beyond
// finishing or throwing.
QCoro::Task<bool> ChatsRepositoryThreadSource::deleteMessageForAll(QString chatId, QString messageId) {
  return _repository.messageActions().deleteMessageForAll(std::move(chatId), std::move(messageId));
}

QCoro::Task<> ChatsRepositoryThreadSource::deleteMessageForMe(QString chatId, QString messageId) {
  return _repository.messageActions().deleteMessageForMe(std::move(chatId), std::move(messageId));
}

// The emoji comes before the message id. Both are QString, so swapping them would compile without
// a warning.
QCoro::Task<> ChatsRepositoryThreadSource::toggleMessageReaction(QString chatId, QString emoji,
                                                                 QString messageId) {
  return _repository.messageActions().toggleMessageReaction(std::move(chatId), std::move(emoji),
                                                            std::move(messageId));
}

// Runs synchronously, and the preview text is handed over with the id. pinnedMessageId and
// pinnedMessageText ask the same message actions for the pin.
void ChatsRepositoryThreadSource::pinChatMessage(const QString& chatId, const QString& messageId,
                                                 const QString& preview) {
  _repository.messageActions().pinChatMessage(chatId, messageId, preview);
}

// Needs only the chat, not the id of the pinned message.
void ChatsRepositoryThreadSource::unpinChatMessage(const QString& chatId) {
  _repository.messageActions().unpinChatMessage(chatId);
}

std::optional<QString> ChatsRepositoryThreadSource::pinnedMessageId(const QString& chatId) const {
  return _repository.messageActions().pinnedMessageId(chatId);
}

QCoro::Task<> ChatsRepositoryThreadSource::retryUnsent(QString chatId) {
  return _repository.retryUnsent(std::move(chatId));
}

// Concerns one message, while retryUnsent takes the whole chat. The repository calls this
// operation cancelQueued.
QCoro::Task<> ChatsRepositoryThreadSource::cancelUnsent(QString chatId, QString messageId) {
  return _repository.cancelQueued(std::move(chatId), std::move(messageId));
}

}  // namespace lumex
