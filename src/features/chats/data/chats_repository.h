#pragma once
// The one facade through which screens and services read and change chats
// and messages. One instance lives for the process and is rebound, not
// remade, when the account changes. It forwards to one part per concern,
// each in its own file pair and keeping its own state; what several parts
// need lives in ChatsSharedState:
//   ChatDirectory       the own id, metadata, chat kinds, avatars, peers
//   ChatOutbox          messages being sent, the unsent map, delivery status
//   ChatReader          reading rows, the decrypt cache, background decryption
//   ChatPreviews        preview rules and refresh, notification previews
//   ChatListing         the chat list, unread counts, the list kept on the device
//   ChatInbound         merged server messages, read state, realtime events, repair
//   ChatSender          sending text, retrying unsent messages
//   ChatMediaSender     files, albums, voice, contacts, polls, forwards
//   ChatMessageActions  edits, deletion, reactions, poll votes, message pins
//   ChatGroups          direct chats, groups and channels, members, roles
//   ChatListState       mute, pin, archive, delete
//   ChatMembershipSync  membership from the server's chat lists
//   ChatContentSearch   message content search

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/containers/ordered_map.h"
#include "base/json/json.h"
#include "features/chats/data/chat_inbound.h"
#include "features/chats/data/chat_list_snapshot_store.h"
#include "features/chats/data/chat_metadata_store.h"
#include "features/chats/data/chat_reader.h"
#include "features/chats/data/chat_sender.h"
#include "features/chats/data/chats_shared_state.h"
#include "features/chats/data/local_chat_records.h"
#include "features/chats/domain/chat_message.h"
#include "features/chats/domain/chat_search_hit.h"
#include "features/chats/domain/chat_summary.h"
#include "features/chats/domain/chat_sync_event.h"
#include "features/chats/domain/message_envelope.h"
#include "platform/clock.h"
#include "platform/preferences.h"

namespace lumex {

class AccountRepository;
class ChatContentSearch;
class ChatDirectory;
class ChatGroups;
class ChatListing;
class ChatListState;
class ChatMediaSender;
class ChatMembershipSync;
class ChatMessageActions;
class ChatOutbox;
class ChatPreviews;
class AuthSessionRepository;
class E2eeMessageCrypto;
class KorvoApi;
class LocalChatsDatabase;
class MediaFileCache;
class MediaUploadService;
class RemoteCloudDatabase;

class ChatsRepository : public QObject {
  Q_OBJECT

 public:
  // Stands in for the own user id while none is known.
  static inline const QString& meId = ChatsSharedState::meId;
  static inline const QString& systemSenderId = ChatsSharedState::systemSenderId;
  static inline const QString& undecryptableText = ChatReader::undecryptableText;
  static inline const QString& channelPostDeniedText = ChatSender::channelPostDeniedText;
  static constexpr qsizetype decryptCacheCapacity = ChatReader::decryptCacheCapacity;
  static constexpr qsizetype decryptBatchEmitSize = ChatReader::decryptBatchEmitSize;

  ChatsRepository(AccountRepository& account, AuthSessionRepository& auth, RemoteCloudDatabase& cloud,
                  E2eeMessageCrypto& crypto, LocalChatsDatabase& localDb, MediaFileCache& mediaCache,
                  MediaUploadService* upload, KorvoApi& api, Preferences& preferences,
                  Clock& clock = Clock::system(), QObject* parent = nullptr);
  ~ChatsRepository() override;

  // ---- Own id, metadata, chat kinds ----

  QCoro::Task<> refreshUserIdCache();
  // The cached own id, or "me" while none is known.
  QString ownId() const { return _s->ownId(); }
  QCoro::Task<> loadChatMetadata();
  ChatMetadataStore& metadata() { return _s->meta; }
  ChatListSnapshotStore& chatListSnapshot();

