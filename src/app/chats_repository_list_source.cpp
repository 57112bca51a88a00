/*
 * Feeds the chat list from ChatsRepository and passes the repository's preview updates on as its
 * own signal. The start-up steps and the full pull run through hooks instead, and a hook left
 * empty turns its call into one that does nothing.
 */
#include "app/chats_repository_list_source.h"

#include "features/chats/data/chats_repository.h"

namespace lumex {

ChatsRepositoryListSource::ChatsRepositoryListSource(ChatsRepository& repository, Hooks hooks,
                                                     QObject* parent)
    : ChatListSource(parent), _repository(repository), _hooks(std::move(hooks)) {
  // Connects signal to signal, so no slot is needed here, and Qt drops the connection when either
  // object is destroyed.
  connect(&_repository, &ChatsRepository::chatPreviewsUpdated, this, &ChatListSource::chatPreviewsUpdated);
}

void ChatsRepositoryListSource::ensureCloudCallbacks() {
  if (_hooks.ensureCloudCallbacks) _hooks.ensureCloudCallbacks();
}

void ChatsRepositoryListSource::scheduleHeavyStartupTasksOnce() {
  if (_hooks.scheduleHeavyStartupTasksOnce) _hooks.scheduleHeavyStartupTasksOnce();
}

// Not a coroutine: it returns the repository's own task, so awaiting it awaits the repository
// directly.
QCoro::Task<std::optional<QList<ChatSummary>>> ChatsRepositoryListSource::readDeviceCachedChatList() {
  return _repository.readDeviceCachedChatList();
}

QCoro::Task<QList<ChatSummary>> ChatsRepositoryListSource::listChats(bool enrichDetails) {
  return _repository.listChats(enrichDetails);
}

QCoro::Task<QList<ChatSummary>> ChatsRepositoryListSource::listArchivedChats() {
  return _repository.listArchivedChats();
}

QCoro::Task<QList<ChatSearchHit>> ChatsRepositoryListSource::searchChatContent(QString query) {
  return _repository.searchChatContent(std::move(query));
}

QCoro::Task<> ChatsRepositoryListSource::syncChatsPull() {
  if (!_hooks.syncChatsPull) co_return;
  // The copy lives in the coroutine frame and keeps the callable alive until the pull ends. A
  // lambda coroutine keeps its captures in the callable, so they would be lost if this source and
  // its hooks were destroyed during the pull.
  const std::function<QCoro::Task<>()> pull = _hooks.syncChatsPull;
  co_await pull();
}

QCoro::Task<> ChatsRepositoryListSource::togglePinned(QString chatId) {
  // This toggle is a plain call. QCoro tasks start at once, so it has already run when the caller
  // receives the finished task, awaited or not.
  _repository.togglePinned(chatId);
  co_return;
}

QCoro::Task<> ChatsRepositoryListSource::toggleMuted(QString chatId) {
  return _repository.toggleMuted(chatId);
}

QCoro::Task<> ChatsRepositoryListSource::toggleArchived(QString chatId) {
  return _repository.toggleArchived(chatId);
}

QCoro::Task<> ChatsRepositoryListSource::deleteChat(QString chatId) { return _repository.deleteChat(chatId); }

std::optional<QString> ChatsRepositoryListSource::peerUserIdForChat(const QString& chatId) const {
  return _repository.peerUserIdForChat(chatId);
}

}  // namespace lumex
