/*
 * Acts as the single entry point to the app's services and sends almost every call on to one of
 * four parts: the service set, the session life cycle, the realtime routing and the platform
 * hooks. The service set is built first, because the other three hold references to it, and the
 * parts get a reference to this object as well, so work begun in one part can come back through
 * here to another. Most coroutine methods hand back the part's own task. Blocking, unblocking and
 * the foreground chat are put together here from several services, and the destructor fixes the
 * order in which things stop.
 */
#include "app/app_services.h"

#include "app/app_platform_hooks.h"
#include "app/app_realtime_routing.h"
#include "app/app_service_set.h"
#include "app/app_session_lifecycle.h"
#include "app/app_update_prompt.h"
#include "app/device_compromise_recovery_service.h"
#include "app/registry_navigator.h"
#include "app/user_app_settings_sync.h"
#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "core/crypto/device_identity_service.h"
#include "core/e2ee/contact_verification_service.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/e2ee/prekey_registration_service.h"
#include "core/e2ee/sender_key_group_path.h"
#include "core/e2ee/verified_contacts_store.h"
#include "core/realtime/realtime_client.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/calls/data/call_recording_controller.h"
#include "features/calls/data/call_recording_store.h"
#include "features/calls/data/call_settings_repository.h"
#include "features/calls/data/calls_history_repository.h"
#include "features/calls/data/calls_service.h"
#include "features/calls/webrtc/microphone_call_recorder.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/data/scheduled_messages_service.h"
#include "features/chats/data/scheduled_messages_store.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "features/chats/sync/remote_cloud_database.h"
#include "features/notifications/incoming_message_notifier.h"
#include "features/notifications/push_notification_service.h"
#include "features/notifications/push_settings_repository.h"
#include "features/settings/data/account_repository.h"
#include "features/settings/data/phone_book_contact_sync.h"
#include "features/stories/statuses_repository.h"
#include "platform/clock.h"
#include "platform/desktop_notifications.h"
#include "platform/preferences.h"
#include "platform/secure_storage.h"

