#pragma once
// The sync engine between the server's chat API and the local message file.
// It reaches the chats repository and the registry only through the callbacks
// below: the repository is built on the engine, so a constructor argument
// would make a cycle. ChatsRepository::attachSyncEngine sets all but the
// fetched-messages notice, which is the registry's own; the registry calls
// both once before first use.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "base/json/json.h"
#include "features/chats/data/chat_sync_marks.h"
#include "features/chats/data/local_chat_records.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/sync/merge_memory.h"
#include "platform/clock.h"

namespace lumex {

class AuthSessionRepository;
class E2eeMessageCrypto;
class KorvoApi;
class LocalChatsDatabase;

class RemoteCloudDatabase {
 public:
  RemoteCloudDatabase(KorvoApi& api, AuthSessionRepository& auth, LocalChatsDatabase& localDb,
                      E2eeMessageCrypto& crypto, Clock& clock = Clock::system());
  RemoteCloudDatabase(const RemoteCloudDatabase&) = delete;
  RemoteCloudDatabase& operator=(const RemoteCloudDatabase&) = delete;

  // Given every fetched server chat list.
  std::function<QCoro::Task<>(QList<Json>)> syncRemoteChatMembers;
  // Given the ids of local chats the server no longer lists.
  std::function<QCoro::Task<>(QStringList)> purgeOrphanLocalChats;
  // After each merged server message: chat id and the message.
  std::function<QCoro::Task<>(QString, Json)> handleRemoteMessageMerged;
  // Around the merges of one fetched page of a chat, also when a merge
  // fails: work that needs doing once per page rather than once per message
  // (the chat's preview) waits for the end.
  std::function<void(QString)> beginMergingPage;
  std::function<QCoro::Task<>(QString)> endMergingPage;
  // After a chat's messages were fetched.
  std::function<QCoro::Task<>(QString)> markMessagesSynced;
  // A chat id and the ids of the messages fetched for it.
  std::function<void(QString, QStringList)> onMessagesFetched;
  // Hidden chats are skipped.
  std::function<bool(QString)> isChatHidden;
  // The chat open on screen, if any.
  std::function<std::optional<QString>()> foregroundChatId;

  // Tells the user's other devices there is something to fetch: posts the
  // client-sync state event when an account is signed in. A failed post
  // reaches the caller.
  QCoro::Task<> syncChatsPush();

  // The notice itself, {"event":"client_sync","at":<local time>}.
  Json clientSyncPayload() const;
  // Local time as "yyyy-MM-ddTHH:mm:ss.zzz", with three more digits of
  // microseconds only when they are not zero; no zone designator.
  static QString localIsoWithoutZone(qint64 epochMicros);

  // ---- Pulling server state ----

  static constexpr int maxParallelChatFetches = 4;
  static constexpr int latestPageSize = 50;
  static constexpr int sincePageSize = 200;
  // The complete-through time of a chat whose latest page was empty: its
  // whole history is caught up from the start.
  static constexpr qint64 emptyChatCompleteThroughMillis = 1;
  static constexpr int olderPageSize = 50;
  // A chat fetched for the first time whose messages from others cannot be
  // read (the message that opened the end-to-end session is older than the
  // latest page) is paged back at most this many older pages to find it.
  static constexpr int maxSessionSearchPages = 10;
  // A key distribution that could not be checked is tried again at this many
  // later syncs at most; a try counts only when the server answered the
  // pull around it.
  static constexpr int maxDistributionRetries = 5;
  // One catch-up of a chat fetches at most this many pages since its
  // complete-through time; the rest waits for the next.
  static constexpr int maxCatchUpPages = 25;

  // The chat list, the purge of chats the server no longer lists, new chats'
  // messages and the sync log from the account's cursor. Nothing when signed
  // out. A failed chat list, purge, cursor read or log fetch reaches the caller.
  QCoro::Task<> syncChatsPull();
  // The ids the server returned for the chat, in its order; empty when signed
  // out, for an empty id, the vault, or a failed or empty fetch.
  QCoro::Task<QStringList> syncChatMessages(QString chatId);
  // Up to 50 server messages older than `before`, merged; their ids.
  QCoro::Task<QStringList> loadOlderChatMessages(QString chatId, QDateTime before);
  // Applies one realtime "sync" event of the given kind.
  QCoro::Task<> handleRealtimeSync(QString kind, Json payload);
  static bool isVaultChatSummary(const Json& chat);

  // Key distributions waiting for another try (tests).
  qsizetype pendingDistributionCount() const { return _memory.pendingCount(); }
  // The name of the local store's companion file that keeps `MergeMemory`.
  static constexpr const char* memoryCompanion = "merges";

  KorvoApi& api() { return _api; }
  AuthSessionRepository& auth() { return _auth; }
  LocalChatsDatabase& localDb() { return _localDb; }
  E2eeMessageCrypto& crypto() { return _crypto; }

