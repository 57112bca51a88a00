// Binding the per-user services, the start-up tasks, account switching,
// sign-out and the local wipe.

#include "app/app_session_lifecycle.h"

#include <QScopeGuard>
#include <QSet>
#include <stdexcept>
#include <utility>

#include "app/app_log.h"
#include "app/app_service_set.h"
#include "app/app_services.h"
#include "app/registry_navigator.h"
#include "app/user_app_settings_sync.h"
#include "core/api/korvo_api.h"
#include "core/crypto/e2ee_session_store.h"
#include "core/crypto/e2ee_trusted_sign_keys_store.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/e2ee/prekey_registration_service.h"
#include "core/errors/state_error.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/calls/data/call_recording_controller.h"
#include "features/calls/data/call_settings_repository.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/data/scheduled_messages_service.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/sync/remote_cloud_database.h"
#include "features/notifications/incoming_message_notifier.h"
#include "features/notifications/push_notification_service.h"
#include "features/notifications/push_settings_repository.h"
#include "features/settings/data/account_repository.h"
#include "features/settings/data/phone_book_contact_sync.h"
#include "features/stories/statuses_repository.h"
#include "platform/log.h"

namespace lumex {

namespace {

bool presentText(const std::optional<QString>& text) { return text && !text->isEmpty(); }

// The ids of the chats in the bound user's local file.
QCoro::Task<QStringList> localChatIds(LocalChatsDatabase& localDb) {
  const QList<LocalChatRecord> chats = co_await localDb.listChats();
  QStringList ids;
  ids.reserve(chats.size());
  for (const LocalChatRecord& chat : chats) ids.append(chat.id);
  co_return ids;
}

// Forgets every cached attachment: the encrypted copies, the decrypted
// working copies, the registry of local paths and the cache key.
QCoro::Task<> clearMediaCache(MediaFileCache& cache) {
  try {
    co_await cache.clearAll();
  } catch (const std::runtime_error&) {
    throw StateError(QStringLiteral("media_cache_clear_failed"));
  }
}

}  // namespace

AppSessionLifecycle::AppSessionLifecycle(AppServices& app, AppServiceSet& services, const Lifetime& lifetime)
    : _app(app), _s(services), _lifetime(lifetime) {}

QString AppSessionLifecycle::resolveInitialRoute(bool signedIn) {
  return signedIn ? QStringLiteral("/chats") : QStringLiteral("/auth");
}

QCoro::Task<> AppSessionLifecycle::_bindToUser(QString userId, bool waitForChats) {
  // The decrypted attachments of the account bound before go first.
  _s.mediaFileCache().bindToUser(userId);
  _s.pushSettingsRepository().bindToUser(userId);
  _s.callSettingsRepository().bindToUser(userId);
  co_await _s.callRecordingController().bindToUser(userId);
  // The tick starts only once the chats are bound below: a pass at this step
  // would send through a repository still bound to the previous account.
  co_await _s.scheduledMessages().bindToUser(userId, false);
  co_await _s.localChatsDatabase().switchUser(userId);
  co_await _s.accountRepository().bindToUser(userId);
  if (waitForChats) {
    co_await _s.chatsRepository().prepareForAccountSwitch(userId);
  } else {
    // The repository rebinds its state before its first wait; only the read
    // of the local message file goes on while the chat list shows.
    fireAndForget(lumexAppLog(), "prepare chats for the account",
                  _s.chatsRepository().prepareForAccountSwitch(userId));
  }
  _s.scheduledMessages().startSending();
}

QCoro::Task<> AppSessionLifecycle::activateSessionForStartup() {
  AuthSessionRepository& sessions = _s.authSessionRepository();
  co_await sessions.migrateLegacySessionIfNeeded();
  const std::optional<QString> userId = co_await sessions.readActiveUserId();
  if (!presentText(userId)) co_return;
  const QString id = *userId;
  co_await _s.chatCryptoService().deriveDatabaseKey(id);
  ensureSettingsSync();
  // The chat list must not wait for the local message file.
  co_await _bindToUser(id, false);
}

QCoro::Task<> AppSessionLifecycle::runLightStartupTasks() {
  const auto alive = _lifetime.guard();
  const bool signedIn = co_await _s.authSessionRepository().isLoggedIn();
  if (!signedIn) co_return;
  if (!alive) co_return;
  _app.ensureCloudCallbacks();
  try {
    co_await _app.startRealtimeIfLoggedIn();
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "start realtime", std::current_exception());
  }
  if (!alive) co_return;
  try {
    co_await _app.syncCallkitAfterStartup();
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "process pending notices", std::current_exception());
  }
  if (!alive) co_return;
  fireAndForget(lumexAppLog(), "send due scheduled messages", _s.scheduledMessages().flushDue());
}

