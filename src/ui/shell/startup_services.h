#pragma once
// What the splash screen runs at start-up. The service registry implements
// it and puts it in the screens' context (ui/kit/screen_context.h).

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

namespace lumex {

class StartupServices {
 public:
  virtual ~StartupServices() = default;
  virtual QCoro::Task<std::optional<QString>> readActiveUserId() = 0;
  // Readies the local database key of that user ("default" when none).
  virtual QCoro::Task<> deriveDatabaseKey(QString userId) = 0;
  virtual QCoro::Task<bool> isLoggedIn() = 0;
  virtual QCoro::Task<> loadPushSettings() = 0;
  virtual QCoro::Task<> refreshNotificationPlatformSetup(bool requestPermission) = 0;
  // Binds every per-user service to the active account.
  virtual QCoro::Task<> activateSessionForStartup() = 0;
  // Loads the account settings kept under "local".
  virtual QCoro::Task<> loadPersistedPreferences() = 0;
  virtual QCoro::Task<QString> resolveInitialRoute(bool signedIn) = 0;
  // Starts the light start-up tasks; the caller does not wait.
  virtual void runLightStartupTasks() = 0;
  // The chat list has shown its first frame: the heavy start-up tasks start
  // unless they ran or run.
  virtual void onChatListFirstFrame() {}
};

}  // namespace lumex