 private:
  // Work still awaiting the server or the local file when this goes, or
  // when the account it started under is left, stops at its next step: each
  // step resumes through `_stopIfGone`, which throws `RequestCancelledError`
  // once this object is gone and `AccountSwitchedError` once the local
  // store's generation moved, and no handler here swallows either.
  std::shared_ptr<char> _lifetime = std::make_shared<char>(0);
  struct Work {
    std::weak_ptr<char> lifetime;
    quint64 generation = 0;
  };
  // Noted at the start of every step that may wait.
  Work _work() const;
  void _stopIfGone(const Work& alive) const;
  // Called inside `catch (...)` of a step whose own failure is dropped: the
  // two errors that stop all work here are thrown on.
  static void _rethrowIfStopping();
  bool _ended(const Work& alive) const;
  QCoro::Task<QList<Json>> _fetchChatListAndSyncMembers();
  // `tried`: the key distributions tried again in this pull and still
  // waiting, counted once the log's answer shows the server answering.
  QCoro::Task<> _replaySyncLog(QList<QPair<QString, QString>> tried);
  // Catches up the chats marked for it that this pull's log did not name.
  QCoro::Task<> _serveCatchUps(QSet<QString> triedNow);
  // Whether applying the item would do more than move the cursor.
  static bool _syncItemDoesWork(const Json& item, const QSet<QString>& caughtUp);
  QCoro::Task<> _applySyncItem(Json item, std::shared_ptr<QSet<QString>> caughtUp);
  // `complete`, when given, is set when the fetch got every message since
  // the chat's complete-through time.
  QCoro::Task<> _syncChatFromServer(QString chatId, std::shared_ptr<bool> complete);
  // Syncs the members of the listed chats and stores the chat's row when the
  // server lists it; false for the vault.
  QCoro::Task<bool> _refreshChatRow(QString chatId);
  QCoro::Task<> _syncMessagesParallel(QStringList chatIds);
  QCoro::Task<> _syncMessagesWorker(std::shared_ptr<QStringList> chatIds, std::shared_ptr<qsizetype> next);
  QCoro::Task<QStringList> _syncMessagesForChat(QString chatId, QStringList messageIds,
                                                std::shared_ptr<bool> complete);
  // Where a catch-up of the chat starts: its complete-through time; without
  // one, the oldest stored message from others (the whole stored span is
  // fetched again); none for a chat with no such message.
  QCoro::Task<std::optional<qint64>> _catchUpStart(QString chatId, ChatSyncMark mark);
  // One page asked of the server and merged.
  struct FetchedPage {
    QStringList ids;
    // False when the server did not answer, or answered with an error.
    bool answered = false;
    // Messages in the answer, and the newest server creation time among them.
    qsizetype size = 0;
    std::optional<qint64> newestMillis;
  };
  // Server messages by id, as fetched.
  using KeptMessages = QHash<QString, Json>;
  // After a chat's first page (`fetched`: its messages): pages back until a
  // message from others can be read, then merges again those that waited
  // for it, from the copies fetched on the way rather than fetching them twice.
  QCoro::Task<> _reachSessionOpening(QString chatId, std::shared_ptr<KeptMessages> fetched);
  // With `keep`, the page's messages are also put there.
  QCoro::Task<FetchedPage> _fetchAndMergeMessages(QString chatId, std::optional<QDateTime> before,
                                                  QStringList ids, std::optional<int> limit,
                                                  std::optional<QDateTime> since,
                                                  std::shared_ptr<KeptMessages> keep = nullptr);
  // Merges one page of server messages, the sessions they move saved at its
  // end; their ids.
  QCoro::Task<QStringList> _mergePage(QString chatId, QList<Json> page);
  QCoro::Task<> _mergeRemoteMessage(QString chatId, Json message);
  QCoro::Task<> _mergeIntoExisting(QString chatId, Json message, LocalMessageRecord stored);
  // The stored local copy with an update's changes that its writer may make.
  QCoro::Task<QString> _applyUpdateToLocalCopy(QString chatId, QString messageId, QString storedCopy,
                                               QString updateCopy, QString writer, bool writerIsAuthor);
  QCoro::Task<QString> _normalizeInboundCiphertext(QString chatId, QString messageId, QString senderId,
                                                   QString form);
  QCoro::Task<bool> _upsertRemoteChatSummary(Json chat);
  QCoro::Task<bool> _localHasChat(QString chatId);
  // Tries the waiting distributions again; those still waiting, uncounted.
  QCoro::Task<QList<QPair<QString, QString>>> _retryPendingDistributions();
  QCoro::Task<> _notifyMerged(QString chatId, Json message);
  // Loads the bound user's memory on first use after a change of user.
  QCoro::Task<> _ensureMemoryLoaded();
  // Writes the memory when it changed; a failed write is tried at the next.
  QCoro::Task<> _saveMemory();
  static QString _isoUtc(const QDateTime& time);

  KorvoApi& _api;
  AuthSessionRepository& _auth;
  LocalChatsDatabase& _localDb;
  E2eeMessageCrypto& _crypto;
  Clock& _clock;

  // The digest of the last server ciphertext merged per message (a new one
  // means the message was edited or voted on and must be read again), and
  // the distributions to try again; kept across runs.
  MergeMemory _memory;
  std::optional<QString> _memoryUserId;
  bool _savingMemory = false;
  // Per pull running: the chats whose rows and members it stored from the
  // chat list it fetched (none of them is the vault), with the local store's
  // generation it stored them in (a pull of an account switched away from
  // may still be unwinding).
  QList<QPair<std::shared_ptr<const QSet<QString>>, quint64>> _rowsRefreshedInPulls;
  bool _rowRefreshedInPull(const QString& chatId) const;
  class RowsRefreshedInPull {
   public:
    RowsRefreshedInPull(RemoteCloudDatabase& engine, std::shared_ptr<const QSet<QString>> rows);
    ~RowsRefreshedInPull();
    RowsRefreshedInPull(const RowsRefreshedInPull&) = delete;
    RowsRefreshedInPull& operator=(const RowsRefreshedInPull&) = delete;

   private:
    RemoteCloudDatabase& _engine;
    std::weak_ptr<char> _lifetime;
    QPair<std::shared_ptr<const QSet<QString>>, quint64> _rows;
  };
};

}  // namespace lumex
