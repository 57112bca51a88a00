#pragma once
// What the parts of the sync engine share: the services it works through, the
// hooks into the chats repository, the notice of fetched messages, and the
// tokens that end its work when it goes or when the account it works for is
// left. Each part keeps the rest of its state itself.

#include <QObject>
#include <QString>
#include <QStringList>
#include <exception>
#include <utility>

#include "features/chats/domain/chat_sync_event.h"
#include "features/chats/sync/sync_engine_hooks.h"
#include "platform/clock.h"
#include "platform/lifetime.h"

namespace lumex {

class AuthSessionRepository;
class E2eeMessageCrypto;
class KorvoApi;
class LocalChatsDatabase;

// A step's hold on the engine: taken before its first wait and tested after
// each (`if (!alive) alive.throwStopped();`).
class SyncGuard {
 public:
  // False once the engine went or the account the step began under was left.
  explicit operator bool() const noexcept { return _engine.alive() && _account.alive(); }
  // Ends the step: RequestCancelledError when the engine went (the step may
  // be unwinding after it), AccountSwitchedError when the account was left.
  // No handler in the engine swallows either.
  [[noreturn]] void throwStopped() const;

 private:
  friend class SyncSharedState;
  SyncGuard(Lifetime::Guard engine, Lifetime::Guard account)
      : _engine(std::move(engine)), _account(std::move(account)) {}
  Lifetime::Guard _engine;
  Lifetime::Guard _account;
};

class SyncSharedState : public QObject {
  Q_OBJECT

 public:
  SyncSharedState(KorvoApi& api, AuthSessionRepository& auth, LocalChatsDatabase& localDb,
                  E2eeMessageCrypto& crypto, Clock& clock, SyncEngineHooks& hooks);

  // Noted at the start of every step that may wait.
  SyncGuard guard();
  // Ends every guard for good: the engine is going.
  void end();

  // Whether `error` is one of the two that stop all work here.
  static bool isStopping(const std::exception_ptr& error);
  // Called inside the catch of a step whose own failure is dropped: the two
  // errors that stop all work here are thrown on, any other is logged.
  static void dropUnlessStopping(const char* step);
  // Called inside the catch of a step that carries on after its failure:
  // logs it unless it is one of those two (the step's next test of its
  // guard ends it then).
  static void logUnlessStopping(const char* step);

  // Tells that these messages of the chat were fetched and stored; nothing
  // when there are none.
  void noteFetched(const QString& chatId, const QStringList& ids);

  KorvoApi& api;
  AuthSessionRepository& auth;
  LocalChatsDatabase& localDb;
  E2eeMessageCrypto& crypto;
  Clock& clock;
  SyncEngineHooks& hooks;

  // Ends when the engine goes.
  Lifetime lifetime;
  // The work of the account the local store is bound to: renewed when the
  // store ends it (an account switch begins, another user is bound, the
  // store is wiped), so work begun for the account left stops at its next
  // step and writes nothing into the next one's data.
  Lifetime accountWork;

 signals:
  // The engine passes it on as its own signal.
  void messagesFetched(const lumex::ChatMessageSyncEvent& event);

 private:
  // Renews `accountWork` once the store's generation of account work moved.
  void _followAccount();
  quint64 _generation = 0;
};

}  // namespace lumex
