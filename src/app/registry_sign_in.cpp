#include "app/registry_sign_in.h"

#include "app/app_log.h"
#include "app/app_services.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "features/calls/data/call_recording_controller.h"
#include "features/calls/data/call_settings_repository.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/data/scheduled_messages_service.h"
#include "features/chats/media/media_file_cache.h"
#include "features/notifications/push_settings_repository.h"
#include "features/settings/account_log.h"
#include "features/settings/data/account_repository.h"
#include "platform/log.h"

namespace lumex {

RegistrySignIn::RegistrySignIn(AppServices& services, std::function<void()> onAccountChanged)
    : _services(services),
      _onAccountChanged(std::move(onAccountChanged)),
      _signIn([&services]() -> KorvoApi& { return services.korvoApi(); }) {}

SignInService& RegistrySignIn::signInService() { return _signIn; }

Preferences& RegistrySignIn::preferences() { return _services.preferences(); }

QCoro::Task<std::optional<QString>> RegistrySignIn::readActiveUserId() {
  std::optional<QString> userId = co_await _services.authSessionRepository().readActiveUserId();
  co_return userId;
}

void RegistrySignIn::stopRealtime() {
  // The screen goes on at once; entering the home shell waits for the stop.
  fireAndForget(lumexAppLog(), "stop realtime for a new sign-in", _services.stopRealtime(false));
}

QCoro::Task<> RegistrySignIn::saveRemoteSession(RemoteSessionArgs session) {
  // The stored sign-in becomes the active account: nothing scheduled by the
  // previous one may go out until the new one is bound.
  _services.scheduledMessages().pause();
  co_await _services.authSessionRepository().saveRemoteSession(session);
}

void RegistrySignIn::ensureCloudCallbacks() { _services.ensureCloudCallbacks(); }

QCoro::Task<> RegistrySignIn::deriveDatabaseKey(QString userId) {
  co_await _services.chatCryptoService().deriveDatabaseKey(userId);
}

QCoro::Task<> RegistrySignIn::switchLocalDatabase(QString userId) {
  // The attachments the account active before decrypted go with its binding.
  _services.mediaFileCache().bindToUser(userId);
  co_await _services.localChatsDatabase().switchUser(userId);
}

QCoro::Task<> RegistrySignIn::bindAccountRepository(QString userId) {
  co_await _services.accountRepository().bindToUser(userId);
}

void RegistrySignIn::rememberEmail(QString email) {
  fireAndForget(lumexAccountLog(), "remember the sign-in e-mail",
                _services.accountRepository().rememberEmail(email));
}

QCoro::Task<> RegistrySignIn::prepareChatsForAccountSwitch(QString userId) {
  co_await _services.chatsRepository().prepareForAccountSwitch(userId);
}

QCoro::Task<> RegistrySignIn::enterMainApp() {
  co_await _services.enterMainApp();
  if (_onAccountChanged) _onAccountChanged();
}

void RegistrySignIn::resetHeavyStartupSchedule() {
  _services.resetHeavyStartupSchedule();
  // The reset ends a run the chat list may already have started on its first
  // frame (entering the home shell waits on the network, so that frame can come
  // first); the new account's run starts here then, and the chat list's own call
  // finds it under way.
  _services.scheduleHeavyStartupTasksOnce();
}

QCoro::Task<> RegistrySignIn::ensureSettingsSync() {
  _services.ensureSettingsSync();
  co_return;
}

QCoro::Task<> RegistrySignIn::bindPushSettings(QString userId) {
  _services.pushSettingsRepository().bindToUser(userId);
  co_return;
}

QCoro::Task<> RegistrySignIn::bindCallSettings(QString userId) {
  _services.callSettingsRepository().bindToUser(userId);
  co_return;
}

QCoro::Task<> RegistrySignIn::bindCallRecordings(QString userId) {
  co_await _services.callRecordingController().bindToUser(userId);
}

QCoro::Task<> RegistrySignIn::bindScheduledMessages(QString userId) {
  co_await _services.scheduledMessages().bindToUser(userId);
}

QCoro::Task<> RegistrySignIn::saveNewProfile(QString displayName) {
  // The account's own profile, not only the saved account's row: the shell
  // shows the account's name. Its warning text is not shown here.
  const QString keepAvatar;
  co_await _services.accountRepository().saveProfile(keepAvatar, displayName, PhoneVisibility::contactsOnly);
}

QCoro::Task<> RegistrySignIn::addProfilePhoto(QString path) {
  // A photo that cannot be used leaves the profile without one; the user can
  // add it again in the settings.
  co_await _services.accountRepository().addProfilePhoto(path);
}

QCoro::Task<> RegistrySignIn::switchToAccount(QString userId) {
  co_await _services.switchToAccount(userId);
  if (_onAccountChanged) _onAccountChanged();
}

}  // namespace lumex