  bool isChannelChat(const QString& chatId) const;
  bool isGroupChat(const QString& chatId) const;
  bool usesSenderKeyE2ee(const QString& chatId) const;
  bool isBotChat(const QString& chatId) const;
  bool isChatHidden(const QString& chatId) const;
  bool canPostInChat(const QString& chatId) const;
  // The same answer once the own id and the chat metadata are loaded, so a
  // caller can refuse before it uploads anything.
  QCoro::Task<bool> mayPostInChat(QString chatId);
  bool isBlocked(const QString& chatId) const;

  // ---- Presence and typing as the screens read them ----

  bool isOnline(const QString& chatId) const;
  bool isTyping(const QString& chatId) const;
  std::optional<QDateTime> lastSeen(const QString& chatId) const;
  // Reports the user's own typing state; a repeat within 2 s is skipped.
  // Never fails.
  QCoro::Task<> reportTyping(QString chatId, bool isTyping);

  std::optional<QString> foregroundChatId() const { return _s->foregroundChatId; }

  // ---- Avatars and peers ----

  QString chatAvatar(const QString& chatId, const QString& title, bool isChannel = false,
                     bool isGroup = false) const;
  std::optional<QString> peerUserIdForChat(const QString& chatId) const;
  QCoro::Task<> ensureDirectChatPeerResolved(QString chatId, std::optional<QString> phoneHint = std::nullopt);
  // Reads the peer and bot flag of a server chat into the metadata; saves nothing.
  void syncPeerUserFromRemoteChat(const Json& chat);

  // ---- The sync engine ----

  // Points the sync engine's hooks into this repository here (all but the
  // registry's own fetched-messages notice); taken back when it goes. The
  // one place they are wired: the registry calls it, and so do tests.
  void attachSyncEngine();

  // ---- Membership sync ----

  QCoro::Task<> syncRemoteChatMembers(QList<Json> chats);
  QCoro::Task<> purgeOrphanLocalChats(QStringList chatIds);
  QCoro::Task<> syncDirectChatAvatarsFromContacts();

  // ---- Direct chats, groups and channels ----

  // Opening direct chats, creating groups and channels, their members and
  // settings, reached directly: the screens' sources ask the part.
  ChatGroups& groups() { return *_groups; }
  // The name the server gives a member of a group or channel, by phone;
  // none until the chat list was fetched since the app started.
  std::optional<QString> groupMemberName(const QString& chatId, const QString& phone) const;
  bool isGroupAdmin(const QString& chatId) const;
  // The members stored for a group or channel (the user included); 0 for others.
  int groupMemberCount(const QString& chatId) const;
  bool canManageGroupMembers(const QString& chatId) const;
  // A local notice in the chat, never sent.
  QCoro::Task<> addSystemEvent(QString chatId, QString text);
  // Another member's change, as the server's realtime events announce it:
  // the row, metadata and notices follow the server's record of the chat.
  // Answers whether anything changed here.
  QCoro::Task<bool> applyGroupChangeFromServer(QString chatId, GroupServerChange change);
  // The server removed this account from a group or channel.
  QCoro::Task<> applyRemovedFromGroup(QString chatId);

  // ---- Sending ----

  // Stores the message and returns it at once; encryption and the post run
  // on. None for a blank text. Throws for a channel the user may not post in
  // and when the local store fails.
  QCoro::Task<std::optional<ChatMessage>> sendTextMessage(
      QString chatId, QString text, bool isForwarded = false, bool isSystem = false,
      std::optional<QString> messageId = std::nullopt, std::optional<QString> replyToMessageId = std::nullopt,
      std::optional<QString> replySnippet = std::nullopt);
  ChatMessage optimisticTextMessage(const QString& chatId, const QString& messageId, const QString& text,
                                    const std::optional<QString>& replyToMessageId,
                                    const std::optional<QString>& replySnippet,
                                    bool isForwarded = false) const;
  void registerPendingOutbound(const ChatMessage& message);
  // Sends every unsent message of the chat again, in the order they failed.
  QCoro::Task<> retryUnsent(QString chatId);
  // Gives up an unsent message: it leaves the unsent map and the chat.
  QCoro::Task<> cancelQueued(QString chatId, QString messageId);
  bool isUnsent(const QString& messageId) const;
  // Nothing fills an outgoing queue: completes at once.
  QCoro::Task<> retryQueued(QString chatId);

