#pragma once
// The one facade through which screens and services read and change chats
// and messages. One instance lives for the process and is rebound, not
// remade, when the account changes. Split by concern:
//   chats_repository.cpp          construction, metadata, chat kinds, peers
//   chats_repository_send.cpp     sending text, the unsent map, delivery status
//   chats_repository_media_send.cpp  files, albums, voice, contacts, polls, forwards
//   chats_repository_read.cpp     reading rows, the decrypt cache, background decryption
//   chats_repository_rows.cpp     stored rows to chat messages, search index upkeep, repair
//   chats_repository_inbound.cpp  merged server messages, read and delivery state, realtime events
//   chats_repository_state.cpp    mute, pin, archive, delete, notification previews, account switch
//   chats_repository_list.cpp     the chat list, unread counts and preview refresh
//   chats_repository_sync.cpp     membership from the server's chat lists, forgetting gone chats
//   chats_repository_groups.cpp   direct chats, groups and channels, members, roles, settings
//   chats_repository_search.cpp   message content search
//   chats_repository_actions.cpp  edits, deletion, reactions, poll votes, message pins, clearing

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

#include "base/json/json.h"
#include "features/chats/data/chat_list_snapshot_store.h"
#include "features/chats/data/chat_metadata_store.h"
#include "features/chats/data/local_chat_records.h"
#include "features/chats/domain/chat_message.h"
#include "features/chats/domain/chat_search_hit.h"
#include "features/chats/domain/chat_summary.h"
#include "features/chats/domain/chat_sync_event.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/domain/ordered_map.h"
#include "platform/clock.h"
#include "platform/preferences.h"

namespace lumex {

class AccountRepository;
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
  static inline const QString meId = QStringLiteral("me");
  static inline const QString systemSenderId = QStringLiteral("system");
  static inline const QString undecryptableText = QStringLiteral("Не удалось расшифровать сообщение");
  static inline const QString channelPostDeniedText =
      QStringLiteral("Публиковать в канале могут только администраторы");
  static constexpr qsizetype decryptCacheCapacity = 800;
  static constexpr qsizetype decryptBatchEmitSize = 6;
  static constexpr int maxDeliveredReportsInFlight = 4;

  ChatsRepository(AccountRepository& account, AuthSessionRepository& auth, RemoteCloudDatabase& cloud,
                  E2eeMessageCrypto& crypto, LocalChatsDatabase& localDb, MediaFileCache& mediaCache,
                  MediaUploadService* upload, KorvoApi& api, Preferences& preferences,
                  Clock& clock = Clock::system(), QObject* parent = nullptr);
  ~ChatsRepository() override;

  // ---- Own id, metadata, chat kinds ----

  QCoro::Task<> refreshUserIdCache();
  // The cached own id, or "me" while none is known.
  QString ownId() const { return _cachedUserId.value_or(meId); }
  QCoro::Task<> loadChatMetadata();
  ChatMetadataStore& metadata() { return _meta; }
  ChatListSnapshotStore& chatListSnapshot() { return _snapshot; }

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

  bool isOnline(const QString& chatId) const { return _onlineChatIds.contains(chatId); }
  bool isTyping(const QString& chatId) const { return _typingChatIds.contains(chatId); }
  std::optional<QDateTime> lastSeen(const QString& chatId) const;
  // Reports the user's own typing state; a repeat within 2 s is skipped.
  // Never fails.
  QCoro::Task<> reportTyping(QString chatId, bool isTyping);

  std::optional<QString> foregroundChatId() const { return _foregroundChatId; }

  // ---- Avatars and peers ----

  QString chatAvatar(const QString& chatId, const QString& title, bool isChannel = false,
                     bool isGroup = false) const;
  std::optional<QString> peerUserIdForChat(const QString& chatId) const;
  QCoro::Task<> ensureDirectChatPeerResolved(QString chatId, std::optional<QString> phoneHint = std::nullopt);
  // Reads the peer and bot flag of a server chat into the metadata; saves nothing.
  void syncPeerUserFromRemoteChat(const Json& chat);

