/*
 * Builds the app's services on demand and wires them to one another. An accessor whose pointer is
 * null makes the service, calling the accessors of its collaborators on the way, so one call can
 * build a chain: the first korvoApi() makes the session repository, then the ApiClient, then the
 * KorvoApi. These calls must never form a loop, since a pointer stays null until its service is
 * made and the accessors would recurse without end. They take no lock, so they are to be called
 * from one thread.
 */
#include "app/app_service_set.h"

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

// The accessors dereference secureStorage and preferences, so the environment must carry both, and
// they have to outlive this object, as must navigator, which is held by reference.
AppServiceSet::AppServiceSet(AppServicesEnvironment environment, RegistryNavigator& navigator,
                             AppServiceCallbacks callbacks)
    : _env(std::move(environment)), _navigator(navigator), _callbacks(std::move(callbacks)) {
  // The clock is optional for the caller: filling it in here is what lets the accessors
  // dereference _env.clock.
  if (!_env.clock) _env.clock = &Clock::system();
}

// Defaulted here because the header only forward-declares the services, and unique_ptr needs their
// complete types to delete them. Members are destroyed in reverse order of declaration, so the
// header declares each collaborator above the services that use it. Keep that order when adding
// one, or a service could outlive something it refers to.
AppServiceSet::~AppServiceSet() = default;

AuthSessionRepository& AppServiceSet::authSessionRepository() {
  if (!_authSessionRepository)
    _authSessionRepository = std::make_unique<AuthSessionRepository>(*_env.secureStorage, *_env.clock);
  return *_authSessionRepository;
}

ApiClient& AppServiceSet::apiClient() {
  if (!_apiClient) {
    AuthSessionRepository& sessions = authSessionRepository();
    // The client gets a function instead of a token, so the token is read from the repository
    // whenever that function is called. Capturing the repository by reference holds because
    // _authSessionRepository is declared before _apiClient and so destroyed after it.
    AccessTokenSource tokens = [&sessions]() { return sessions.readAccessToken(); };
    _apiClient = std::make_unique<ApiClient>(_env.apiBaseUrl, std::move(tokens), *_env.clock);
  }
  return *_apiClient;
}

KorvoApi& AppServiceSet::korvoApi() {
  if (!_korvoApi) _korvoApi = std::make_unique<KorvoApi>(apiClient(), *_env.clock);
  return *_korvoApi;
}

MediaFileCache& AppServiceSet::mediaFileCache() {
  if (!_mediaFileCache) {
    _mediaFileCache =
        std::make_unique<MediaFileCache>(korvoApi(), apiClient(), *_env.secureStorage, _env.directories);
  }
  return *_mediaFileCache;
}

MediaUploadService& AppServiceSet::mediaUploadService() {
  if (!_mediaUploadService)
    _mediaUploadService = std::make_unique<MediaUploadService>(korvoApi(), apiClient());
  return *_mediaUploadService;
}

DeviceIdentityService& AppServiceSet::deviceIdentityService() {
  if (!_deviceIdentityService)
    _deviceIdentityService = std::make_unique<DeviceIdentityService>(*_env.secureStorage);
  return *_deviceIdentityService;
}

PreKeyRegistrationService& AppServiceSet::preKeyRegistrationService() {
  if (!_preKeyRegistrationService)
    _preKeyRegistrationService =
        std::make_unique<PreKeyRegistrationService>(korvoApi(), deviceIdentityService(), *_env.clock);
  return *_preKeyRegistrationService;
}

E2eeMessageCrypto& AppServiceSet::chatCryptoService() {
  if (!_chatCryptoService) {
    ChatCryptoService::AccountChatIdsSource chatIds = _callbacks.chatIdsToWipe;
    auto crypto = std::make_unique<E2eeMessageCrypto>(
        authSessionRepository(), deviceIdentityService(), korvoApi(), preKeyRegistrationService(),
        *_env.secureStorage, std::move(chatIds), std::make_shared<E2eeSessionMemory>());
    // The group path needs the crypto object, which in turn owns the group path, so the crypto
    // object is built first and the path attached afterwards.
    auto groupPath =
        std::make_unique<SenderKeyGroupPath>(*crypto, std::make_shared<ReceivedSenderKeyMemory>());
    // The address is taken before the move below empties groupPath.
    // deviceCompromiseRecoveryService() reads it later and relies on the crypto object still
    // keeping this path.
    _senderKeyGroupPath = groupPath.get();
    crypto->setGroupPath(std::move(groupPath));
    // Stored only once the group path is in place. If a step above throws, _chatCryptoService
    // stays null and the next call starts over.
    _chatCryptoService = std::move(crypto);
  }
  return *_chatCryptoService;
}

