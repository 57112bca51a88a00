#pragma once
// The contact synchronisation: merges a phone book with the server's
// knowledge of who uses the app. This platform has no device phone book, so
// the book is the one the server keeps from the user's first device; without
// one, every stored contact is checked with the server one by one.
//
// The registry owns one instance for the whole process: the time of the last
// merge is shared by every account.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <functional>
#include <optional>

#include "core/api/korvo_api.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/settings/data/account_repository.h"
#include "platform/clock.h"

namespace lumex {

class PhoneBookContactSync {
 public:
  static constexpr qint64 throttleMillis = 10 * 60 * 1000;

  PhoneBookContactSync(AccountRepository& account, AuthSessionRepository& sessions, KorvoApi& korvoApi,
                       Clock& clock = Clock::system());

  // Copies the contacts' avatars onto the direct chats after a merge; set by
  // the registry once the chats repository exists.
  std::function<QCoro::Task<>()> syncDirectChatAvatarsFromContacts;

  // The number of contacts added or changed.
  QCoro::Task<int> sync(bool force = false);

  std::optional<qint64> lastMergeAtMillis() const { return _lastMergeAtMillis; }

  // Saves a contact typed in by hand: the ready error text, or none when
  // saved. While signed in, the saved numbers then reach the server at once,
  // so that someone who shows their number only to people who saved it can
  // find this user (and be found) without waiting for a refresh. That step
  // is best-effort: the contact stays saved when it fails.
  QCoro::Task<std::optional<QString>> addContact(QString name, QString phone);

 private:
  QCoro::Task<int> _syncFromServerContactBook();
  QCoro::Task<> _finishMerge();
  QCoro::Task<int> _checkEveryContact();

  AccountRepository& _account;
  AuthSessionRepository& _sessions;
  KorvoApi& _korvoApi;
  Clock& _clock;
  std::optional<qint64> _lastMergeAtMillis;
};

}  // namespace lumex
