#pragma once
// The sync engine between the server's chat API and the local message file.
// It takes the realtime events it owns as core/realtime decoded them, reaches
// the chats repository only through the hooks it inherits (SyncEngineHooks),
// which the repository sets before first use, and tells what it fetched with
// its signal `messagesFetched`, which the screens' sources follow.
//
// A facade over its parts, each keeping its own state; what they share lives
// in SyncSharedState:
//   SyncChatRows  chat rows and members from the server's chat lists
//   SyncMerge     merging pages and messages, the memory kept across runs
//   SyncPaging    one chat's pages: latest page, catch-up, session search, older
//   SyncPull      the full pull, the sync log and its catch-ups, realtime events
// The client-sync notice to the user's other devices is the facade's own.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

#include "base/json/json.h"
#include "core/realtime/realtime_event.h"
#include "features/chats/domain/chat_sync_event.h"
#include "features/chats/sync/sync_engine_hooks.h"
#include "features/chats/sync/sync_merge.h"
#include "features/chats/sync/sync_paging.h"
#include "features/chats/sync/sync_pull.h"
#include "features/chats/sync/sync_shared_state.h"
#include "platform/clock.h"

namespace lumex {

class SyncChatRows;

class RemoteCloudDatabase : public QObject, public SyncEngineHooks {
  Q_OBJECT

 public:
  RemoteCloudDatabase(KorvoApi& api, AuthSessionRepository& auth, LocalChatsDatabase& localDb,
                      E2eeMessageCrypto& crypto, Clock& clock = Clock::system());
  ~RemoteCloudDatabase();
  RemoteCloudDatabase(const RemoteCloudDatabase&) = delete;
  RemoteCloudDatabase& operator=(const RemoteCloudDatabase&) = delete;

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

  static constexpr int maxParallelChatFetches = SyncPull::maxParallelChatFetches;
  static constexpr int maxParallelNewChatFetches = SyncPull::maxParallelNewChatFetches;
  static constexpr int latestPageSize = SyncPaging::latestPageSize;
  static constexpr int sincePageSize = SyncPaging::sincePageSize;
  static constexpr qint64 emptyChatCompleteThroughMillis = SyncPaging::emptyChatCompleteThroughMillis;
  static constexpr int olderPageSize = SyncPaging::olderPageSize;
  static constexpr int maxSessionSearchPages = SyncPaging::maxSessionSearchPages;
  static constexpr int maxDistributionRetries = SyncMerge::maxDistributionRetries;
  static constexpr int maxCatchUpPages = SyncPaging::maxCatchUpPages;

  // The chat list, the purge of chats the server no longer lists, new chats'
  // messages and the sync log from the account's cursor. Nothing when signed
  // out. A failed chat list, purge, cursor read or log fetch reaches the caller.
  QCoro::Task<> syncChatsPull();
  // The ids the server returned for the chat, in its order; empty when signed
  // out, for an empty id, the vault, or a failed or empty fetch.
  QCoro::Task<QStringList> syncChatMessages(QString chatId);
  // Up to 50 server messages older than `before`, merged; their ids.
  QCoro::Task<QStringList> loadOlderChatMessages(QString chatId, QDateTime before);
  // The realtime events the engine owns. A message new or changed is
  // fetched by id in a chat held here, a chat new here is fetched whole (a
  // group changed may be one), and any other sync event does the same for
  // the chat it names; one that names no chat pulls everything when its
  // frame was of the kind "ciphertext" or "state".
  QCoro::Task<> handleRealtimeSync(realtime::NewMessage event);
  QCoro::Task<> handleRealtimeSync(realtime::MessageUpdated event);
  QCoro::Task<> handleRealtimeSync(realtime::GroupChanged event);
  QCoro::Task<> handleRealtimeSync(realtime::OtherSync event);
  static bool isVaultChatSummary(const Json& chat);

  // Key distributions waiting for another try (tests).
  qsizetype pendingDistributionCount() const { return _merge->pendingDistributionCount(); }
  // The name of the local store's companion file that keeps `MergeMemory`.
  static constexpr const char* memoryCompanion = SyncMerge::memoryCompanion;

  KorvoApi& api() { return _s->api; }
  AuthSessionRepository& auth() { return _s->auth; }
  LocalChatsDatabase& localDb() { return _s->localDb; }
  E2eeMessageCrypto& crypto() { return _s->crypto; }

 signals:
  // Messages of a chat that a sync fetched and stored, in the server's
  // order: a thread showing the chat reads them again.
  void messagesFetched(const lumex::ChatMessageSyncEvent& event);

 private:
  std::unique_ptr<SyncSharedState> _s;
  std::unique_ptr<SyncChatRows> _rows;
  std::unique_ptr<SyncMerge> _merge;
  std::unique_ptr<SyncPaging> _paging;
  std::unique_ptr<SyncPull> _pull;
};

}  // namespace lumex
