#pragma once
// What the server reports: the side effects of each merged message (read and
// delivered state in both directions, reactions, the unread count, the
// preview), the realtime events (status, deletion, clearing, typing,
// presence), the chat on screen, when a chat's messages were fetched, and the
// repair of received messages still kept in wire form.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

#include "base/containers/ordered_map.h"
#include "base/json/json.h"
#include "features/chats/data/local_chat_records.h"
#include "platform/clock.h"

namespace lumex {

class AuthSessionRepository;
class ChatDirectory;
class ChatListing;
class ChatOutbox;
class ChatPreviews;
class ChatReader;
class ChatsSharedState;
class E2eeMessageCrypto;
class KorvoApi;
class LocalChatsDatabase;

class ChatInbound : public QObject {
  Q_OBJECT

 public:
  // Delivered reports go out in runs of at most this many, each handed to
  // the API client's line in one go, at most this many runs at a time.
  static constexpr int maxReportsPerRun = 64;
  static constexpr int maxDeliveredReportRuns = 2;
  // Messages reported delivered (or on their way) that are not reported again.
  static constexpr int maxRememberedReports = 20'000;
  // A delivered report whose request failed goes again with the next request
  // that succeeds, and at the latest after this.
  static constexpr std::chrono::milliseconds failedReportRetryDelay = std::chrono::minutes(1);
  // Merged messages send the failed reports again at most this often.
  static constexpr std::chrono::milliseconds mergeReportRetrySpacing = std::chrono::seconds(5);

  ChatInbound(ChatsSharedState& state, ChatDirectory& directory, ChatReader& reader, ChatPreviews& previews,
              ChatListing& listing, ChatOutbox& outbox, AuthSessionRepository& auth,
              E2eeMessageCrypto& crypto, LocalChatsDatabase& localDb, KorvoApi& api, Clock& clock,
              QObject* parent = nullptr);

  // ---- Merged server messages ----
  QCoro::Task<> handleRemoteMessageMerged(QString chatId, Json message);
  void beginMergingPage(const QString& chatId);
  QCoro::Task<> endMergingPage(QString chatId);
  QCoro::Task<> applyServerReadState(QString chatId, Json message);
  QCoro::Task<> applyOutboundDeliveryFromServer(QString chatId, Json message);
  QCoro::Task<> applyServerReactions(QString chatId, Json message);

  // ---- Read marks and the chat on screen ----
  QCoro::Task<> markChatAsRead(QString chatId);
  QCoro::Task<QStringList> listUnreadIncomingMessageIds(QString chatId);
  void setForegroundChat(std::optional<QString> chatId);

  // ---- When messages were fetched ----
  QCoro::Task<bool> needsRemoteMessageSync(QString chatId);
  QCoro::Task<std::optional<QDateTime>> messageSyncSinceCursor(QString chatId);
  QCoro::Task<> markMessagesSynced(QString chatId);

  // ---- Realtime events ----
  QCoro::Task<> applyChatClearedFromRemote(QString chatId);
  QCoro::Task<> applyMessageDeletedForAll(QString chatId, QString messageId);
  QCoro::Task<> applyMessageStatusChanged(Json payload);

  // ---- Typing and presence ----
  bool isOnline(const QString& chatId) const { return _onlineChatIds.contains(chatId); }
  bool isTyping(const QString& chatId) const { return _typingChatIds.contains(chatId); }
  std::optional<QDateTime> lastSeen(const QString& chatId) const;
  QCoro::Task<> reportTyping(QString chatId, bool isTyping);
  void applyPeerTyping(const QString& chatId, bool isTyping, qint64 timeoutMs);
  void applyPeerPresence(const QString& chatId, bool isOnline, std::optional<QDateTime> lastSeen);
  QCoro::Task<> refreshPeerPresence(QString chatId);

  // ---- Repair ----
  QCoro::Task<int> repairInboundDecryption(std::optional<QString> chatId = std::nullopt,
                                           std::optional<QString> peerUserId = std::nullopt);
  QCoro::Task<> persistDecryptedMessagesLocally();

  // ---- Account changes ----
  // Forgets the typing and presence of a chat that left this device.
  void forgetChat(const QString& chatId);
  // The account was left: its merges and reports stopped.
  void endAccountWork();
  // A switch: typing, presence and the reports of the user before go.
  void resetForAccountSwitch();

 signals:
  void peerTypingChanged(const QString& chatId);

 private:
  // After a merge (or a merged page): the preview, then the read mark of the
  // chat on screen or the unread count of any other, and the list is told.
  QCoro::Task<> _settleMergedChat(QString chatId);
  QCoro::Task<> _syncPeerFromIncomingMessage(QString chatId, QString sender);
  // The steps of a merged message, given the message its caller holds.
  void _applyServerReadState(const QString& chatId, const Json& message);
  QCoro::Task<> _applyOutboundDelivery(const QString& chatId, const Json& message);
  void _acknowledgeIncomingDelivered(const QString& chatId, const Json& message);
  // A message's id and the reactions the server lists for it, when it lists any.
  struct ServerReactions {
    QString messageId;
    ReactionMap reactions;
  };
  static std::optional<ServerReactions> serverReactionsOf(const QString& chatId, const Json& message);
  QCoro::Task<> _applyReactions(QString chatId, ServerReactions reactions);
  std::optional<QString> _recipientUserIdsForDelivery(const QString& chatId) const;
  void _queueDeliveredReport(const QString& chatId, const QString& messageId);
  // Keeps a report whose request failed for the next try.
  void _keepFailedReport(const QPair<QString, QString>& report);
  // Queues the failed reports again.
  void _retryFailedReports();
  void _retryFailedReportsAfterMerge();
  void _notifyServerLatestPeerRead(const QString& chatId, qint64 readAtMillis);

  ChatsSharedState& _s;
  ChatDirectory& _directory;
  ChatReader& _reader;
  ChatPreviews& _previews;
  ChatListing& _listing;
  ChatOutbox& _outbox;
  AuthSessionRepository& _auth;
  E2eeMessageCrypto& _crypto;
  LocalChatsDatabase& _localDb;
  KorvoApi& _api;
  Clock& _clock;

  // Pages of a chat being merged now, and the chats that merged a message
  // meanwhile.
  QHash<QString, int> _pagesMerging;
  QSet<QString> _mergedDuringPage;
  // Delivered reports not sent yet (chat id, message id), oldest first, and
  // the senders working through them.
  QList<QPair<QString, QString>> _deliveredReports;
  int _deliveredSenders = 0;
  // Reports whose request failed (chat id, message id), oldest first, and
  // the timer that tries them again.
  QList<QPair<QString, QString>> _failedReports;
  std::unique_ptr<TimerHandle> _failedReportsTimer;
  qint64 _lastReportRetryAt = -1;
  // Moves when the account's work ends or the account is switched: senders
  // read the token again.
  quint64 _reportsAccount = 0;
  // "<chat id>\0<message id>" of the reports above, each with the number of
  // its latest queueing; the order holds every queueing, oldest first, and
  // dropping an older one leaves a later queueing remembered.
  QHash<QString, quint64> _reported;
  QList<QPair<QString, quint64>> _reportedOrder;
  quint64 _reportsQueued = 0;
  QSet<QString> _onlineChatIds;
  QHash<QString, QDateTime> _lastSeenByChat;
  QSet<QString> _typingChatIds;
  std::map<QString, std::unique_ptr<TimerHandle>> _typingTimers;
  std::optional<QString> _lastTypingChatId;
  std::optional<bool> _lastTypingState;
  std::optional<qint64> _lastTypingSentAt;
};

}  // namespace lumex