namespace lumex {

// The parts are made in order of dependence: the service set, the session part that refers to it,
// the routing that refers to both, and the hooks. The callbacks capture this and follow _hooks and
// _session when they are called. Those pointers are still null while the service set is being
// built, so its constructor may store the callbacks but must not run them.
AppServices::AppServices(AppServicesEnvironment environment, RegistryNavigator& navigator, QObject* parent)
    : QObject(parent) {
  // The parts call one another only once they all exist: every callback
  // below runs after the constructor.
  AppServiceCallbacks callbacks;
  // _hooks is set by the last statement of this constructor, which makes this the callback that
  // becomes usable latest. Capturing the part itself here would capture a null pointer.
  callbacks.callsServiceHooks = [this]() { return _hooks->callsServiceHooks(); };
  // Goes straight to the session part, as the registry has no public method for it. The two
  // clean-up callbacks below go through the registry's own methods, which end in the same part.
  callbacks.chatIdsToWipe = [this](QString userId) { return _session->chatIdsToWipe(std::move(userId)); };
  callbacks.cleanupAfterRevokedDevice = [this](QString deviceId) {
    return cleanupAfterRevokedDevice(std::move(deviceId));
  };
  callbacks.clearLocalSensitiveData = [this]() { return clearLocalSensitiveData(); };
  // Turns a plain callback into a Qt signal, so screens can connect to the registry without
  // knowing which service holds the stories.
  callbacks.storiesStoreChanged = [this]() { emit storiesStoreChanged(); };
  // The environment and the callbacks are moved away here and must not be read afterwards in this
  // constructor. Later reads of the environment go through _services->environment().
  _services = std::make_unique<AppServiceSet>(std::move(environment), navigator, std::move(callbacks));
  _session = std::make_unique<AppSessionLifecycle>(*this, *_services, _lifetime);
  // Needs *_session as well as *_services, so it cannot be moved above the line that makes the
  // session part.
  _realtimeRouting = std::make_unique<AppRealtimeRouting>(*this, *_services, *_session, _lifetime);
  _hooks = std::make_unique<AppPlatformHooks>(*this, *_services, _lifetime);
}

// The body runs while all four parts still exist. Ending the lifetime comes first, so that code
// woken by the later steps already finds its guard false. The API client is asked for as a pointer
// that may be null, and a registry without one has no requests to cancel. After the body the
// members go in reverse order of declaration: services, hooks, routing, session part and, last of
// all, the lifetime whose guards they took.
AppServices::~AppServices() {
  _lifetime.end();
  _realtimeRouting->stopListening();
  // The hook reaches this registry; a later answer must not.
  ApiClient::onDeviceRevoked = nullptr;
  // Background work still waiting on the server ends now, while the services
  // it belongs to still exist: each sees the failure, finds the registry
  // gone at its next check and stops.
  if (ApiClient* api = _services->apiClientIfMade()) api->cancelRequests();
}

// ---- Members, each made by the service set on first use ----

AuthSessionRepository& AppServices::authSessionRepository() { return _services->authSessionRepository(); }
// Going through this accessor may make the client, which is why the destructor uses
// apiClientIfMade() instead.
ApiClient& AppServices::apiClient() { return _services->apiClient(); }
KorvoApi& AppServices::korvoApi() { return _services->korvoApi(); }
MediaFileCache& AppServices::mediaFileCache() { return _services->mediaFileCache(); }
MediaUploadService& AppServices::mediaUploadService() { return _services->mediaUploadService(); }
DeviceIdentityService& AppServices::deviceIdentityService() { return _services->deviceIdentityService(); }
PreKeyRegistrationService& AppServices::preKeyRegistrationService() {
  return _services->preKeyRegistrationService();
}
E2eeMessageCrypto& AppServices::chatCryptoService() { return _services->chatCryptoService(); }
LocalChatsDatabase& AppServices::localChatsDatabase() { return _services->localChatsDatabase(); }
RemoteCloudDatabase& AppServices::cloudDatabase() { return _services->cloudDatabase(); }
AccountRepository& AppServices::accountRepository() { return _services->accountRepository(); }
ChatsRepository& AppServices::chatsRepository() { return _services->chatsRepository(); }
ScheduledMessagesStore& AppServices::scheduledMessagesStore() { return _services->scheduledMessagesStore(); }
ScheduledMessagesService& AppServices::scheduledMessages() { return _services->scheduledMessages(); }
CallsHistoryRepository& AppServices::callsHistoryRepository() { return _services->callsHistoryRepository(); }
StatusesRepository& AppServices::statusesRepository() { return _services->statusesRepository(); }
PushSettingsRepository& AppServices::pushSettingsRepository() { return _services->pushSettingsRepository(); }
CallRecordingStore& AppServices::callRecordingStore() { return _services->callRecordingStore(); }
CallRecordingController& AppServices::callRecordingController() {
  return _services->callRecordingController();
}
CallSettingsRepository& AppServices::callSettingsRepository() { return _services->callSettingsRepository(); }
DesktopNotifications& AppServices::desktopNotifications() { return _services->desktopNotifications(); }
PushNotificationService& AppServices::pushNotificationService() {
  return _services->pushNotificationService();
}
IncomingMessageNotifier& AppServices::incomingMessageNotifier() {
  return _services->incomingMessageNotifier();
}
CallsService& AppServices::callsService() { return _services->callsService(); }
DeviceCompromiseRecoveryService& AppServices::deviceCompromiseRecoveryService() {
  return _services->deviceCompromiseRecoveryService();
}
ContactVerificationService& AppServices::contactVerificationService() {
  return _services->contactVerificationService();
}
UserAppSettingsSync& AppServices::userAppSettingsSync() { return _services->userAppSettingsSync(); }
PhoneBookContactSync& AppServices::phoneBookContactSync() { return _services->phoneBookContactSync(); }

RegistryNavigator& AppServices::navigator() { return _services->navigator(); }
// The environment holds a plain pointer that is null by default, and it is followed here without a
// check. Whoever builds the registry must set preferences, and the clock for the method below, and
// keep both objects alive for as long as the registry is used.
Preferences& AppServices::preferences() { return *_services->environment().preferences; }
Clock& AppServices::clock() { return *_services->environment().clock; }
// Refers to the copy held by the service set, so the reference must not be kept beyond the life of
// the registry.
const AppDirectories& AppServices::directories() const { return _services->environment().directories; }

// Awaits the prompt here instead of returning its task, so anything maybeShow yields is dropped
// and the caller only learns that it has finished or thrown.
QCoro::Task<> AppServices::maybeShowUpdatePrompt(std::function<bool()> mounted) {
  co_await _services->updatePrompt().maybeShow(std::move(mounted));
}

// ---- Shared state ----

void AppServices::setForegroundChat(std::optional<QString> chatId) {
  // All three receivers get the same value, and an empty optional clears it in each. The accessors
  // make a service that does not exist yet, so the first call here can create all three.
  incomingMessageNotifier().foregroundChatId = chatId;
  callsService().syncForegroundChat(chatId);
  chatsRepository().setForegroundChat(chatId);
}

// The server is told first: if that call throws, the error reaches the caller and neither the
// refresh nor the signal happens. The guard is taken before the first await, because the registry
// may be destroyed while the coroutine is suspended, and it must be tested after every await
// before a member is touched.
QCoro::Task<> AppServices::blockContact(QString phone) {
  const auto alive = _lifetime.guard();
  co_await accountRepository().blockContact(std::move(phone));
  if (!alive) co_return;
  // The refresh must finish before the signal, so that a screen reading the repository on
  // chatSynced finds the new state.
  co_await chatsRepository().refreshAfterBlockChange();
  if (!alive) co_return;
  // Only a phone number is known here, not a chat id, so the signal names no chat and listeners
  // must treat any chat as changed.
  emit chatSynced(std::nullopt);
}

// Mirrors blockContact step by step, with the same guard checks and the same signal; a change to
// the order in one belongs in the other too.
QCoro::Task<> AppServices::unblockContact(QString phone) {
  const auto alive = _lifetime.guard();
  co_await accountRepository().unblockContact(std::move(phone));
  if (!alive) co_return;
  co_await chatsRepository().refreshAfterBlockChange();
  if (!alive) co_return;
  emit chatSynced(std::nullopt);
}

// ---- Session life cycle ----

QString AppServices::resolveInitialRoute(bool signedIn) {
  // Static, so the first route can be chosen before a registry exists; the signed-in flag is all
  // it depends on.
  return AppSessionLifecycle::resolveInitialRoute(signedIn);
}
// This and the forwarders below return the part's task as it is, without a coroutine of their own,
// so completion and exceptions reach the caller directly from the part.
QCoro::Task<> AppServices::activateSessionForStartup() { return _session->activateSessionForStartup(); }
QCoro::Task<> AppServices::runLightStartupTasks() { return _session->runLightStartupTasks(); }
void AppServices::scheduleHeavyStartupTasksOnce() { return _session->scheduleHeavyStartupTasksOnce(); }
QCoro::Task<> AppServices::runHeavyStartupTasks() { return _session->runHeavyStartupTasks(); }
void AppServices::resetHeavyStartupSchedule() { return _session->resetHeavyStartupSchedule(); }
QCoro::Task<> AppServices::restoreRemoteProfileAndSettings() {
  return _session->restoreRemoteProfileAndSettings();
}
QCoro::Task<> AppServices::onIdentityPreKeysResynced(QString userId) {
  return _session->onIdentityPreKeysResynced(std::move(userId));
}
QCoro::Task<> AppServices::switchToAccount(QString userId) {
  return _session->switchToAccount(std::move(userId));
}
QCoro::Task<bool> AppServices::signOutAccount(QString userId, bool revokeOnServer) {
  return _session->signOutAccount(std::move(userId), revokeOnServer);
}
QCoro::Task<> AppServices::signOutBecauseDeviceRevoked() { return _session->signOutBecauseDeviceRevoked(); }
// Has two kinds of caller: users of the registry and, through the callback set up in the
// constructor, the service set. The same holds for clearLocalSensitiveData.
QCoro::Task<> AppServices::cleanupAfterRevokedDevice(QString deviceId) {
  return _session->cleanupAfterRevokedDevice(std::move(deviceId));
}
QCoro::Task<> AppServices::clearLocalSensitiveData() { return _session->clearLocalSensitiveData(); }
QCoro::Task<> AppServices::enterMainApp() { return _session->enterMainApp(); }
QCoro::Task<> AppServices::activateSignedInSession() { return _session->activateSignedInSession(); }
QCoro::Task<> AppServices::resumeAfterBackground() { return _session->resumeAfterBackground(); }
QCoro::Task<int> AppServices::syncPhoneBookContacts(bool force) {
  return _session->syncPhoneBookContacts(force);
}
void AppServices::ensureSettingsSync() { return _session->ensureSettingsSync(); }
bool AppServices::heavyStartupDone() const { return _session->heavyStartupDone(); }
bool AppServices::heavyStartupRunning() const { return _session->heavyStartupRunning(); }

// ---- Realtime routing ----

QCoro::Task<> AppServices::startRealtimeIfLoggedIn(bool force) {
  return _realtimeRouting->startRealtimeIfLoggedIn(force);
}
QCoro::Task<> AppServices::stopRealtime(bool clearPushToken) {
  return _realtimeRouting->stopRealtime(clearPushToken);
}
QCoro::Task<> AppServices::reportSelfOnline(bool online) {
  return _realtimeRouting->reportSelfOnline(online);
}
// The result matters to callers: the path that starts a call from a chat turns false into an error
// for the user.
QCoro::Task<bool> AppServices::ensureSignalingForCalls() {
  return _realtimeRouting->ensureSignalingForCalls();
}
QCoro::Task<> AppServices::applyPeerIdentityRotated(Json payload) {
  return _realtimeRouting->applyPeerIdentityRotated(std::move(payload));
}
QCoro::Task<> AppServices::handleRealtimeFrame(Json frame) {
  return _realtimeRouting->handleRealtimeFrame(std::move(frame));
}
QCoro::Task<> AppServices::handleRealtimeEvent(realtime::Event event) {
  return _realtimeRouting->handleRealtimeEvent(std::move(event));
}
void AppServices::ensureCloudCallbacks() { return _realtimeRouting->ensureCloudCallbacks(); }
QCoro::Task<> AppServices::syncChatsPull() { return _realtimeRouting->syncChatsPull(); }
// Handed out as a pointer because there may be no running client; test it on each use instead of
// keeping it.
RealtimeClient* AppServices::realtime() const { return _realtimeRouting->realtime(); }
// Returns nothing to await, so a caller cannot learn from it whether the frame was sent.
void AppServices::sendCallFrame(const Json& frame) { return _realtimeRouting->sendCallFrame(frame); }

// ---- Platform hooks ----

QCoro::Task<> AppServices::initializePush() { return _hooks->initializePush(); }
QCoro::Task<> AppServices::openChatFromPushNotification(QString chatId, QString title, bool focusComposer) {
  return _hooks->openChatFromPushNotification(std::move(chatId), std::move(title), focusComposer);
}
QCoro::Task<> AppServices::syncCallkitAfterStartup() { return _hooks->syncCallkitAfterStartup(); }
QCoro::Task<bool> AppServices::presentLoginCodeDialog(Json data) {
  return _hooks->presentLoginCodeDialog(std::move(data));
}
QCoro::Task<bool> AppServices::presentDeviceLoginDialog(Json data) {
  return _hooks->presentDeviceLoginDialog(std::move(data));
}
void AppServices::showDeviceLoginFeedback(const QString& message) {
  return _hooks->showDeviceLoginFeedback(message);
}
QCoro::Task<> AppServices::startCallForChat(QString chatId, QString peerName, bool video) {
  return _hooks->startCallForChat(std::move(chatId), std::move(peerName), video);
}
QCoro::Task<QString> AppServices::openDirectChatForContact(QString displayName, QString phone) {
  return _hooks->openDirectChatForContact(std::move(displayName), std::move(phone));
}
QCoro::Task<> AppServices::startCallForContact(QString displayName, QString phone) {
  return _hooks->startCallForContact(std::move(displayName), std::move(phone));
}
QCoro::Task<bool> AppServices::isCallStillRingingOnServer(QString callId) {
  return _hooks->isCallStillRingingOnServer(std::move(callId));
}
QCoro::Task<> AppServices::answerIncomingCallFromNotification(QString callId, bool accept) {
  return _hooks->answerIncomingCallFromNotification(std::move(callId), accept);
}
QCoro::Task<> AppServices::onMissedIncomingCall(Json callData) {
  return _hooks->onMissedIncomingCall(std::move(callData));
}
QCoro::Task<> AppServices::dismissStaleIncomingCall(QString callId) {
  return _hooks->dismissStaleIncomingCall(std::move(callId));
}
void AppServices::openCallUi(const ActiveCallInfo& call, CallPhase phase) {
  return _hooks->openCallUi(call, phase);
}
void AppServices::onAppForegroundChanged(bool resumed) { return _hooks->onAppForegroundChanged(resumed); }
bool AppServices::appInFront() const { return _hooks->appInFront(); }

}  // namespace lumex
