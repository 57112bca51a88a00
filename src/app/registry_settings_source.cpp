/*
 * Carries out what the settings screens ask by forwarding to the repository or service that owns
 * the data, looked up through the registry at each call, so nothing is cached here. Stored values
 * are read synchronously; changes and server requests are coroutines. Some refreshes, and the
 * sign-out of this computer, log a std::exception and carry on, while the other requests let it
 * reach the caller. Where the active account may have changed, the _accountChanged callback is
 * run, if there is one, so that the shell can follow.
 */
#include "app/registry_settings_source.h"

#include <QScopeGuard>

#include "app/app_services.h"
#include "app/app_update_prompt.h"
#include "app/device_compromise_recovery_service.h"
#include "core/api/korvo_api.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/calls/data/call_recording_store.h"
#include "features/calls/data/call_settings_repository.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/notifications/push_settings_repository.h"
#include "features/settings/account_log.h"
#include "features/settings/data/account_repository.h"
#include "platform/log.h"

namespace lumex {

RegistrySettingsSource::RegistrySettingsSource(AppServices& services, std::function<void()> accountChanged)
    : _services(services), _accountChanged(std::move(accountChanged)) {}

QString RegistrySettingsSource::displayName() const { return _services.accountRepository().displayName(); }

QString RegistrySettingsSource::email() const { return _services.accountRepository().email(); }

QString RegistrySettingsSource::avatar() const {
  AccountRepository& account = _services.accountRepository();
  // A preview wins over the stored avatar for as long as it is set; an empty string means there is
  // none.
  const QString preview = account.avatarPreviewNotifier.value();
  return preview.isEmpty() ? account.avatar() : preview;
}

// ---- Settings page ----

AppThemePalette RegistrySettingsSource::palette() const {
  return _services.accountRepository().themePalette();
}

std::optional<QString> RegistrySettingsSource::chatBackgroundPath() const {
  return _services.accountRepository().chatBackgroundPath();
}

// The result is a copy gathered from three stores. setSwitch and setPreviewPolicy write to those
// same stores, so a page must ask again to see a change.
NotificationSettings RegistrySettingsSource::notificationSettings() const {
  PushSettingsRepository& push = _services.pushSettingsRepository();
  CallSettingsRepository& calls = _services.callSettingsRepository();
  NotificationSettings settings;
  settings.notifyMessages = push.notifyMessages();
  settings.notifyCalls = push.notifyCalls();
  settings.notifySounds = push.notifySounds();
  settings.plaintextAllowed = push.plaintextAllowed();
  // Leaves as a plain number; setPreviewPolicy converts it back and accepts 0 to 2.
  settings.previewPolicy = int(push.previewPolicy());
  settings.blockUnknownCallers = calls.blockUnknownCallers();
  settings.blockCallsNotInContacts = calls.blockCallsNotInContacts();
  settings.recordCalls = _services.callRecordingStore().enabled();
  return settings;
}

QString RegistrySettingsSource::appVersion() const { return AppUpdatePrompt::appVersion; }

// Awaits nothing itself; fetching the profile and settings from the server is the separate
// restoreFromServer.
QCoro::Task<> RegistrySettingsSource::loadSettings() {
  _services.ensureSettingsSync();
  _services.pushSettingsRepository().load();
  _services.callSettingsRepository().load();
  co_return;
}

QCoro::Task<> RegistrySettingsSource::restoreFromServer() {
  try {
    // Only exceptions derived from std::exception end in the handler below; anything else still
    // reaches the awaiting caller.
    co_await _services.restoreRemoteProfileAndSettings();
  } catch (const std::exception&) {
    // The page shows what is stored here.
    logCaught(lumexAccountLog(), "restore the profile and settings", std::current_exception());
  }
}

QCoro::Task<> RegistrySettingsSource::setSwitch(SettingsSwitch which, bool on) {
  PushSettingsRepository& push = _services.pushSettingsRepository();
  CallSettingsRepository& calls = _services.callSettingsRepository();
  // There is no default branch, so a compiler with switch warnings enabled can point out a new
  // SettingsSwitch value that has no case here.
  switch (which) {
    case SettingsSwitch::notifyMessages:
      co_await push.setNotifyMessages(on);
      break;
    case SettingsSwitch::notifyCalls:
      co_await push.setNotifyCalls(on);
      break;
    case SettingsSwitch::notifySounds:
      co_await push.setNotifySounds(on);
      break;
    case SettingsSwitch::plaintextAllowed:
      co_await push.setPlaintextAllowed(on);
      break;
    case SettingsSwitch::blockUnknownCallers:
      co_await calls.setBlockUnknownCallers(on);
      break;
    case SettingsSwitch::blockCallsNotInContacts:
      co_await calls.setBlockCallsNotInContacts(on);
      break;
    case SettingsSwitch::recordCalls:
      // The recording store is set synchronously, so unlike the other switches this one has
      // nothing to await.
      _services.callRecordingStore().setEnabled(on);
      break;
  }
}

QCoro::Task<> RegistrySettingsSource::setPreviewPolicy(int policy) {
  // Guards the cast below, which would turn a number into the enum without checking that it names
  // a policy. A 2 is passed on, while 3 or -1 returns with nothing stored and no error for the
  // caller.
  if (policy < 0 || policy > 2) co_return;
  co_await _services.pushSettingsRepository().setPreviewPolicy(PushPreviewPolicy(policy));
}

QCoro::Task<> RegistrySettingsSource::setPalette(AppThemePalette palette) {
  co_await _services.accountRepository().setThemePalette(palette);
}

// The optional text is the path of the background here, but a warning in
// ensureChatBackgroundUploaded. The types are the same, so callers must not treat the two results
// alike.
QCoro::Task<std::optional<QString>> RegistrySettingsSource::setChatBackgroundFromBytes(QByteArray bytes) {
  const std::optional<QString> path =
      co_await _services.accountRepository().setChatBackgroundFromBytes(bytes);
  co_return path;
}

QCoro::Task<std::optional<QString>> RegistrySettingsSource::ensureChatBackgroundUploaded() {
  const std::optional<QString> warning =
      co_await _services.accountRepository().ensureChatBackgroundUploaded();
  co_return warning;
}

QCoro::Task<> RegistrySettingsSource::clearChatBackground() {
  co_await _services.accountRepository().clearChatBackground();
}

QCoro::Task<std::optional<QString>> RegistrySettingsSource::deleteAccount() {
  // Realtime is stopped before the deletion and the wipe, so that it is not left running while the
  // chat database is closed.
  co_await _services.stopRealtime(false);
  const std::optional<QString> error = co_await _services.accountRepository().deleteAccount();
  // An error leaves the local database and the session in place. The wipe cannot be undone, so it
  // waits until the deletion has come back without one.
  if (error) co_return error;
  co_await _services.localChatsDatabase().wipeAndClose();
  co_await _services.authSessionRepository().clearSession();
  // Announced last, so a listener that looks up the account finds the session already cleared.
  if (_accountChanged) _accountChanged();
  co_return std::nullopt;
}

QList<DeviceSession> RegistrySettingsSource::devices() const {
  return _services.accountRepository().devices();
}

QCoro::Task<> RegistrySettingsSource::refreshDevices() {
  // A failed reload keeps the list; the page says nothing of it.
  const std::optional<QString> failure = co_await _services.accountRepository().refreshDevices();
  // The failure comes back as a text and not as an exception, so it is logged here without a try
  // block.
  if (failure) qCWarning(lumexAccountLog) << "refresh the device list failed:" << *failure;
}

QCoro::Task<std::optional<QString>> RegistrySettingsSource::renameDevice(QString deviceId, QString name) {
  const std::optional<QString> error = co_await _services.accountRepository().renameDevice(deviceId, name);
  co_return error;
}

// Only revokes the device and reports whether that worked; the clean-up is a call of its own,
// cleanupAfterRevokedDevice.
QCoro::Task<bool> RegistrySettingsSource::revokeDevice(QString deviceId) {
  const bool revoked = co_await _services.accountRepository().revokeDevice(deviceId);
  co_return revoked;
}

QCoro::Task<QStringList> RegistrySettingsSource::revokeAllOtherDevices() {
  const QStringList revoked = co_await _services.accountRepository().revokeAllOtherDevices();
  co_return revoked;
}

QCoro::Task<> RegistrySettingsSource::cleanupAfterRevokedDevice(QString deviceId) {
  co_await _services.cleanupAfterRevokedDevice(deviceId);
}

QCoro::Task<> RegistrySettingsSource::signOutHere() {
  const std::optional<QString> userId = co_await _services.authSessionRepository().readActiveUserId();
  // signOutAccount needs an id, so without an active user, or with an empty id, the sign-out is
  // skipped and only the notification below remains.
  if (userId && !userId->isEmpty()) {
    try {
      const bool remains = co_await _services.signOutAccount(*userId, false);
      // Whether other accounts remain changes nothing here, since the listener is told in either
      // case.
      Q_UNUSED(remains);
    } catch (const std::exception&) {
      // The device is revoked on the server: this computer is signed out either way.
      logCaught(lumexAccountLog(), "sign out after revoking this device", std::current_exception());
    }
  }
  // Reached after a sign-out, after a logged std::exception and when there was no active user, so
  // the shell is told in all three cases.
  if (_accountChanged) _accountChanged();
}

QCoro::Task<RecoveryCounts> RegistrySettingsSource::recoverAfterCompromise() {
  const DeviceCompromiseRecoveryResult result =
      co_await _services.deviceCompromiseRecoveryService().recover();
  // A failed recovery has thrown before this point, so the counts describe a run that went through
  // to its end. They are copied into the screens' own type, which keeps the recovery service out
  // of their interface.
  RecoveryCounts counts;
  counts.revokedDevices = result.revokedDevices;
  counts.clearedVerifications = result.clearedVerifications;
  co_return counts;
}

// ---- Profile ----

QString RegistrySettingsSource::avatarPreview() const {
  // The bare preview, empty when none is set; avatar() falls back to the stored picture instead.
  return _services.accountRepository().avatarPreviewNotifier.value();
}

QStringList RegistrySettingsSource::profilePhotoPaths() const {
  return _services.accountRepository().profilePhotoPaths();
}

bool RegistrySettingsSource::isActiveProfilePhoto(const QString& path) const {
  return _services.accountRepository().isActiveProfilePhoto(path);
}

PhoneVisibility RegistrySettingsSource::phoneVisibility() const {
  return _services.accountRepository().phoneVisibility();
}

QString RegistrySettingsSource::profilePhotosDir() const {
  return _services.accountRepository().profilePhotosDir();
}

QString RegistrySettingsSource::temporaryDir() const { return _services.directories().temporary; }

QCoro::Task<> RegistrySettingsSource::refreshFromServer() {
  try {
    // Taken before the request so that a change during the await can be noticed. If the revision
    // was 4 here and a save makes it 5 meanwhile, the comparison fails and the server's older
    // answer is dropped instead of overwriting the new name.
    const quint64 asked = _services.accountRepository().profileRevision();
    const Json me = co_await _services.korvoApi().fetchMe();
    // A name saved while the answer was on its way is newer than it.
    if (_services.accountRepository().profileRevision() == asked)
      co_await _services.accountRepository().applyFromServerUser(me);
  } catch (const std::exception&) {
    // The screen keeps the stored profile.
    logCaught(lumexAccountLog(), "refresh the profile", std::current_exception());
  }
}

QCoro::Task<std::optional<QString>> RegistrySettingsSource::saveProfile(QString avatar, QString name,
                                                                        PhoneVisibility visibility) {
  const std::optional<QString> warning =
      co_await _services.accountRepository().saveProfile(avatar, name, visibility);
  co_return warning;
}

QCoro::Task<> RegistrySettingsSource::syncDirectChatAvatars() {
  try {
    // Awaited inside the try block, because a coroutine's exception surfaces at the co_await and
    // would otherwise miss the handler.
    co_await _services.chatsRepository().syncDirectChatAvatarsFromContacts();
  } catch (const std::exception&) {
    // The chat list keeps its pictures until the next sync.
    logCaught(lumexAccountLog(), "sync direct chat pictures", std::current_exception());
  }
}

QCoro::Task<std::optional<QString>> RegistrySettingsSource::addProfilePhoto(QString path) {
  const std::optional<QString> warning = co_await _services.accountRepository().addProfilePhoto(path);
  co_return warning;
}

QCoro::Task<std::optional<QString>> RegistrySettingsSource::setAvatarFromPhoto(QString path) {
  const std::optional<QString> warning = co_await _services.accountRepository().setAvatarFromPhoto(path);
  co_return warning;
}

QCoro::Task<std::optional<QString>> RegistrySettingsSource::removeProfilePhoto(QString path) {
  const std::optional<QString> warning = co_await _services.accountRepository().removeProfilePhoto(path);
  co_return warning;
}

QCoro::Task<EmailChangeRequest> RegistrySettingsSource::requestEmailChange(QString email) {
  const EmailChangeRequest request = co_await _services.korvoApi().requestEmailChange(email);
  co_return request;
}

// The code comes before the address, and both are strings, so swapped arguments would still
// compile. The returned user is not stored here; applyServerUser writes it to the account.
QCoro::Task<Json> RegistrySettingsSource::confirmEmailChange(QString code, QString email) {
  const Json user = co_await _services.korvoApi().confirmEmailChange(code, email);
  co_return user;
}

QCoro::Task<> RegistrySettingsSource::applyServerUser(Json user) {
  co_await _services.accountRepository().applyFromServerUser(user);
}

QCoro::Task<> RegistrySettingsSource::rememberEmail(QString email) {
  co_await _services.accountRepository().rememberEmail(email);
}

// ---- Blocked contacts ----

QStringList RegistrySettingsSource::blockedPhones() const {
  return _services.accountRepository().blockedContactPhones().toList();
}

QList<ContactEntry> RegistrySettingsSource::contacts() const {
  return _services.accountRepository().contacts();
}

// Blocking and unblocking go through the registry, while blockedPhones reads the account
// repository directly.
QCoro::Task<> RegistrySettingsSource::blockContact(QString phone) { co_await _services.blockContact(phone); }

QCoro::Task<> RegistrySettingsSource::unblockContact(QString phone) {
  co_await _services.unblockContact(phone);
}

// ---- Saved accounts ----

QCoro::Task<QList<SavedAccount>> RegistrySettingsSource::listAccounts() {
  const QList<SavedAccount> accounts = co_await _services.authSessionRepository().listAccounts();
  co_return accounts;
}

QCoro::Task<std::optional<QString>> RegistrySettingsSource::readActiveUserId() {
  const std::optional<QString> userId = co_await _services.authSessionRepository().readActiveUserId();
  co_return userId;
}

QCoro::Task<> RegistrySettingsSource::switchToAccount(QString userId) {
  // Told whether the switch went through or not.
  const auto told = qScopeGuard([this] {
    // Runs when the coroutine body is left, by return or by exception, so a switch that failed
    // halfway does not leave the shell showing the previous name. The callback must not throw,
    // because it is called from the guard's destructor, and this object must still exist at that
    // moment.
    if (_accountChanged) _accountChanged();
  });
  co_await _services.switchToAccount(userId);
}

QCoro::Task<bool> RegistrySettingsSource::removeAccount(QString userId) {
  // The result is held until the callback has run, so the caller learns whether an account remains
  // only after the change was announced.
  const bool remains = co_await _services.signOutAccount(userId, true);
  if (_accountChanged) _accountChanged();
  co_return remains;
}

}  // namespace lumex
