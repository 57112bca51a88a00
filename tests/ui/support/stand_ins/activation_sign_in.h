#pragma once
// The sign-in screens' services over a session activation (the stand-ins'):
// the activation binds a stored sign-in in one call (its own order), so the
// single binding steps are folded into entering the home shell.

#include <memory>

#include "features/auth/widgets/sign_in_services.h"

namespace lumex {

class InMemoryPreferences;
class SessionActivation;

class ActivationSignIn : public SignInServices {
 public:
  explicit ActivationSignIn(SessionActivation& activation);
  ~ActivationSignIn() override;

  SignInService& signInService() override;
  Preferences& preferences() override;
  QCoro::Task<std::optional<QString>> readActiveUserId() override;
  // The activation stops the previous account's connection itself.
  void stopRealtime() override {}
  QCoro::Task<> saveRemoteSession(RemoteSessionArgs session) override;
  void ensureCloudCallbacks() override {}
  QCoro::Task<> deriveDatabaseKey(QString) override { co_return; }
  QCoro::Task<> switchLocalDatabase(QString) override { co_return; }
  QCoro::Task<> bindAccountRepository(QString) override { co_return; }
  void rememberEmail(QString) override {}
  QCoro::Task<> prepareChatsForAccountSwitch(QString) override { co_return; }
  // Binds the account, opens "/chats" and runs the light start-up tasks.
  QCoro::Task<> enterMainApp() override;
  void resetHeavyStartupSchedule() override {}
  QCoro::Task<> ensureSettingsSync() override { co_return; }
  QCoro::Task<> bindPushSettings(QString) override { co_return; }
  QCoro::Task<> bindCallSettings(QString) override { co_return; }
  QCoro::Task<> bindCallRecordings(QString) override { co_return; }
  QCoro::Task<> bindScheduledMessages(QString) override { co_return; }
  QCoro::Task<> saveNewProfile(QString displayName) override;
  QCoro::Task<> addProfilePhoto(QString) override { co_return; }
  QCoro::Task<> switchToAccount(QString userId) override;

 private:
  SessionActivation& _activation;
  // The onboarding flags are read nowhere; they live for the run.
  std::unique_ptr<InMemoryPreferences> _preferences;
  SignInService _signIn;
};

}  // namespace lumex