void AppSessionLifecycle::resetHeavyStartupSchedule() {
  _heavyStartupDone = false;
  _heavyStartupRunning = false;
  _startupPullBegun = false;
  _pullOwedAfterStartup = false;
  ++_heavyGeneration;
}

void AppSessionLifecycle::scheduleHeavyStartupTasksOnce() {
  if (_heavyStartupDone || _heavyStartupRunning) return;
  _heavyStartupRunning = true;
  fireAndForget(lumexAppLog(), "run heavy start-up", _runHeavyStartup(_heavyGeneration));
}

QCoro::Task<> AppSessionLifecycle::_runHeavyStartup(quint64 generation) {
  const auto alive = _lifetime.guard();
  bool completed = false;
  try {
    co_await runHeavyStartupTasks();
    completed = true;
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "run heavy start-up", std::current_exception());
  }
  // A run that a reset superseded leaves the marks to the run that replaced it.
  if (!alive || _superseded(generation)) co_return;
  if (completed) _heavyStartupDone = true;
  _heavyStartupRunning = false;
  _startupPullBegun = false;
  const bool owed = std::exchange(_pullOwedAfterStartup, false);
  if (completed && owed)
    fireAndForget(lumexAppLog(), "pull chats after the start-up", _pullOwedByRealtime(generation));
}

void AppSessionLifecycle::realtimeConnectedDuringStartup() {
  if (_heavyStartupRunning && _startupPullBegun) _pullOwedAfterStartup = true;
}

QCoro::Task<> AppSessionLifecycle::_pullOwedByRealtime(quint64 generation) {
  const auto alive = _lifetime.guard();
  try {
    co_await _s.cloudDatabase().syncChatsPull();
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "pull chats after the start-up", std::current_exception());
  }
  if (!alive || _superseded(generation)) co_return;
  emit _app.chatSynced(std::nullopt);
}

QCoro::Task<> AppSessionLifecycle::runHeavyStartupTasks() {
  const auto alive = _lifetime.guard();
  const quint64 generation = _heavyGeneration;
  auto stale = [&]() { return !alive || _superseded(generation); };

  const bool signedIn = co_await _s.authSessionRepository().isLoggedIn();
  if (!signedIn) co_return;
  if (stale()) co_return;
  _app.ensureCloudCallbacks();

  try {
    const quint64 asked = _s.accountRepository().profileRevision();
    const Json me = co_await _s.korvoApi().fetchMe();
    if (stale()) co_return;
    // A profile changed here while the answer was on its way is newer than it.
    if (_s.accountRepository().profileRevision() == asked) {
      co_await _s.accountRepository().applyFromServerUser(me);
      if (stale()) co_return;
    }
    ensureSettingsSync();
    co_await _s.userAppSettingsSync().pullFromServer();
    if (stale()) co_return;
    co_await _s.accountRepository().refreshDevices();
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "refresh the own profile", std::current_exception());
  }
  if (stale()) co_return;

  try {
    co_await _s.chatsRepository().refreshUserIdCache();
    if (stale()) co_return;
    co_await _s.chatsRepository().loadChatMetadata();
    if (stale()) co_return;
    const std::optional<QString> userId = co_await _s.authSessionRepository().readActiveUserId();
    const std::optional<QString> deviceId = co_await _s.authSessionRepository().readDeviceId();
    if (stale()) co_return;
    if (userId && deviceId) co_await ensureOwnPreKeysRegistered();
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "load chat metadata and own pre-keys", std::current_exception());
  }
  if (stale()) co_return;

  try {
    // A socket connecting from here on missed what is logged before this
    // pull reads the log and after it does (see realtimeConnectedDuringStartup).
    _startupPullBegun = true;
    co_await _s.cloudDatabase().syncChatsPull();
    if (stale()) co_return;
    _s.chatsRepository().metadata().save();
    emit _app.chatSynced(std::nullopt);
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "pull chats", std::current_exception());
  }
  if (stale()) co_return;

  fireAndForget(lumexAppLog(), "run the start-up tail", _runDeferredStartupTail(generation));
  fireAndForget(lumexAppLog(), "backfill the search index",
                _s.chatsRepository().backfillSearchIndexDeferred());
}

