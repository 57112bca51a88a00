#pragma once
// The registry's session life cycle: binding the per-user services to the
// active account, the light and heavy start-up tasks, account switches,
// sign-outs and the local wipe. It keeps the start-up marks and what a wipe
// must remember; the other parts are reached through the facade.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QString>
#include <QStringList>

#include "platform/lifetime.h"

namespace lumex {

class AppServices;
class AppServiceSet;

class AppSessionLifecycle {
 public:
  AppSessionLifecycle(AppServices& app, AppServiceSet& services, const Lifetime& lifetime);

  QCoro::Task<> activateSessionForStartup();
  static QString resolveInitialRoute(bool signedIn);
  QCoro::Task<> runLightStartupTasks();
  void scheduleHeavyStartupTasksOnce();
  QCoro::Task<> runHeavyStartupTasks();
  void resetHeavyStartupSchedule();
  QCoro::Task<> restoreRemoteProfileAndSettings();
  QCoro::Task<> onIdentityPreKeysResynced(QString userId);
  QCoro::Task<> switchToAccount(QString userId);
  QCoro::Task<bool> signOutAccount(QString userId, bool revokeOnServer);
  QCoro::Task<> signOutBecauseDeviceRevoked();
  QCoro::Task<> cleanupAfterRevokedDevice(QString deviceId);
  QCoro::Task<> clearLocalSensitiveData();
  QCoro::Task<> enterMainApp();
  QCoro::Task<> activateSignedInSession();
  QCoro::Task<> resumeAfterBackground();
  QCoro::Task<int> syncPhoneBookContacts(bool force);
  void ensureSettingsSync();
  // Registers this device's pre-keys when the server lacks them; every
  // failure is dropped.
  QCoro::Task<> ensureOwnPreKeysRegistered();
  // The chat ids whose keys the crypto wipe of `userId` removes.
  QCoro::Task<QStringList> chatIdsToWipe(QString userId);

  bool heavyStartupDone() const { return _heavyStartupDone; }
  bool heavyStartupRunning() const { return _heavyStartupRunning; }
  // The realtime socket connected while the start-up runs. Its own pull
  // covers only what the server logged before it read the log: when that
  // read has begun, what was sent before this socket listened is pulled
  // again once the start-up ends.
  void realtimeConnectedDuringStartup();

 private:
  QCoro::Task<> _bindToUser(QString userId, bool waitForChats = true);
  QCoro::Task<> _runHeavyStartup(quint64 generation);
  QCoro::Task<> _runDeferredStartupTail(quint64 generation);
  QCoro::Task<> _pullOwedByRealtime(quint64 generation);
  QCoro::Task<QStringList> _chatIdsOfOtherAccounts(QString userId);
  // Ends the work still running for the active account, before it changes.
  void _endAccountWork();
  bool _superseded(quint64 generation) const { return generation != _heavyGeneration; }

  AppServices& _app;
  AppServiceSet& _s;
  const Lifetime& _lifetime;

  bool _settingsSyncReady = false;
  bool _heavyStartupDone = false;
  bool _heavyStartupRunning = false;
  // The start-up's pull of the chats has begun, and a socket that connected
  // after that asks for another when the start-up ends.
  bool _startupPullBegun = false;
  bool _pullOwedAfterStartup = false;
  // Raised by every reset: a run of an older generation is superseded.
  quint64 _heavyGeneration = 0;
  bool _revokedSignOutRunning = false;
  // The chat ids of an account read before its local file is wiped, for the
  // chat-key wipe that follows it.
  QHash<QString, QStringList> _chatIdsBeforeWipe;
};

}  // namespace lumex
