#pragma once
// What the sign-in and onboarding screens need of the app's services:
// signing in over the server, the session store and the per-user services a
// new sign-in binds. The service registry implements it; tests give their own.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "features/auth/data/auth_session_repository.h"
#include "features/auth/data/sign_in_service.h"

namespace lumex {

class Preferences;

class SignInServices {
 public:
  virtual ~SignInServices() = default;

  virtual SignInService& signInService() = 0;
  // Device-wide preferences (not scoped to an account).
  virtual Preferences& preferences() = 0;
  virtual QCoro::Task<std::optional<QString>> readActiveUserId() = 0;

  // A new sign-in, in the order the screen calls them.
  virtual void stopRealtime() = 0;
  virtual QCoro::Task<> saveRemoteSession(RemoteSessionArgs session) = 0;
  virtual void ensureCloudCallbacks() = 0;
  virtual QCoro::Task<> deriveDatabaseKey(QString userId) = 0;
  virtual QCoro::Task<> switchLocalDatabase(QString userId) = 0;
  virtual QCoro::Task<> bindAccountRepository(QString userId) = 0;
  virtual void rememberEmail(QString email) = 0;
  virtual QCoro::Task<> prepareChatsForAccountSwitch(QString userId) = 0;
  // Replaces the navigation with "/chats" and runs the light start-up tasks.
  virtual QCoro::Task<> enterMainApp() = 0;

  // Bound after the home shell is shown.
  virtual void resetHeavyStartupSchedule() = 0;
  virtual QCoro::Task<> ensureSettingsSync() = 0;
  virtual QCoro::Task<> bindPushSettings(QString userId) = 0;
  virtual QCoro::Task<> bindCallSettings(QString userId) = 0;
  virtual QCoro::Task<> bindCallRecordings(QString userId) = 0;
  virtual QCoro::Task<> bindScheduledMessages(QString userId) = 0;

  // A new account's profile.
  virtual QCoro::Task<> saveNewProfile(QString displayName) = 0;
  virtual QCoro::Task<> addProfilePhoto(QString path) = 0;

  // Makes a saved account active again and binds everything to it, as an
  // account switch does.
  virtual QCoro::Task<> switchToAccount(QString userId) = 0;
};

}  // namespace lumex