  // Posts, files, albums, voice, contacts, polls and forwards, reached
  // directly: the part is the whole of it.
  ChatMediaSender& mediaSender() { return *_media; }

  // ---- Reading ----

  // The chat's 50 newest stored messages and its messages still being sent,
  // oldest first; rows not yet decrypted come back as placeholders.
  QCoro::Task<QList<ChatMessage>> listMessages(QString chatId);
  QCoro::Task<QList<ChatMessage>> listMessagesByIds(QString chatId, QStringList messageIds);
  QCoro::Task<QStringList> listLocalMessageIdsBefore(QString chatId, QDateTime before);
  // Fills the missing search entries of up to 5 chats.
  QCoro::Task<> backfillSearchIndexDeferred();
  // Turns received messages still kept in wire form into local copies;
  // the number of rows changed.
  QCoro::Task<int> repairInboundDecryption(std::optional<QString> chatId = std::nullopt,
                                           std::optional<QString> peerUserId = std::nullopt);
  // Before sign-out: messages decrypted in this run but stored in wire form
  // become local copies. Never fails.
  QCoro::Task<> persistDecryptedMessagesLocally();
  // ---- Inbound messages, read and delivery state ----

  // The side effects of one message the sync merged: unread count, peer,
  // read and delivery state, reactions, preview; marks the chat read when it
  // is on screen. A failure reaches the caller.
  QCoro::Task<> handleRemoteMessageMerged(QString chatId, Json message);
  // While a page of the chat is merged, the preview and the read mark of
  // each merged message wait; the end of the last page running does them once.
  void beginMergingPage(const QString& chatId);
  QCoro::Task<> endMergingPage(QString chatId);
  QCoro::Task<> markChatAsRead(QString chatId);
  // Oldest first.
  QCoro::Task<QStringList> listUnreadIncomingMessageIds(QString chatId);
  // The chat on screen, or none.
  void setForegroundChat(std::optional<QString> chatId);
  QCoro::Task<bool> needsRemoteMessageSync(QString chatId);
  // The creation time (UTC) of the chat's newest stored record, deleted and
  // system ones included; none for a chat without records.
  QCoro::Task<std::optional<QDateTime>> messageSyncSinceCursor(QString chatId);
  QCoro::Task<> markMessagesSynced(QString chatId);
  QCoro::Task<> applyServerReadState(QString chatId, Json message);
  QCoro::Task<> applyOutboundDeliveryFromServer(QString chatId, Json message);
  // A server message or a realtime payload; never fails.
  QCoro::Task<> applyServerReactions(QString chatId, Json message);
  QCoro::Task<> applyChatClearedFromRemote(QString chatId);
  QCoro::Task<> applyMessageDeletedForAll(QString chatId, QString messageId);
  QCoro::Task<> applyMessageStatusChanged(Json payload);
  // The time-out is kept within 1 to 10 s.
  void applyPeerTyping(const QString& chatId, bool isTyping, qint64 timeoutMs);
  void applyPeerPresence(const QString& chatId, bool isOnline, std::optional<QDateTime> lastSeen);
  // Asks the server for a direct chat's peer presence; failures are dropped.
  QCoro::Task<> refreshPeerPresence(QString chatId);

  // ---- Chat list state ----