QCoro::Task<> AppSessionLifecycle::_runDeferredStartupTail(quint64 generation) {
  const auto alive = _lifetime.guard();
  auto stale = [&]() { return !alive || _superseded(generation); };
  try {
    co_await syncPhoneBookContacts(false);
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "sync the phone book", std::current_exception());
  }
  if (stale()) co_return;
  try {
    const std::optional<QString> userId = co_await _s.authSessionRepository().readActiveUserId();
    if (stale()) co_return;
    if (presentText(userId)) {
      co_await _s.statusesRepository().syncFromServer(*userId);
      if (stale()) co_return;
      emit _app.storiesChanged();
    }
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "sync stories", std::current_exception());
  }
  if (stale()) co_return;
  _s.chatsRepository().metadata().save();
  emit _app.chatSynced(std::nullopt);
}

QCoro::Task<int> AppSessionLifecycle::syncPhoneBookContacts(bool force) {
  const int merged = co_await _s.phoneBookContactSync().sync(force);
  co_return merged;
}

QCoro::Task<> AppSessionLifecycle::ensureOwnPreKeysRegistered() {
  try {
    const auto alive = _lifetime.guard();
    const std::optional<QString> userId = co_await _s.authSessionRepository().readActiveUserId();
    const std::optional<QString> deviceId = co_await _s.authSessionRepository().readDeviceId();
    if (!alive || !presentText(userId) || !presentText(deviceId)) co_return;
    const QString user = *userId;
    const bool resynced = co_await _s.preKeyRegistrationService().ensureRegistered(*deviceId, user);
    if (resynced && alive) co_await onIdentityPreKeysResynced(user);
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "check own pre-keys", std::current_exception());
  }
}

QCoro::Task<> AppSessionLifecycle::restoreRemoteProfileAndSettings() {
  const auto alive = _lifetime.guard();
  const bool signedIn = co_await _s.authSessionRepository().isLoggedIn();
  if (!signedIn) co_return;
  if (!alive) co_return;
  ensureSettingsSync();
  try {
    const quint64 asked = _s.accountRepository().profileRevision();
    const Json me = co_await _s.korvoApi().fetchMe();
    if (!alive) co_return;
    // A profile changed here while the answer was on its way is newer than it.
    if (_s.accountRepository().profileRevision() == asked)
      co_await _s.accountRepository().applyFromServerUser(me);
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "restore the own profile", std::current_exception());
  }
  if (!alive) co_return;
  try {
    co_await _s.userAppSettingsSync().pullFromServer();
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "pull app settings", std::current_exception());
  }
  if (!alive) co_return;
  try {
    co_await _s.accountRepository().refreshDevices();
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "refresh the device list", std::current_exception());
  }
}

