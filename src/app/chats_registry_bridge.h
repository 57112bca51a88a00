#pragma once
// The chats repository's and the sync engine's steps that the registry calls
// on start-up, account changes, realtime frames and notification actions, in
// one place, so a step that moves between them changes here only.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "base/json/json.h"

namespace lumex {

class ChatsRepository;
class KorvoApi;
class LocalChatsDatabase;
class MediaFileCache;
class RemoteCloudDatabase;

class ChatsRegistryBridge {
 public:
  ChatsRegistryBridge(ChatsRepository& chats, RemoteCloudDatabase& cloud, LocalChatsDatabase& localDb,
                      MediaFileCache& mediaCache, KorvoApi& api);

  // ---- Sync engine ----
  QCoro::Task<> syncChatsPull(bool force = false);
  QCoro::Task<> handleRealtimeSync(QString kind, Json payload);

  // ---- Sync-engine callbacks ----
  QCoro::Task<> syncRemoteChatMembers(QList<Json> chats);
  QCoro::Task<> purgeOrphanLocalChats(QStringList chatIds);
  QCoro::Task<> handleRemoteMessageMerged(QString chatId, Json message);
  void beginMergingPage(const QString& chatId);
  QCoro::Task<> endMergingPage(QString chatId);
  QCoro::Task<> markMessagesSynced(QString chatId);
  QCoro::Task<std::optional<QDateTime>> messageSyncSinceCursor(QString chatId);
  bool isChatHidden(const QString& chatId) const;

  // ---- Account changes ----
  QCoro::Task<> prepareForAccountSwitch(QString userId);
  // Wipes and closes the local message file with what the repository keeps
  // of it.
  QCoro::Task<> clearLocalSensitiveData();
  void persistMeta();
  // Forgets every cached attachment: the encrypted copies, the decrypted
  // working copies, the registry of local paths and the cache key.
  QCoro::Task<> clearMediaCache();
  // The ids of the chats in the bound user's local file.
  QCoro::Task<QStringList> listLocalChatIds();

  // ---- Realtime state ----
  void applyPeerPresence(const QString& chatId, bool online, std::optional<QDateTime> lastSeen);
  void applyPeerTyping(const QString& chatId, bool typing, int timeoutMs);
  QCoro::Task<> applyMessageStatusChanged(Json payload);
  QCoro::Task<> applyMessageDeletedForAll(QString chatId, QString messageId);
  QCoro::Task<> applyChatClearedFromRemote(QString chatId);
  QCoro::Task<> applyServerReactions(QString chatId, Json payload);

  // ---- Notification actions and contacts ----
  // The title of a local chat, none when it is not stored.
  QCoro::Task<std::optional<QString>> chatTitle(QString chatId);
  QCoro::Task<> markChatAsRead(QString chatId);
  QCoro::Task<> muteChat(QString chatId);
  QCoro::Task<> sendTextReply(QString chatId, QString text);
  QCoro::Task<QString> openOrCreateDirectChat(QString displayName, QString phone);

 private:
  ChatsRepository& _chats;
  RemoteCloudDatabase& _cloud;
  LocalChatsDatabase& _localDb;
  MediaFileCache& _mediaCache;
  KorvoApi& _api;
};

}  // namespace lumex
