/*
 * Forwards calls to the chats repository, the sync engine, the local database, the media cache or
 * the server API, and holds no state besides references to them. Pulls and realtime frames enter
 * through the sync engine, while merge callbacks, account changes and message state go to the
 * repository. Work is added in a few places only: chat ids and titles are picked out of the local
 * chat list, a cache failure is turned into a StateError, and a server reply without a chat id is
 * refused. Other failures pass through the awaited call to the caller.
 */
#include "app/chats_registry_bridge.h"

#include <stdexcept>

#include "core/api/korvo_api.h"
#include "core/errors/state_error.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/sync/remote_cloud_database.h"

namespace lumex {

// Only references are stored, so the five objects must outlive the bridge and every coroutine it
// still has suspended.
ChatsRegistryBridge::ChatsRegistryBridge(ChatsRepository& chats, RemoteCloudDatabase& cloud,
                                         LocalChatsDatabase& localDb, MediaFileCache& mediaCache,
                                         KorvoApi& api)
    : _chats(chats), _cloud(cloud), _localDb(localDb), _mediaCache(mediaCache), _api(api) {}

QCoro::Task<> ChatsRegistryBridge::syncChatsPull(bool) { co_await _cloud.syncChatsPull(); }

// The coroutines here take their arguments by value: the copies live in the coroutine frame, so
// they stay valid across a suspension even when the caller's originals are gone.
QCoro::Task<> ChatsRegistryBridge::handleRealtimeSync(QString kind, Json payload) {
  co_await _cloud.handleRealtimeSync(kind, payload);
}

QCoro::Task<> ChatsRegistryBridge::syncRemoteChatMembers(QList<Json> chats) {
  co_await _chats.syncRemoteChatMembers(chats);
}

QCoro::Task<> ChatsRegistryBridge::purgeOrphanLocalChats(QStringList chatIds) {
  co_await _chats.purgeOrphanLocalChats(chatIds);
}

QCoro::Task<> ChatsRegistryBridge::handleRemoteMessageMerged(QString chatId, Json message) {
  co_await _chats.handleRemoteMessageMerged(chatId, message);
}

// Runs synchronously, so the repository has been told before the caller's next statement, whereas
// endMergingPage has to be awaited.
void ChatsRegistryBridge::beginMergingPage(const QString& chatId) { _chats.beginMergingPage(chatId); }

QCoro::Task<> ChatsRegistryBridge::endMergingPage(QString chatId) { co_await _chats.endMergingPage(chatId); }

QCoro::Task<> ChatsRegistryBridge::markMessagesSynced(QString chatId) {
  co_await _chats.markMessagesSynced(chatId);
}

QCoro::Task<std::optional<QDateTime>> ChatsRegistryBridge::messageSyncSinceCursor(QString chatId) {
  const std::optional<QDateTime> cursor = co_await _chats.messageSyncSinceCursor(chatId);
  co_return cursor;
}

bool ChatsRegistryBridge::isChatHidden(const QString& chatId) const { return _chats.isChatHidden(chatId); }

QCoro::Task<> ChatsRegistryBridge::prepareForAccountSwitch(QString userId) {
  co_await _chats.prepareForAccountSwitch(userId);
}

QCoro::Task<> ChatsRegistryBridge::clearLocalSensitiveData() { co_await _chats.clearLocalSensitiveData(); }

void ChatsRegistryBridge::persistMeta() { _chats.metadata().save(); }

QCoro::Task<> ChatsRegistryBridge::clearMediaCache() {
  try {
    // Only std::runtime_error and types derived from it become the StateError code below; an
    // exception of another type leaves unchanged.
    co_await _mediaCache.clearAll();
  } catch (const std::runtime_error&) {
    throw StateError(QStringLiteral("media_cache_clear_failed"));
  }
}

QCoro::Task<QStringList> ChatsRegistryBridge::listLocalChatIds() {
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  QStringList ids;
  ids.reserve(chats.size());
  // Keeps the order in which the database lists the chats; an empty database gives an empty list.
  for (const LocalChatRecord& chat : chats) ids.append(chat.id);
  co_return ids;
}

void ChatsRegistryBridge::applyPeerPresence(const QString& chatId, bool online,
                                            std::optional<QDateTime> lastSeen) {
  _chats.applyPeerPresence(chatId, online, std::move(lastSeen));
}

void ChatsRegistryBridge::applyPeerTyping(const QString& chatId, bool typing, int timeoutMs) {
  _chats.applyPeerTyping(chatId, typing, timeoutMs);
}

QCoro::Task<> ChatsRegistryBridge::applyMessageStatusChanged(Json payload) {
  co_await _chats.applyMessageStatusChanged(payload);
}

QCoro::Task<> ChatsRegistryBridge::applyMessageDeletedForAll(QString chatId, QString messageId) {
  co_await _chats.applyMessageDeletedForAll(chatId, messageId);
}

QCoro::Task<> ChatsRegistryBridge::applyChatClearedFromRemote(QString chatId) {
  co_await _chats.applyChatClearedFromRemote(chatId);
}

QCoro::Task<> ChatsRegistryBridge::applyServerReactions(QString chatId, Json payload) {
  co_await _chats.applyServerReactions(chatId, payload);
}

QCoro::Task<std::optional<QString>> ChatsRegistryBridge::chatTitle(QString chatId) {
  // Loads the whole chat list and scans it for the id, so the cost of one title grows with the
  // number of stored chats.
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  for (const LocalChatRecord& chat : chats) {
    if (chat.id == chatId) {
      std::optional<QString> title = chat.title;
      co_return title;
    }
  }
  co_return std::nullopt;
}

QCoro::Task<> ChatsRegistryBridge::markChatAsRead(QString chatId) { co_await _chats.markChatAsRead(chatId); }

QCoro::Task<> ChatsRegistryBridge::muteChat(QString chatId) { co_await _chats.muteChat(chatId); }

// Goes out as an ordinary text message; no reference to an answered message is passed along.
QCoro::Task<> ChatsRegistryBridge::sendTextReply(QString chatId, QString text) {
  co_await _chats.sendTextMessage(chatId, text);
}

QCoro::Task<QString> ChatsRegistryBridge::openOrCreateDirectChat(QString, QString phone) {
  const Json chat = co_await _api.createDirectChat(phone);
  // A missing id falls back to an empty string, so the check below turns it into chat_not_found
  // and callers never receive an empty chat id.
  const QString id = textOr(chat, "id", QString());
  if (id.isEmpty()) throw StateError(QStringLiteral("chat_not_found"));
  co_return id;
}

}  // namespace lumex