QCoro::Task<> AppSessionLifecycle::onIdentityPreKeysResynced(QString userId) {
  if (userId.isEmpty()) co_return;
  const auto alive = _lifetime.guard();
  try {
    co_await _s.chatsRepository().repairInboundDecryption();
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "repair inbound decryption", std::current_exception());
  }
  if (!alive) co_return;
  _s.chatCryptoService().sessionStore().clearAllForUser(userId);
  _s.korvoApi().invalidateCryptoCache();
}

void AppSessionLifecycle::_endAccountWork() {
  // A pull, merge, send or action of the account left stops at its next
  // step instead of writing into the next account's data; the chat on
  // screen was that account's.
  _s.localChatsDatabase().leaveAccount();
  _app.setForegroundChat(std::nullopt);
}

QCoro::Task<> AppSessionLifecycle::switchToAccount(QString userId) {
  const auto alive = _lifetime.guard();
  const std::optional<QString> before = co_await _s.authSessionRepository().readActiveUserId();
  if (!alive) co_return;
  // Nothing of the old account may go out once the active account changed.
  _s.scheduledMessages().pause();
  _endAccountWork();
  co_await _app.stopRealtime(false);
  if (!alive) co_return;
  resetHeavyStartupSchedule();
  std::exception_ptr failure;
  try {
    co_await _s.authSessionRepository().setActiveAccount(userId);
    if (!alive) co_return;
    ensureSettingsSync();
    co_await _bindToUser(userId);
  } catch (const std::exception&) {
    logCaught(lumexAppLog(), "switch account", std::current_exception());
    failure = std::current_exception();
  }
  if (!alive) co_return;
  if (failure && presentText(before) && *before != userId) {
    // A switch that failed half-way goes back to the account active before,
    // bound whole and running again, rather than leave a mix of both.
    try {
      co_await _s.authSessionRepository().setActiveAccount(*before);
      if (!alive) co_return;
      co_await _bindToUser(*before);
    } catch (const std::exception&) {
      logCaught(lumexAppLog(), "go back to the account active before", std::current_exception());
      // Nothing better to go back to: the next start binds the stored active account.
    }
    if (!alive) co_return;
  }
  fireAndForget(lumexAppLog(), "run light start-up", runLightStartupTasks());
  scheduleHeavyStartupTasksOnce();
  if (failure) throw StateError(QStringLiteral("Не удалось переключить аккаунт"));
}

QCoro::Task<bool> AppSessionLifecycle::signOutAccount(QString userId, bool revokeOnServer) {
  const auto alive = _lifetime.guard();
  AuthSessionRepository& sessions = _s.authSessionRepository();
  const std::optional<QString> activeBefore = co_await sessions.readActiveUserId();
  const bool wasActive = activeBefore && *activeBefore == userId;

  if (wasActive) {
    _s.scheduledMessages().pause();
    try {
      co_await _s.chatsRepository().persistDecryptedMessagesLocally();
    } catch (const std::exception&) {
      logCaught(lumexAppLog(), "keep decrypted messages on sign-out", std::current_exception());
    }
    if (!alive) co_return false;
    _endAccountWork();
    co_await _app.stopRealtime(true);
    if (!alive) co_return false;
  }

  if (revokeOnServer) {
    const std::optional<QString> token = co_await sessions.readAccessTokenForUser(userId);
    if (presentText(token)) {
      try {
        if (wasActive) co_await _s.pushNotificationService().clearRegisteredToken();
        // The request carries the signed-out account's own token, whichever
        // account is active.
        co_await _s.korvoApi().logout(*token);
      } catch (const std::exception&) {
        logCaught(lumexAppLog(), "sign out on the server", std::current_exception());
      }
    }
    if (!alive) co_return false;
  }

  co_await sessions.removeAccount(userId);
  if (!alive) co_return false;
  // Nothing the account decrypted stays readable on this computer.
  _s.mediaFileCache().forgetUser(userId);
  resetHeavyStartupSchedule();
  const bool signedIn = co_await sessions.isLoggedIn();
  if (!alive) co_return false;
  if (!signedIn) {
    // Signed out of the last account: its items stay stored for its next
    // sign-in, and nothing is sent meanwhile.
    co_await _s.scheduledMessages().bindToUser(QString());
    co_return false;
  }
  const std::optional<QString> nowActive = co_await sessions.readActiveUserId();
  if (!alive) co_return false;
  if (nowActive) co_await switchToAccount(*nowActive);
  co_return true;
}