  // ---- Membership sync (the sync engine's callbacks) ----

  // Points the sync engine's callbacks that belong to this repository here
  // (all but the fetched-messages notice); taken back when it goes.
  void installSyncCallbacks();
  QCoro::Task<> syncRemoteChatMembers(QList<Json> chats);
  QCoro::Task<> purgeOrphanLocalChats(QStringList chatIds);
  QCoro::Task<> syncDirectChatAvatarsFromContacts();

  // ---- Direct chats, groups and channels ----

  QCoro::Task<QString> openOrCreateDirectChat(QString title, QString phone);
  QCoro::Task<QString> openOrCreateDirectChatByUserId(QString title, QString userId);
  QCoro::Task<QString> createGroupChat(QString avatar, bool onlyAdminsAdd, QStringList phones, QString title);
  QCoro::Task<QString> createChannelChat(QString avatar, QString title);
  QCoro::Task<> addGroupParticipants(QString chatId, QStringList phones);
  QCoro::Task<> removeGroupParticipant(QString chatId, QString phone);
  QCoro::Task<> leaveGroup(QString chatId);
  // Signed in, the server's refusal reaches the caller and changes nothing.
  QCoro::Task<> updateGroupSettings(QString avatar, QString chatId, bool onlyAdminsAdd, QString title);
  QCoro::Task<QStringList> listGroupParticipants(QString chatId);
  bool isGroupAdmin(const QString& chatId) const;
  bool groupOnlyAdminsCanAdd(const QString& chatId) const;
  bool canManageGroupMembers(const QString& chatId) const;
  // A local notice in the chat, never sent.
  QCoro::Task<> addSystemEvent(QString chatId, QString text);

  // ---- Sending ----

  // Stores the message and returns it at once; encryption and the post run
  // on. None for a blank text. Throws for a channel the user may not post in
  // and when the local store fails.
  QCoro::Task<std::optional<ChatMessage>> sendTextMessage(QString chatId, QString text, bool isForwarded = false,
                                                          bool isSystem = false,
                                                          std::optional<QString> messageId = std::nullopt,
                                                          std::optional<QString> replyToMessageId = std::nullopt,
                                                          std::optional<QString> replySnippet = std::nullopt);
  ChatMessage optimisticTextMessage(const QString& chatId, const QString& messageId, const QString& text,
                                    const std::optional<QString>& replyToMessageId,
                                    const std::optional<QString>& replySnippet, bool isForwarded = false) const;
  void registerPendingOutbound(const ChatMessage& message);
  // Sends every unsent message of the chat again, in the order they failed.
  QCoro::Task<> retryUnsent(QString chatId);
  // Gives up an unsent message: it leaves the unsent map and the chat.
  QCoro::Task<> cancelQueued(QString chatId, QString messageId);
  bool isUnsent(const QString& messageId) const { return _unsentOutbound.contains(messageId); }
  // Nothing fills an outgoing queue: completes at once.
  QCoro::Task<> retryQueued(QString chatId);

  // Posts the text under the given id and stores it, as sent, only once the
  // server has it; any failure (signed out included) reaches the caller and
  // stores nothing. Posting the same id again after a lost answer gives the
  // message the server already keeps. For sends that must not count as done
  // before they went out (scheduled items).
  QCoro::Task<> postTextMessage(QString chatId, QString text, QString messageId,
                                std::optional<QString> replyToMessageId = std::nullopt,
                                std::optional<QString> replySnippet = std::nullopt);

