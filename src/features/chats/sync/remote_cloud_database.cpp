/*
 * Builds the sync parts over one shared state and forwards pulls, paging and realtime events to
 * them. Realtime events of different types are flattened into a kind, a chat id and a message id,
 * so the pull part handles them all through one entry. Only the client-sync notice is put together
 * and posted here.
 */
#include "features/chats/sync/remote_cloud_database.h"

#include <utility>

#include "core/api/korvo_api.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/sync/message_merge_rules.h"
#include "features/chats/sync/sync_chat_rows.h"

namespace lumex {

RemoteCloudDatabase::RemoteCloudDatabase(KorvoApi& api, AuthSessionRepository& auth,
                                         LocalChatsDatabase& localDb, E2eeMessageCrypto& crypto,
                                         Clock& clock) {
  // The order matters: each part takes references to those made before it. The members are
  // declared in this same order, so they are destroyed in reverse and the shared state goes last.
  _s = std::make_unique<SyncSharedState>(api, auth, localDb, crypto, clock, *this);
  _rows = std::make_unique<SyncChatRows>(*_s);
  _merge = std::make_unique<SyncMerge>(*_s);
  _paging = std::make_unique<SyncPaging>(*_s, *_rows, *_merge);
  _pull = std::make_unique<SyncPull>(*_s, *_rows, *_paging, *_merge);
  // Signal to signal: what the shared state reports is emitted again here.
  connect(_s.get(), &SyncSharedState::messagesFetched, this, &RemoteCloudDatabase::messagesFetched);
}

RemoteCloudDatabase::~RemoteCloudDatabase() {
  // Work still awaiting the server or the local file stops at its next step,
  // as cancelled, before the parts go.
  _s->end();
}

// ---- The client-sync notice ----

QString RemoteCloudDatabase::localIsoWithoutZone(qint64 epochMicros) {
  // Floor division keeps times before 1970 on the right second.
  qint64 millis = epochMicros / 1000;
  // The remainder takes the sign of the input: -1500 gives millis -1 and micros -500, which become
  // -2 and 500.
  qint64 micros = epochMicros % 1000;
  if (micros < 0) {
    micros += 1000;
    millis -= 1;
  }
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis).toLocalTime();
  QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  // Padded to three digits, so 5 microseconds after ".123" reads ".123005".
  if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
  return text;
}

Json RemoteCloudDatabase::clientSyncPayload() const {
  Json payload = Json::object();
  payload["event"] = "client_sync";
  payload["at"] = toJson(localIsoWithoutZone(_s->clock.nowMicros()));
  return payload;
}

QCoro::Task<> RemoteCloudDatabase::syncChatsPush() {
  const auto alive = _s->guard();
  const bool signedIn = co_await _s->auth.isLoggedIn();
  // The engine may have ended during the await, so this comes before `_s` is touched again.
  if (!alive) alive.throwStopped();
  if (!signedIn) co_return;
  Json payload = clientSyncPayload();
  co_await _s->api.syncPush(std::move(payload));
}

// ---- Pulling server state ----

QCoro::Task<> RemoteCloudDatabase::syncChatsPull() { return _pull->syncChatsPull(); }

QCoro::Task<QStringList> RemoteCloudDatabase::syncChatMessages(QString chatId) {
  return _paging->syncChatMessages(std::move(chatId));
}

QCoro::Task<QStringList> RemoteCloudDatabase::loadOlderChatMessages(QString chatId, QDateTime before) {
  return _paging->loadOlderChatMessages(std::move(chatId), std::move(before));
}

QCoro::Task<> RemoteCloudDatabase::handleRealtimeSync(realtime::NewMessage event) {
  // Not a coroutine: `event` ends when this returns, while the task may still be waiting, so its
  // strings are moved on.
  return _pull->handleRealtimeSync(std::move(event.kind), std::move(event.chatId),
                                   std::move(event.messageId));
}

QCoro::Task<> RemoteCloudDatabase::handleRealtimeSync(realtime::MessageUpdated event) {
  return _pull->handleRealtimeSync(std::move(event.kind), std::move(event.chatId),
                                   std::move(event.messageId));
}

QCoro::Task<> RemoteCloudDatabase::handleRealtimeSync(realtime::GroupChanged event) {
  return _pull->handleRealtimeSync(std::move(event.kind), std::move(event.chatId), QString());
}

QCoro::Task<> RemoteCloudDatabase::handleRealtimeSync(realtime::OtherSync event) {
  // An absent id becomes an empty string, the form that stands for "names none".
  return _pull->handleRealtimeSync(std::move(event.kind), event.chatId.value_or(QString()),
                                   event.messageId.value_or(QString()));
}

bool RemoteCloudDatabase::isVaultChatSummary(const Json& chat) {
  return MessageMergeRules::isVaultChat(chat);
}

}  // namespace lumex
