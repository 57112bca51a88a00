#pragma once
// The one facade through which screens and services read and change chats
// and messages. One instance lives for the process and is rebound, not
// remade, when the account changes. Split by concern:
//   chats_repository.cpp          construction, metadata, chat kinds, peers
//   chats_repository_send.cpp     sending text, the unsent map, delivery status
//   chats_repository_read.cpp     reading rows, the decrypt cache, background decryption
//   chats_repository_rows.cpp     stored rows to chat messages, search index upkeep, repair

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

#include "core/json/json.h"
#include "features/chats/data/chat_list_snapshot_store.h"
#include "features/chats/data/chat_metadata_store.h"
#include "features/chats/data/local_chat_records.h"
#include "features/chats/domain/chat_message.h"
#include "features/chats/domain/chat_summary.h"
#include "features/chats/domain/chat_sync_event.h"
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
  bool isBlocked(const QString& chatId) const;

  // ---- Presence and typing as the screens read them ----

  bool isOnline(const QString& chatId) const { return _onlineChatIds.contains(chatId); }
  bool isTyping(const QString& chatId) const { return _typingChatIds.contains(chatId); }
  std::optional<QDateTime> lastSeen(const QString& chatId) const;
  // Reports the user's own typing state; a repeat within 2 s is skipped.
  // Never fails.
  QCoro::Task<> reportTyping(QString chatId, bool isTyping);

  std::optional<QString> foregroundChatId() const { return _foregroundChatId; }
  void setForegroundChatId(std::optional<QString> chatId) { _foregroundChatId = std::move(chatId); }

  // ---- Avatars and peers ----

  QString chatAvatar(const QString& chatId, const QString& title, bool isChannel = false,
                     bool isGroup = false) const;
  std::optional<QString> peerUserIdForChat(const QString& chatId) const;
  QCoro::Task<> ensureDirectChatPeerResolved(QString chatId, std::optional<QString> phoneHint = std::nullopt);
  // Reads the peer and bot flag of a server chat into the metadata; saves nothing.
  void syncPeerUserFromRemoteChat(const Json& chat);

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
  // A send or a background decryption still runs (tests and benchmarks wait on it).
  bool hasBackgroundWork() const {
    return !_pendingOutbound.isEmpty() || !_outboundInFlight.isEmpty() || _decryptRuns > 0;
  }

 signals:
  void peerTypingChanged(const QString& chatId);
  void messagesDecrypted(const lumex::DecryptedChatMessages& batch);
  void chatPreviewsUpdated();
  // The failure of a send whose message was already stored.
  void outboundSendFailed(std::exception_ptr error);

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

  // Metadata and peers.
  QCoro::Task<> _ensureMetaLoaded();
  void _persistMeta();
  bool _isLocalVaultChat(const LocalChatRecord& chat) const;
  static QString _initialFromTitle(const QString& title);
  void _migrateStoredAvatarUrls();
  std::optional<Json> _peerMemberFromRemoteChat(const Json& chat) const;
  void _schedulePeerResolve(const QString& chatId);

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
  QCoro::Task<> _refreshChatLastMessagePreview(QString chatId);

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
  QSet<QString> _previewRefreshInFlight;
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
  // Least recently used first.
  QStringList _decryptCacheOrder;
  QSet<QString> _decryptInFlight;
  int _decryptRuns = 0;
  QRandomGenerator _random;

  // Detached work checks this after each wait: the repository may be gone.
  std::shared_ptr<char> _lifetime = std::make_shared<char>(0);
};

}  // namespace lumex
