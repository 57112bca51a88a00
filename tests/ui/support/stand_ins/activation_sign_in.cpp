/*
 * Passes the sign-in screens' calls on to a session activation: its session store reads and saves
 * accounts, and the activation itself opens the signed-in session. Saving the remote session has
 * to come before entering the app, which works from a stored sign-in.
 */
#include "tests/ui/support/stand_ins/activation_sign_in.h"

#include "features/auth/data/auth_session_repository.h"
#include "platform/preferences.h"
#include "ui/shell/session_activation.h"

namespace lumex {

// The lambda refers to the caller's activation, not to the parameter, so it stays valid as long as
// the activation outlives this object.
ActivationSignIn::ActivationSignIn(SessionActivation& activation)
    : _activation(activation),
      _preferences(std::make_unique<InMemoryPreferences>()),
      _signIn([&activation]() -> KorvoApi& { return activation.korvoApi(); }) {}

// Defined here because the header only declares InMemoryPreferences, and deleting it needs the
// full type.
ActivationSignIn::~ActivationSignIn() = default;

SignInService& ActivationSignIn::signInService() { return _signIn; }

Preferences& ActivationSignIn::preferences() { return *_preferences; }

QCoro::Task<std::optional<QString>> ActivationSignIn::readActiveUserId() {
  std::optional<QString> id = co_await _activation.authSessions().readActiveUserId();
  co_return id;
}

QCoro::Task<> ActivationSignIn::saveRemoteSession(RemoteSessionArgs session) {
  co_await _activation.authSessions().saveRemoteSession(session);
}

QCoro::Task<> ActivationSignIn::enterMainApp() { co_await _activation.activateSignedInSession(); }

QCoro::Task<> ActivationSignIn::saveNewProfile(QString displayName) {
  co_await _activation.authSessions().updateDisplayName(displayName);
}

QCoro::Task<> ActivationSignIn::switchToAccount(QString userId) {
  // Makes the previous account active again; the registry's start-up binds
  // it like any active account.
  co_await _activation.authSessions().setActiveAccount(userId);
}

}  // namespace lumex
