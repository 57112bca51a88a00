#pragma once
// The sign-in and onboarding screens' services over the registry: every step
// of a new sign-in reaches the registry's own service, in the order the
// screen calls them, and going back to a saved account is the registry's
// account switch (its connection stopped, every per-user service rebound to
// that account, its start-up tasks and chat pull run again).

#include <functional>

#include "features/auth/widgets/sign_in_services.h"

namespace lumex {

class AppServices;

class RegistrySignIn : public SignInServices {
 public:
  // `onAccountChanged` runs after a sign-in entered the home shell and after
  // an account switch: the shell re-reads the account's name and look.
  RegistrySignIn(AppServices& services, std::function<void()> onAccountChanged = {});

  SignInService& signInService() override;
  Preferences& preferences() override;
  QCoro::Task<std::optional<QString>> readActiveUserId() override;
  void stopRealtime() override;
  QCoro::Task<> saveRemoteSession(RemoteSessionArgs session) override;
  void ensureCloudCallbacks() override;
  QCoro::Task<> deriveDatabaseKey(QString userId) override;
  QCoro::Task<> switchLocalDatabase(QString userId) override;
  QCoro::Task<> bindAccountRepository(QString userId) override;
  void rememberEmail(QString email) override;
  QCoro::Task<> prepareChatsForAccountSwitch(QString userId) override;
  QCoro::Task<> enterMainApp() override;
  void resetHeavyStartupSchedule() override;
  QCoro::Task<> ensureSettingsSync() override;
  QCoro::Task<> bindPushSettings(QString userId) override;
  QCoro::Task<> bindCallSettings(QString userId) override;
  QCoro::Task<> bindCallRecordings(QString userId) override;
  QCoro::Task<> bindScheduledMessages(QString userId) override;
  QCoro::Task<> saveNewProfile(QString displayName) override;
  QCoro::Task<> addProfilePhoto(QString path) override;
  QCoro::Task<> switchToAccount(QString userId) override;

 private:
  AppServices& _services;
  std::function<void()> _onAccountChanged;
  SignInService _signIn;
};

}  // namespace lumex