  QCoro::Task<> muteChat(QString chatId);
  QCoro::Task<> toggleMuted(QString chatId);
  // In memory only: gone after a restart or an account switch.
  void togglePinned(const QString& chatId);
  // Archiving unpins; unarchiving does not pin again.
  QCoro::Task<> toggleArchived(QString chatId);
  bool isChatMuted(const QString& chatId) const { return _s->mutedChatIds.contains(chatId); }
  bool isChatArchived(const QString& chatId) const { return _s->archivedChatIds.contains(chatId); }
  bool isChatPinned(const QString& chatId) const { return _s->pinnedChatIds.contains(chatId); }
  // Leaves a group or channel on the server (failures dropped), deletes the
  // chat locally and hides it from the server's list.
  QCoro::Task<> deleteChat(QString chatId);
  // The best readable preview of a message for a notification; never fails.
  QCoro::Task<std::optional<QString>> previewForNotification(QString chatId, QString messageId);
  QCoro::Task<> applyCallPreview(QDateTime callTime, QString chatId, QString previewText);
  // After a block or an unblock: the direct chats' previews and unread
  // counts follow, and the list is told.
  QCoro::Task<> refreshAfterBlockChange();
  // The chat list the current user saw last; without one (a first start, or
  // one after an update) the chats at the head of the local message file
  // while the store still reads its messages; or none.
  QCoro::Task<std::optional<QList<ChatSummary>>> readDeviceCachedChatList();
  QCoro::Task<> prepareForAccountSwitch(QString userId);
  QCoro::Task<> clearLocalSensitiveData();

  // ---- The chat list ----

  // Chats that are not archived, pinned first, then newest first. With
  // enrichment unread counts are computed and stale previews refreshed in
  // the background; without it only the records and memory are read.
  QCoro::Task<QList<ChatSummary>> listChats(bool enrichDetails = true);
  QCoro::Task<QList<ChatSummary>> listArchivedChats();
  QCoro::Task<> persistDeviceChatListCache(QList<ChatSummary> summaries);

  // ---- Message actions ----

  // Edits, deletion, reactions, poll votes and message pins, reached
  // directly: the part is the whole of it.
  ChatMessageActions& messageActions() { return *_actions; }

  // ---- Content search ----

  // Messages of all local chats whose text contains the query (trimmed,
  // any letter case), newest first; bad rows are skipped, never raised.
  QCoro::Task<QList<ChatSearchHit>> searchChatContent(QString query);

  // A send or a background decryption still runs (tests and benchmarks wait on it).
  bool hasBackgroundWork() const;
  // A detached task (a report, a peer lookup, a sync push, an index fill)
  // still runs: tests wait on it before taking the server down.
  bool hasPendingServerWork() const { return *_s->detachedRuns > 0; }

 signals:
  void peerTypingChanged(const QString& chatId);
  void messagesDecrypted(const lumex::DecryptedChatMessages& batch);
  // The chat list should reload: read state or previews changed.
  void chatPreviewsUpdated();
  // One chat's preview was refreshed in the background (sent just before
  // the matching chatPreviewsUpdated), so a list can redraw that row only.
  void chatPreviewRefreshed(const QString& chatId);
  // The failure of a send whose message was already stored.
  void outboundSendFailed(std::exception_ptr error);
  // A stored message reached the server in the background: it reads as sent now.
  void outboundMessageSent(const QString& chatId, const QString& messageId);

 private:
  friend class ChatsRepositoryTestAccess;

  // Ends the work of the account left behind (the local store's generation
  // moved): its detached work stops at its next check, and what it kept in
  // memory goes.
  void _endAccountWork();
  void _detachSyncEngine();

  RemoteCloudDatabase& _cloud;
  LocalChatsDatabase& _localDb;
  // Built in this order; each takes the parts before it that it needs.
  std::unique_ptr<ChatsSharedState> _s;
  std::unique_ptr<ChatDirectory> _directory;
  std::unique_ptr<ChatOutbox> _outbox;
  std::unique_ptr<ChatReader> _reader;
  std::unique_ptr<ChatPreviews> _previews;
  std::unique_ptr<ChatListing> _listing;
  std::unique_ptr<ChatInbound> _inbound;
  std::unique_ptr<ChatSender> _sender;
  std::unique_ptr<ChatMediaSender> _media;
  std::unique_ptr<ChatMessageActions> _actions;
  std::unique_ptr<ChatListState> _state;
  std::unique_ptr<ChatGroups> _groups;
  std::unique_ptr<ChatMembershipSync> _sync;
  std::unique_ptr<ChatContentSearch> _search;
  bool _syncEngineAttached = false;
};

}  // namespace lumex
