#pragma once
// What the sign-in screen needs of the service registry: the endpoints and
// the session store it signs in with, and the one call that turns a stored
// sign-in into a running session. The service registry implements it.

#include <qcoro/qcorotask.h>

namespace lumex {

class AuthSessionRepository;
class KorvoApi;

class SessionActivation {
 public:
  virtual ~SessionActivation() = default;

  virtual KorvoApi& korvoApi() = 0;
  virtual AuthSessionRepository& authSessions() = 0;

  // Called once `AuthSessionRepository::saveRemoteSession` has stored the new
  // sign-in, which made it the active account (also when it adds an account
  // while another is signed in). Derives the account's database key, binds
  // the local message file, the account and the chats repository, replaces
  // the whole navigation by "/chats", stops a realtime connection still open
  // for the previous account and starts the light start-up tasks; then
  // clears the heavy start-up marks and binds the notification, call,
  // recording and scheduled-message settings. A failing bind reaches the
  // caller; the stored session stays.
  virtual QCoro::Task<> activateSignedInSession() = 0;
};

}  // namespace lumex