  // Attachments are uploaded, then sent as text messages with a media body;
  // a file that fails the attachment check is skipped without an error.
  // Upload errors reach the caller and nothing is stored. With
  // `postedMessageId` the message goes as `postTextMessage` sends it.
  QCoro::Task<> sendSingleFile(QString chatId, ChatMessageKind kind, QString path,
                               std::optional<QString> displayFileName = std::nullopt,
                               bool isForwarded = false,
                               std::optional<QString> postedMessageId = std::nullopt);
  // The first 10 paths that pass the check, uploaded one after another.
  QCoro::Task<> sendPhotoAlbum(QString chatId, QStringList paths, bool isForwarded = false,
                               std::optional<QString> postedMessageId = std::nullopt);
  QCoro::Task<> sendVoiceMessage(QString chatId, int seconds, QString path, bool isForwarded = false,
                                 std::optional<QString> postedMessageId = std::nullopt);
  QCoro::Task<> sendVideoNote(QString chatId, QString path,
                              std::optional<QString> postedMessageId = std::nullopt);
  // Contact cards and polls are posted first and stored once the post
  // returned; a failed post reaches the caller and stores no message.
  QCoro::Task<> sendContactMessage(QString chatId, SharedContact contact, bool isForwarded = false);
  QCoro::Task<> sendPollMessage(QString chatId, QStringList options, QString question, bool isForwarded = false);
  // Re-sends the message's content into the target chat, marked forwarded;
  // false when there was nothing to send (or the chats are the same).
  QCoro::Task<bool> forwardChatMessage(QString sourceChatId, ChatMessage message, QString targetChatId);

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
  bool isChatMuted(const QString& chatId) const { return _mutedChatIds.contains(chatId); }
  bool isChatArchived(const QString& chatId) const { return _archivedChatIds.contains(chatId); }
  bool isChatPinned(const QString& chatId) const { return _pinnedChatIds.contains(chatId); }
  // Leaves a group or channel on the server (failures dropped), deletes the
  // chat locally and hides it from the server's list.
  QCoro::Task<> deleteChat(QString chatId);
  // The best readable preview of a message for a notification; never fails.
  QCoro::Task<std::optional<QString>> previewForNotification(QString chatId, QString messageId);
  QCoro::Task<> applyCallPreview(QDateTime callTime, QString chatId, QString previewText);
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

  // Own text messages within 48 hours of their creation; false for a
  // refusal. A failed encryption or post puts the server's copy back and
  // reaches the caller, as it does for votes and (when the reaction call and
  // the changed message both fail) reactions.
  QCoro::Task<bool> editMessageText(QString chatId, QString messageId, QString text);
  // False when the server refused; the message then stays as it was.
  QCoro::Task<bool> deleteMessageForAll(QString chatId, QString messageId);
  QCoro::Task<> deleteMessageForMe(QString chatId, QString messageId);
  QCoro::Task<> toggleMessageReaction(QString chatId, QString emoji, QString messageId);
  QCoro::Task<> voteOnPoll(QString chatId, QString messageId, qint64 optionIndex);
  // In memory only: gone after a restart or an account switch.
  void pinChatMessage(const QString& chatId, const QString& messageId, const QString& previewText);
  std::optional<QString> getPinnedGroupMessage(const QString& chatId) const;
  QCoro::Task<> clearChatHistory(QString chatId);

  // ---- Content search ----

  // Messages of all local chats whose text contains the query (trimmed,
  // any letter case), newest first; bad rows are skipped, never raised.
  QCoro::Task<QList<ChatSearchHit>> searchChatContent(QString query);

  // A send or a background decryption still runs (tests and benchmarks wait on it).
  bool hasBackgroundWork() const {
    return !_pendingOutbound.isEmpty() || !_outboundInFlight.isEmpty() || _decryptRuns > 0 ||
           !_previewRefreshInFlight.isEmpty() || *_detachedRuns > 0;
  }
  // A detached task (a report, a peer lookup, a sync push, an index fill)
  // still runs: tests wait on it before taking the server down.
  bool hasPendingServerWork() const { return *_detachedRuns > 0; }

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

  struct UnsentEntry {
    QString chatId;
    QString plaintext;
  };
  struct PostOutcome {
    std::optional<QString> remoteId;
    QString storedCiphertext;
  };
  struct OutboundDelivery {
    MessageDeliveryStatus status = MessageDeliveryStatus::sent;
    std::optional<QDateTime> deliveredAt;
    std::optional<QDateTime> readAt;
  };