QCoro::Task<> AppSessionLifecycle::signOutBecauseDeviceRevoked() {
  if (_revokedSignOutRunning) co_return;
  _revokedSignOutRunning = true;
  const auto alive = _lifetime.guard();
  // The mark clears however the sign-out ends, a failure included, while
  // this object is there.
  const auto done = qScopeGuard([this, alive] {
    if (alive) _revokedSignOutRunning = false;
  });
  const std::optional<QString> userId = co_await _s.authSessionRepository().readActiveUserId();
  if (!alive) co_return;
  if (!presentText(userId)) co_return;
  const bool remains = co_await signOutAccount(*userId, false);
  if (!alive) co_return;
  if (_s.navigator().hasNavigator()) {
    _s.navigator().replaceAll(resolveInitialRoute(remains));
    // Over the screen it lands on, the user learns why: the dialog is not
    // awaited, so the sign-out ends without waiting for its answer.
    fireAndForget(
        lumexAppLog(), "tell why the device was signed out",
        _s.navigator().showInfoDialog(AppServices::revokedSignOutTitle, AppServices::revokedSignOutText,
                                      QStringLiteral("Понятно"), nullptr));
  }
}

QCoro::Task<> AppSessionLifecycle::cleanupAfterRevokedDevice(QString deviceId) {
  if (deviceId.isEmpty()) co_return;
  const auto alive = _lifetime.guard();
  const std::optional<QString> userId = co_await _s.authSessionRepository().readActiveUserId();
  if (!alive || !presentText(userId)) co_return;
  E2eeMessageCrypto& crypto = _s.chatCryptoService();
  crypto.sessionStore().clearSessionsForPeerDevice(deviceId, *userId);
  crypto.trustedSignKeys().clearForPeerDevice(deviceId, *userId);
}

QCoro::Task<QStringList> AppSessionLifecycle::_chatIdsOfOtherAccounts(QString userId) {
  QStringList ids;
  const QList<SavedAccount> accounts = co_await _s.authSessionRepository().listAccounts();
  for (const SavedAccount& account : accounts) {
    if (account.userId == userId || account.userId.isEmpty()) continue;
    // Another account's file is opened on its own, under its own key, and
    // only listed.
    E2eeMessageCrypto& crypto = _s.chatCryptoService();
    LocalChatsDatabase::PassphraseProvider passphrase = [&crypto](QString owner) {
      return crypto.deriveDatabasePassphrase(std::move(owner));
    };
    LocalChatsDatabase other(std::move(passphrase), _s.environment().directories.support,
                             *_s.environment().clock);
    co_await other.switchUser(account.userId);
    const QList<LocalChatRecord> chats = co_await other.listChats();
    for (const LocalChatRecord& chat : chats) ids.append(chat.id);
  }
  co_return ids;
}

QCoro::Task<QStringList> AppSessionLifecycle::chatIdsToWipe(QString userId) {
  const QStringList ids = _chatIdsBeforeWipe.value(userId);
  // A chat of this computer's other accounts keeps its key: keys are not
  // scoped by user, and its copies there would become unreadable.
  const QStringList shared = co_await _chatIdsOfOtherAccounts(userId);
  const QSet<QString> keep(shared.cbegin(), shared.cend());
  QStringList doomed;
  for (const QString& id : ids)
    if (!keep.contains(id)) doomed.append(id);
  // Kept until the listing worked, so a retried wipe still knows the chats.
  _chatIdsBeforeWipe.remove(userId);
  co_return doomed;
}