LocalChatsDatabase& AppServiceSet::localChatsDatabase() {
  if (!_localChatsDatabase) {
    E2eeMessageCrypto& crypto = chatCryptoService();
    // Making the database object here derives no passphrase by itself; that happens when this
    // function is called with a user id. The captured crypto object outlives the database because
    // its member is declared first.
    LocalChatsDatabase::PassphraseProvider passphrase = [&crypto](QString userId) {
      return crypto.deriveDatabasePassphrase(std::move(userId));
    };
    _localChatsDatabase =
        std::make_unique<LocalChatsDatabase>(std::move(passphrase), _env.directories.support, *_env.clock);
  }
  return *_localChatsDatabase;
}

RemoteCloudDatabase& AppServiceSet::cloudDatabase() {
  if (!_cloudDatabase)
    _cloudDatabase = std::make_unique<RemoteCloudDatabase>(
        korvoApi(), authSessionRepository(), localChatsDatabase(), chatCryptoService(), *_env.clock);
  return *_cloudDatabase;
}

AccountRepository& AppServiceSet::accountRepository() {
  if (!_accountRepository)
    _accountRepository = std::make_unique<AccountRepository>(
        korvoApi(), authSessionRepository(), apiClient(), &mediaUploadService(), mediaFileCache(),
        *_env.preferences, _env.directories, *_env.clock);
  return *_accountRepository;
}

ChatsRepository& AppServiceSet::chatsRepository() {
  // C++ leaves the order in which these arguments are evaluated open. That does no harm, as each
  // accessor makes what it needs: chatCryptoService() and localChatsDatabase() arrive at the same
  // crypto object whichever runs first.
  if (!_chatsRepository)
    _chatsRepository =
        std::make_unique<ChatsRepository>(accountRepository(), authSessionRepository(), cloudDatabase(),
                                          chatCryptoService(), localChatsDatabase(), mediaFileCache(),
                                          &mediaUploadService(), korvoApi(), *_env.preferences, *_env.clock);
  return *_chatsRepository;
}

ScheduledMessagesStore& AppServiceSet::scheduledMessagesStore() {
  if (!_scheduledMessagesStore)
    _scheduledMessagesStore =
        std::make_unique<ScheduledMessagesStore>(*_env.preferences, _env.directories.documents, *_env.clock);
  return *_scheduledMessagesStore;
}

ScheduledMessagesService& AppServiceSet::scheduledMessages() {
  if (!_scheduledMessages) {
    _scheduledMessages =
        std::make_unique<ScheduledMessagesService>(scheduledMessagesStore(), &chatsRepository(), *_env.clock);
  }
  return *_scheduledMessages;
}

CallsHistoryRepository& AppServiceSet::callsHistoryRepository() {
  if (!_callsHistoryRepository) {
    _callsHistoryRepository =
        std::make_unique<CallsHistoryRepository>(korvoApi(), chatsRepository(), *_env.clock);
  }
  return *_callsHistoryRepository;
}

StatusesRepository& AppServiceSet::statusesRepository() {
  if (!_statusesRepository) {
    _statusesRepository = std::make_unique<StatusesRepository>(&korvoApi(), &mediaUploadService(),
                                                               mediaFileCache(), *_env.clock);
    // Hooked up after construction, so a change raised within the constructor would not reach the
    // callback.
    _statusesRepository->onStoriesChanged = _callbacks.storiesStoreChanged;
  }
  return *_statusesRepository;
}

PushSettingsRepository& AppServiceSet::pushSettingsRepository() {
  if (!_pushSettingsRepository)
    _pushSettingsRepository = std::make_unique<PushSettingsRepository>(*_env.preferences);
  return *_pushSettingsRepository;
}

CallRecordingStore& AppServiceSet::callRecordingStore() {
  if (!_callRecordingStore)
    _callRecordingStore = std::make_unique<CallRecordingStore>(*_env.preferences, _env.directories.documents);
  return *_callRecordingStore;
}

CallRecordingController& AppServiceSet::callRecordingController() {
  if (!_callRecordingController) {
    // The recorder comes first because the controller is given a reference to it. It has no
    // accessor of its own, and its member is declared above the controller's so that it is
    // destroyed after it.
    _callAudioRecorder = std::make_unique<MicrophoneCallRecorder>();
    _callRecordingController =
        std::make_unique<CallRecordingController>(callRecordingStore(), *_callAudioRecorder, *_env.clock);
  }
  return *_callRecordingController;
}

CallSettingsRepository& AppServiceSet::callSettingsRepository() {
  if (!_callSettingsRepository) {
    _callSettingsRepository =
        std::make_unique<CallSettingsRepository>(*_env.preferences, korvoApi(), accountRepository());
  }
  return *_callSettingsRepository;
}