  // Ends the work of the account left behind (the local store's generation
  // moved): its detached work stops at its next check, and what it kept in
  // memory goes.
  void _endAccountWork();
  // Work whose account was left throws here, after a wait and before it
  // writes anything.
  static void _stopIfSwitched(const std::weak_ptr<char>& alive);

  // Metadata and peers.
  QCoro::Task<> _ensureMetaLoaded();
  void _persistMeta();
  bool _isLocalVaultChat(const LocalChatRecord& chat) const;
  static QString _initialFromTitle(const QString& title);
  void _migrateStoredAvatarUrls();
  std::optional<Json> _peerMemberFromRemoteChat(const Json& chat) const;
  void _schedulePeerResolve(const QString& chatId);

  // Membership sync, groups and channels.
  void _uninstallSyncCallbacks();
  static std::optional<QString> _avatarFromPeerMember(const std::optional<Json>& peer);
  // Deletes local group rows that look like a vault, except those in `keep`;
  // true when any went. Does not persist.
  QCoro::Task<bool> _purgeLocalVaultLikeChats(QSet<QString> keep);
  void _unhideChat(const QString& chatId);
  bool _applyGroupLikeChatFromRemote(const QString& chatId, const Json& chat);
  QCoro::Task<> _refreshGroupChatFromApi(QString chatId);
  QCoro::Task<std::optional<QString>> _userIdForGroupMemberPhone(QString chatId, QString phone);
  QString _groupLikeKindLabel(const QString& chatId) const;
  QCoro::Task<LocalChatRecord> _writeOpenedDirectRow(QString chatId, QString title,
                                                     std::optional<LocalChatRecord> existing);
  QCoro::Task<> _announceDirectChatOpened(QString chatId);
  QCoro::Task<> _pullChatListQuietly();

  // Sending.
  QString _id();
  static QString _lastPreviewFromUserBody(const QString& body);
  static QString _clipPreview(const QString& text);
  void _unregisterPendingOutbound(const QString& chatId, const QString& messageId);
  QCoro::Task<> _runOutbound(QString chatId, QString storedCiphertext, QString messageId, QString plaintext);
  QCoro::Task<> _completeOutboundTextMessage(QString chatId, QString storedCiphertext, QString messageId,
                                             QString plaintext);
  QCoro::Task<PostOutcome> _sendCiphertextToServer(QString chatId, QString messageId, QString plaintext);
  void _recordOutboundSendResult(const QString& messageId, const std::optional<QString>& remoteId);
  void _setOutboundDelivery(const QString& messageId, MessageDeliveryStatus status,
                            std::optional<qint64> readAtMillis = std::nullopt);
  static std::optional<MessageDeliveryStatus> _parseDeliveryStatus(const QString& name);
  static bool _isLocallyReadableCiphertext(const QString& text);
  void _dropSyncPush();
  // The chat's row with a send's preview and time (stored title or "Чат").
  QCoro::Task<> _writeChatRowForSend(QString chatId, QString preview, qint64 atMillis);

  // Sending attachments, contacts, polls and forwards.
  bool _canUploadMedia() const;
  static QString _mediaPayload(ChatMessageKind kind, const QString& ref,
                               const std::optional<QString>& displayFileName);
  // Contact cards, polls and posted texts: the id (a new one when none is
  // given), the post, then the stored row. `mustReachServer`: a post that
  // went nowhere (signed out, a failed bot-chat post) fails instead of
  // storing the message.
  QCoro::Task<> _postThenStore(QString chatId, ParsedEnvelope envelope, QString preview,
                               std::optional<QString> givenId, bool mustReachServer);
  QCoro::Task<> _postTextThenStore(QString chatId, QString text, QString messageId, bool isForwarded,
                                   std::optional<QString> replyToMessageId,
                                   std::optional<QString> replySnippet);
  QCoro::Task<> _sendMediaBody(QString chatId, QString body, bool isForwarded,
                               std::optional<QString> postedMessageId);
  static std::optional<QString> _singleMediaRefFromBody(const QString& body);
  // `mayBeLocalPath`: whether a text that is not a reference may name a local file.
  QCoro::Task<std::optional<QString>> _resolveMediaRefToLocalPath(QString ref, bool mayBeLocalPath);