QCoro::Task<> AppSessionLifecycle::clearLocalSensitiveData() {
  const auto alive = _lifetime.guard();
  const std::optional<QString> userId = co_await _s.authSessionRepository().readActiveUserId();
  if (!alive) co_return;
  // The chat ids come from the file before it is wiped; the key wipe after
  // it has no other source for them.
  if (presentText(userId)) _chatIdsBeforeWipe.insert(*userId, co_await localChatIds(_s.localChatsDatabase()));
  if (!alive) co_return;
  co_await _s.chatsRepository().clearLocalSensitiveData();
  if (!alive) co_return;
  co_await clearMediaCache(_s.mediaFileCache());
  if (!alive) co_return;
  if (presentText(userId)) co_await _s.chatCryptoService().clearLocalCryptoMaterial(*userId);
}

QCoro::Task<> AppSessionLifecycle::enterMainApp() {
  const auto alive = _lifetime.guard();
  _s.navigator().replaceAll(QStringLiteral("/chats"));
  // A connection still open for the account active before this sign-in
  // must not stay.
  co_await _app.stopRealtime(false);
  if (!alive) co_return;
  fireAndForget(lumexAppLog(), "run light start-up", runLightStartupTasks());
  fireAndForget(lumexAppLog(), "open a pending chat", _s.pushNotificationService().processPendingChatOpen());
  fireAndForget(lumexAppLog(), "show a pending new-device notice",
                _s.pushNotificationService().processPendingDeviceLogin());
  fireAndForget(lumexAppLog(), "show a pending login code",
                _s.pushNotificationService().processPendingLoginCode());
}

QCoro::Task<> AppSessionLifecycle::activateSignedInSession() {
  const auto alive = _lifetime.guard();
  const std::optional<QString> userId = co_await _s.authSessionRepository().readActiveUserId();
  if (!alive || !presentText(userId)) co_return;
  const QString id = *userId;
  _s.scheduledMessages().pause();
  // Whatever ran for the account active before this sign-in ends here.
  _endAccountWork();
  _s.mediaFileCache().bindToUser(id);
  co_await _s.chatCryptoService().deriveDatabaseKey(id);
  co_await _s.localChatsDatabase().switchUser(id);
  co_await _s.accountRepository().bindToUser(id);
  co_await _s.chatsRepository().prepareForAccountSwitch(id);
  if (!alive) co_return;
  _app.ensureCloudCallbacks();
  co_await enterMainApp();
  if (!alive) co_return;
  resetHeavyStartupSchedule();
  ensureSettingsSync();
  _s.pushSettingsRepository().bindToUser(id);
  _s.callSettingsRepository().bindToUser(id);
  co_await _s.callRecordingController().bindToUser(id);
  co_await _s.scheduledMessages().bindToUser(id);
}

QCoro::Task<> AppSessionLifecycle::resumeAfterBackground() {
  const auto alive = _lifetime.guard();
  co_await _app.startRealtimeIfLoggedIn(false);
  if (!alive) co_return;
  co_await _s.pushNotificationService().restorePendingIncomingCallUi();
  co_await _s.pushNotificationService().processPendingNotificationActions();
  co_await _s.pushNotificationService().processPendingChatOpen();
  co_await _s.pushNotificationService().processPendingDeviceLogin();
  co_await _s.pushNotificationService().processPendingLoginCode();
  if (!alive) co_return;
  fireAndForget(lumexAppLog(), "send due scheduled messages", _s.scheduledMessages().flushDue());
}

void AppSessionLifecycle::ensureSettingsSync() {
  if (_settingsSyncReady) return;
  UserAppSettingsSync& sync = _s.userAppSettingsSync();
  auto push = [&sync]() { return sync.pushToServer(); };
  _s.accountRepository().onAppSettingsChanged = push;
  _s.pushSettingsRepository().onAppSettingsChanged = push;
  _s.callSettingsRepository().onAppSettingsChanged = push;
  // The platform refresh of notifications has nothing to do here.
  _s.pushSettingsRepository().refreshNotificationPlatformSetup = []() -> QCoro::Task<> { co_return; };
  _settingsSyncReady = true;
}

}  // namespace lumex
