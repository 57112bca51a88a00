#include "features/chats/sync/sync_shared_state.h"

#include "core/api/api_exception.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/local_chats_database.h"
#include "platform/log.h"

namespace lumex {

void SyncGuard::throwStopped() const {
  if (!_engine) throw RequestCancelledError();
  throw AccountSwitchedError();
}

SyncSharedState::SyncSharedState(KorvoApi& api, AuthSessionRepository& auth, LocalChatsDatabase& localDb,
                                 E2eeMessageCrypto& crypto, Clock& clock, SyncEngineHooks& hooks)
    : api(api),
      auth(auth),
      localDb(localDb),
      crypto(crypto),
      clock(clock),
      hooks(hooks),
      _generation(localDb.generation()) {
  connect(&localDb, &LocalChatsDatabase::accountWorkEnded, this, [this] { _followAccount(); });
}

SyncGuard SyncSharedState::guard() {
  // Also here: a step started by another listener of the store's notice,
  // before this one heard it, belongs to the new account.
  _followAccount();
  // While a switch has not bound the next account yet, the store may hold
  // the one left while requests already carry the next one's sign-in: a step
  // begun now belongs to neither and ends before it asks anything.
  if (localDb.isBetweenAccounts()) return SyncGuard(lifetime.guard(), Lifetime::Guard());
  return SyncGuard(lifetime.guard(), accountWork.guard());
}

void SyncSharedState::end() {
  lifetime.end();
  accountWork.end();
}

void SyncSharedState::noteFetched(const QString& chatId, const QStringList& ids) {
  if (ids.isEmpty()) return;
  emit messagesFetched(ChatMessageSyncEvent{chatId, ids});
}

void SyncSharedState::_followAccount() {
  if (localDb.isCurrent(_generation)) return;
  _generation = localDb.generation();
  accountWork.renew();
}

bool SyncSharedState::isStopping(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const RequestCancelledError&) {
    return true;
  } catch (const AccountSwitchedError&) {
    return true;
  } catch (...) {
    // Whatever else the caller caught is no stop; the caller logs it or
    // passes it on.
    return false;
  }
}

void SyncSharedState::dropUnlessStopping(const char* step) {
  const std::exception_ptr error = std::current_exception();
  if (isStopping(error)) throw;
  logCaught(lumexChatsLog(), step, error);
}

void SyncSharedState::logUnlessStopping(const char* step) {
  const std::exception_ptr error = std::current_exception();
  if (!isStopping(error)) logCaught(lumexChatsLog(), step, error);
}

}  // namespace lumex