  // Reading and the decrypt cache.
  QCoro::Task<QList<ChatMessage>> _buildChatMessagesFromRows(QString chatId, QList<LocalMessageRecord> rows,
                                                            bool includeOutboundPending = true);
  void _scheduleBackgroundDecrypt(const QList<LocalMessageRecord>& rows);
  QCoro::Task<> _decryptPendingRows(QList<LocalMessageRecord> rows);
  QCoro::Task<> _prefillDecryptCacheForRows(QList<LocalMessageRecord> rows);
  QCoro::Task<QString> _decryptRowCached(LocalMessageRecord row);
  QCoro::Task<QString> _decryptRow(LocalMessageRecord row);
  static QString _decryptCacheKey(const LocalMessageRecord& row);
  void _putDecryptCache(const QString& key, const QString& plaintext);
  void _invalidateDecryptCacheForMessage(const QString& chatId, const QString& messageId);
  void _removeDecryptCacheKeys(const std::function<bool(const QString&)>& test);
  bool _hasCachedPlaintext(const LocalMessageRecord& row) const { return _decryptCache.contains(_decryptCacheKey(row)); }
  QCoro::Task<> _migrateInboundWireToLocal(QString chatId, QString messageId, QString plaintext);
  std::optional<QString> _peerUserIdForDecrypt(const LocalMessageRecord& row) const;
  QCoro::Task<> _ensureSearchIndex(LocalMessageRecord row, QString plaintext);
  static QString _searchIndexMessageId(const QString& messageId) { return messageId + QStringLiteral(":search"); }
  static QString _buildSearchableText(const QString& plaintext);
  static std::optional<QString> _extractFileName(const QString& body);

  // Stored rows to messages.
  QCoro::Task<std::optional<ChatMessage>> _rowToChatMessage(LocalMessageRecord row, bool chatBlocked);
  std::optional<ChatMessage> _messageFromPlaintext(const LocalMessageRecord& row, const QString& plaintext);
  ChatMessage _pendingPlaceholder(const LocalMessageRecord& row) const;
  ChatMessage _undecryptableForm(const LocalMessageRecord& row) const;
  static bool _isBrokenEnvelope(const QString& plaintext);
  OutboundDelivery _outboundDeliveryFor(const QString& messageId, qint64 createdAtMillis) const;
  QCoro::Task<> _backfillSearchIndexForChat(QString chatId);

  // Message actions.
  bool _isWithinAuthorEditWindow(qint64 createdAtMillis) const;
  // Stores the changed envelope and sends it to the server. When the send
  // or its encryption fails, the row goes back to `serverForm` (unless
  // something else wrote it meanwhile; `currentForm` is what it holds now)
  // and the failure reaches the caller.
  QCoro::Task<> _persistEnvelopeUpdate(QString chatId, QString envelopeText, QString messageId,
                                       QString serverForm, QString currentForm);
  QCoro::Task<> _restoreServerForm(QString chatId, QString messageId, QString written, QString serverForm);
  struct ChangeableMessage {
    ParsedEnvelope envelope;
    // The row's stored form it was read from.
    QString storedForm;
  };
  // The row's envelope when it may be changed by a reaction or a vote: stored,
  // not deleted for all, readable and not a notice.
  QCoro::Task<std::optional<ChangeableMessage>> _changeableEnvelope(QString chatId, QString messageId);

