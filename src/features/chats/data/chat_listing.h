#pragma once
// The chat list: one summary per local chat record with its avatar,
// preview, unread count and flags, and the list kept sealed on the device
// for a fast start.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "features/chats/data/chat_list_snapshot_store.h"
#include "features/chats/data/local_chat_records.h"
#include "features/chats/domain/chat_summary.h"
#include "platform/preferences.h"

namespace lumex {

class ChatDirectory;
class ChatPreviews;
class ChatsSharedState;
class E2eeMessageCrypto;
class LocalChatsDatabase;

class ChatListing {
 public:
  ChatListing(ChatsSharedState& state, ChatDirectory& directory, ChatPreviews& previews,
              E2eeMessageCrypto& crypto, LocalChatsDatabase& localDb, Preferences& preferences);

  // Chats that are not archived, pinned first, then newest first. With
  // enrichment unread counts are computed and stale previews refreshed in
  // the background; without it only the records and memory are read.
  QCoro::Task<QList<ChatSummary>> listChats(bool enrichDetails);
  QCoro::Task<QList<ChatSummary>> listArchivedChats();
  QCoro::Task<qint64> unreadCountForChat(QString chatId);

  // The chat list the current user saw last; without one (a first start, or
  // one after an update) the chats at the head of the local message file
  // while the store still reads its messages; or none.
  QCoro::Task<std::optional<QList<ChatSummary>>> readDeviceCachedChatList();
  QCoro::Task<> persistDeviceChatListCache(QList<ChatSummary> summaries);
  ChatListSnapshotStore& snapshot() { return _snapshot; }

  void bindToUser(const QString& userId);
  // Forgets the list kept in memory; with `wipe` the sealed one too.
  void forget(bool wipe);

 private:
  QCoro::Task<QList<ChatSummary>> _mapLocalChatsToSummaries(QList<LocalChatRecord> chats, bool enrichDetails,
                                                            bool archivedOnly = false);
  QCoro::Task<std::optional<QList<ChatSummary>>> _chatListAhead();
  QCoro::Task<> _persistChatList(QList<ChatSummary> summaries, quint64 accountGeneration);
  // The key the cached chat list is sealed with, derived from the signed-in
  // user's database key; none without a user or when the key cannot be had.
  QCoro::Task<std::optional<QByteArray>> _chatListSealingKey();

  ChatsSharedState& _s;
  ChatDirectory& _directory;
  ChatPreviews& _previews;
  E2eeMessageCrypto& _crypto;
  LocalChatsDatabase& _localDb;
  ChatListSnapshotStore _snapshot;
  std::optional<QList<ChatSummary>> _cachedChatList;
  std::optional<QString> _cachedChatListUserId;
};

}  // namespace lumex
