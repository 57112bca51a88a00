#include "features/chats/sync/remote_cloud_database.h"

#include "core/api/api_exception.h"
#include "core/api/korvo_api.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/local_chats_database.h"

namespace lumex {

RemoteCloudDatabase::RemoteCloudDatabase(KorvoApi& api, AuthSessionRepository& auth,
                                         LocalChatsDatabase& localDb, E2eeMessageCrypto& crypto, Clock& clock)
    : _api(api), _auth(auth), _localDb(localDb), _crypto(crypto), _clock(clock) {}

RemoteCloudDatabase::Work RemoteCloudDatabase::_work() const {
  return Work{_lifetime, _localDb.generation()};
}

void RemoteCloudDatabase::_stopIfGone(const Work& alive) const {
  if (alive.lifetime.expired()) throw RequestCancelledError();
  _localDb.checkGeneration(alive.generation);
}

void RemoteCloudDatabase::_rethrowIfStopping() {
  try {
    throw;
  } catch (const RequestCancelledError&) {
    throw;
  } catch (const AccountSwitchedError&) {
    throw;
  } catch (...) {
  }
}

bool RemoteCloudDatabase::_ended(const Work& alive) const {
  return alive.lifetime.expired() || !_localDb.isCurrent(alive.generation);
}

QString RemoteCloudDatabase::localIsoWithoutZone(qint64 epochMicros) {
  // Floor division keeps times before 1970 on the right second.
  qint64 millis = epochMicros / 1000;
  qint64 micros = epochMicros % 1000;
  if (micros < 0) {
    micros += 1000;
    millis -= 1;
  }
  const QDateTime local = QDateTime::fromMSecsSinceEpoch(millis).toLocalTime();
  QString text = local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
  return text;
}

Json RemoteCloudDatabase::clientSyncPayload() const {
  Json payload = Json::object();
  payload["event"] = "client_sync";
  payload["at"] = toJson(localIsoWithoutZone(_clock.nowMicros()));
  return payload;
}

QCoro::Task<> RemoteCloudDatabase::syncChatsPush() {
  const Work alive = _work();
  const bool signedIn = co_await _auth.isLoggedIn();
  _stopIfGone(alive);
  if (!signedIn) co_return;
  Json payload = clientSyncPayload();
  co_await _api.syncPush(std::move(payload));
}

}  // namespace lumex