DesktopNotifications& AppServiceSet::desktopNotifications() {
  if (!_desktopNotifications)
    _desktopNotifications = std::make_unique<DesktopNotifications>(QStringLiteral("Lumex"));
  return *_desktopNotifications;
}

PushNotificationService& AppServiceSet::pushNotificationService() {
  if (!_pushNotificationService) {
    _pushNotificationService = std::make_unique<PushNotificationService>(
        korvoApi(), pushSettingsRepository(), *_env.preferences, desktopNotifications(), *_env.clock);
  }
  return *_pushNotificationService;
}

IncomingMessageNotifier& AppServiceSet::incomingMessageNotifier() {
  if (!_incomingMessageNotifier) {
    // The repository is looked up through this on each call. The capture stays valid for the
    // notifier's whole life, since this object owns the notifier.
    auto readActiveUserId = [this]() { return authSessionRepository().readActiveUserId(); };
    _incomingMessageNotifier = std::make_unique<IncomingMessageNotifier>(
        chatsRepository(), localChatsDatabase(), pushSettingsRepository(), readActiveUserId, *_env.clock);
  }
  return *_incomingMessageNotifier;
}

CallsService& AppServiceSet::callsService() {
  if (!_callsService) {
    // Both are made before the hooks are asked for, so the callback finds them in place. The call
    // settings are not passed to CallsService, so this line alone ensures that they exist by then.
    callSettingsRepository();
    callRecordingController();
    // The callback runs while _callsService is still null, so it must not call callsService()
    // itself: that would enter this branch again, without end. The hooks it returns may do so once
    // the service is stored. An empty callsServiceHooks throws std::bad_function_call here.
    CallsServiceHooks hooks = _callbacks.callsServiceHooks();
    _callsService = std::make_unique<CallsService>(&korvoApi(), std::move(hooks), _env.callSessionFactory,
                                                   _env.callDevices, &callRecordingController());
  }
  return *_callsService;
}

DeviceCompromiseRecoveryService& AppServiceSet::deviceCompromiseRecoveryService() {
  if (!_deviceCompromiseRecoveryService) {
    // This has to come before _senderKeyGroupPath is used below, as that pointer is null until
    // chatCryptoService() has run.
    E2eeMessageCrypto& crypto = chatCryptoService();
    // This store has no accessor and is made only here. Its own null test keeps a store that
    // already exists if an earlier attempt to make the recovery service threw.
    if (!_verifiedContacts) _verifiedContacts = std::make_unique<VerifiedContactsStore>(*_env.secureStorage);
    RecoveryKeyStores stores{crypto.sessionStore(), crypto.trustedSignKeys(), _senderKeyGroupPath->store(),
                             *_verifiedContacts};
    DeviceCompromiseRecoveryService::RevokedDeviceCleanup cleanup = _callbacks.cleanupAfterRevokedDevice;
    DeviceCompromiseRecoveryService::LocalWipe wipe = _callbacks.clearLocalSensitiveData;
    _deviceCompromiseRecoveryService = std::make_unique<DeviceCompromiseRecoveryService>(
        authSessionRepository(), accountRepository(), deviceIdentityService(), preKeyRegistrationService(),
        stores, std::move(cleanup), std::move(wipe));
  }
  return *_deviceCompromiseRecoveryService;
}

ContactVerificationService& AppServiceSet::contactVerificationService() {
  if (!_contactVerificationService)
    _contactVerificationService = std::make_unique<ContactVerificationService>(
        authSessionRepository(), deviceIdentityService(), korvoApi(), *_env.secureStorage, *_env.clock);
  return *_contactVerificationService;
}

// The sync works on the same push and call settings repositories that pushNotificationService()
// and callsService() bring into being, whichever is asked for first.
UserAppSettingsSync& AppServiceSet::userAppSettingsSync() {
  if (!_userAppSettingsSync)
    _userAppSettingsSync = std::make_unique<UserAppSettingsSync>(
        korvoApi(), accountRepository(), pushSettingsRepository(), callSettingsRepository());
  return *_userAppSettingsSync;
}

PhoneBookContactSync& AppServiceSet::phoneBookContactSync() {
  if (!_phoneBookContactSync)
    _phoneBookContactSync = std::make_unique<PhoneBookContactSync>(
        accountRepository(), authSessionRepository(), korvoApi(), *_env.clock);
  return *_phoneBookContactSync;
}

// The prompt is the one service here that is handed the navigator, so the navigator must stay
// alive as long as the prompt does.
AppUpdatePrompt& AppServiceSet::updatePrompt() {
  if (!_updatePrompt) _updatePrompt = std::make_unique<AppUpdatePrompt>(*_env.preferences, _navigator);
  return *_updatePrompt;
}

}  // namespace lumex