  // Content search.
  // Opened search entries of this session, by chat, as of the store's
  // revision of that chat's rows: a search reads a chat's rows again only
  // when that revision moved, and opens only entries it has not opened.
  struct OpenedSearchEntry {
    QString messageId;
    qint64 createdAtMillis = 0;
    // The stored entry it was opened from; its text, empty when unreadable.
    QString entry;
    QString text;
  };
  struct OpenedSearchChat {
    quint64 revision = 0;
    // Newest first, as a search lists its hits.
    std::vector<OpenedSearchEntry> entries;
  };
  // A chat whose opened entries are out of date, with its entries read at
  // `revision`.
  struct StaleSearchChat {
    QString chatId;
    quint64 revision = 0;
    QList<LocalSearchEntry> entries;
  };

  QCoro::Task<std::optional<QString>> _decryptSearchIndex(QString chatId, QString messageId, QString entry);
  std::optional<ChatSearchHit> _searchHitFromDecrypted(const LocalChatRecord& chat, const QString& plaintext,
                                                       const QString& query, const LocalMessageRecord& row) const;
  QCoro::Task<QList<ChatSearchHit>> _searchUnindexedRows(QList<LocalChatRecord> chats, QString query);
  // Opens, in background workers, the search entries of these chats' rows
  // that the session has not opened yet, and keeps each chat's texts in
  // memory as of the revision its rows were read at.
  QCoro::Task<> _openSearchEntries(QList<StaleSearchChat> chats);
  void _startSearchIndexBackfill();

  // Inbound.
  QCoro::Task<> _syncPeerFromIncomingMessage(QString chatId, Json message);
  QCoro::Task<> _acknowledgeIncomingDelivered(QString chatId, Json message);
  std::optional<QString> _recipientUserIdsForDelivery(const QString& chatId) const;
  void _notifyServerLatestPeerRead(const QString& chatId, qint64 readAtMillis);
  // The stored form it wrote.
  QCoro::Task<QString> _persistLocalPlainEnvelope(QString chatId, QString envelopeText, QString messageId);
  // Stores a rewritten message form, dropping its cached plaintext and search entry.
  QCoro::Task<> _storeRewrittenForm(QString chatId, QString messageId, QString stored);
  void _invalidateDecryptCacheForChat(const QString& chatId);
  void _clearPeerTypingState();
  // Rows of others (not system) not deleted and newer than the chat's read mark.
  QList<LocalMessageRecord> _unreadIncomingRows(const QString& chatId, const QList<LocalMessageRecord>& rows) const;

  // Chat list state.
  void _notifyChatListChanged();
  // Forgets a chat that left this device: its memory state and its metadata
  // entries (not the muted and hidden sets, not delivery state). Saves nothing.
  void _forgetLocalChatState(const QString& chatId);
  QCoro::Task<std::optional<QString>> _usableChatPreview(QString chatId);
  QCoro::Task<std::optional<QString>> _previewFromStoredMessage(QString chatId, QString messageId);
  static bool _isUselessNotificationPreview(const std::optional<QString>& text);

  // The chat list.
  QCoro::Task<QList<ChatSummary>> _mapLocalChatsToSummaries(QList<LocalChatRecord> chats, bool enrichDetails,
                                                           bool archivedOnly = false);
  QCoro::Task<qint64> _unreadCountForChat(QString chatId);
  QCoro::Task<std::optional<QList<ChatSummary>>> _chatListAhead();
  QCoro::Task<> _persistChatList(QList<ChatSummary> summaries, quint64 accountGeneration);
  // The key the cached chat list is sealed with, derived from the signed-in
  // user's database key; none without a user or when the key cannot be had.
  QCoro::Task<std::optional<QByteArray>> _chatListSealingKey();
  void _schedulePreviewRefresh(const QStringList& chatIds);
  QCoro::Task<> _refreshPreviewsInBackground(QStringList chatIds);
  QCoro::Task<> _refreshChatLastMessagePreview(QString chatId);
  // After a merge (or a merged page): the preview, then the read mark of the
  // chat on screen or the unread count of any other, and the list is told.
  QCoro::Task<> _settleMergedChat(QString chatId);
  // The list preview of a decrypted message: a notice without its marker, a
  // poll's question, or the preview of the body.
  QString _previewOfPlaintext(const QString& senderId, const QString& plaintext) const;
  static QString _withoutSystemMarker(const QString& text);
  static bool _needsPreviewRefresh(const std::optional<QString>& preview);
  static bool _isEncryptedPreviewLeak(const QString& text);
  static std::optional<LocalMessageRecord> _lastVisibleOf(const QList<LocalMessageRecord>& rows);
  QCoro::Task<std::optional<LocalMessageRecord>> _lastVisibleMessage(QString chatId);
  QCoro::Task<std::optional<QString>> _lastVisibleMessageId(QString chatId);

  static QCoro::Task<> _yield();
  bool _isOwn(const QString& senderId) const { return senderId == ownId(); }

  // Collaborators.
  AccountRepository& _account;
  AuthSessionRepository& _auth;
  RemoteCloudDatabase& _cloud;
  E2eeMessageCrypto& _crypto;
  LocalChatsDatabase& _localDb;
  MediaFileCache& _mediaCache;
  MediaUploadService* _upload;
  KorvoApi& _api;
  Clock& _clock;

  ChatMetadataStore _meta;
  ChatListSnapshotStore _snapshot;

  std::optional<QString> _cachedUserId;
  bool _metaLoaded = false;
  // The bound user's stored metadata has been read (hidden, muted and
  // archived chats are known), though the local chats may still be loading.
  bool _metaRead = false;
  QSet<QString> _knownChannelIds;
  OrderedSet _mutedChatIds;
  OrderedSet _archivedChatIds;
  QSet<QString> _pinnedChatIds;
  QHash<QString, QString> _pinnedMessageIds;
  QHash<QString, QString> _pinnedMessagePreviews;
  QHash<QString, qint64> _unreadCounts;
  std::optional<QString> _foregroundChatId;
  std::optional<QList<ChatSummary>> _cachedChatList;
  std::optional<QString> _cachedChatListUserId;
  // Raised by an account switch and a wipe: a chat list read before it is
  // never saved as the new user's.
  quint64 _accountGeneration = 0;
  QSet<QString> _previewRefreshInFlight;
  // Pages of a chat being merged now, and the chats that merged a message
  // meanwhile.
  QHash<QString, int> _pagesMerging;
  QSet<QString> _mergedDuringPage;
  // Delivered reports not sent yet (chat id, message id), oldest first, and
  // the senders working through them.
  QList<QPair<QString, QString>> _deliveredReports;
  int _deliveredSenders = 0;
  void _queueDeliveredReport(const QString& chatId, const QString& messageId);
  QSet<QString> _onlineChatIds;
  QHash<QString, QDateTime> _lastSeenByChat;
  QSet<QString> _typingChatIds;
  std::map<QString, std::unique_ptr<TimerHandle>> _typingTimers;
  std::optional<QString> _lastTypingChatId;
  std::optional<bool> _lastTypingState;
  std::optional<qint64> _lastTypingSentAt;
  QHash<QString, OrderedMap<QString, ChatMessage>> _pendingOutbound;
  // In the order the sends failed: a retry sends them in that order.
  OrderedMap<QString, UnsentEntry> _unsentOutbound;
  // Messages whose background send runs now (first send or retry).
  QSet<QString> _outboundInFlight;
  QHash<QString, QString> _decryptCache;
  // Opened search entries of this session (see OpenedSearchChat). Memory
  // only; gone at an account switch or a wipe.
  QHash<QString, OpenedSearchChat> _openedSearch;
  // Least recently used first.
  QStringList _decryptCacheOrder;
  QSet<QString> _decryptInFlight;
  int _decryptRuns = 0;
  QRandomGenerator _random;

  bool _installedSyncCallbacks = false;

  // Detached work checks this after each wait: the repository may be gone,
  // or the account the work started under may have been left (the token is
  // replaced then).
  std::shared_ptr<char> _lifetime = std::make_shared<char>(0);
  // Detached tasks still running (DetachedRun); shared, since they may end
  // after the repository.
  std::shared_ptr<int> _detachedRuns = std::make_shared<int>(0);
};

}  // namespace lumex
