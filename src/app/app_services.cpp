#include "app/app_services.h"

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

AppServices::AppServices(AppServicesEnvironment environment, RegistryNavigator& navigator, QObject* parent)
    : QObject(parent), _env(std::move(environment)), _navigator(navigator) {
  if (!_env.clock) _env.clock = &Clock::system();
}

AppServices::~AppServices() {
  *_alive = false;
  QObject::disconnect(_realtimeSubscription);
  // The hook reaches this registry; a later answer must not.
  ApiClient::onDeviceRevoked = nullptr;
  // Background work still waiting on the server ends now, while the services
  // it belongs to still exist: each sees the failure, finds the registry
  // gone at its next check and stops.
  if (_apiClient) _apiClient->cancelRequests();
}

// ---- Members, each with the collaborators it is given ----

AuthSessionRepository& AppServices::authSessionRepository() {
  if (!_authSessionRepository)
    _authSessionRepository = std::make_unique<AuthSessionRepository>(*_env.secureStorage, *_env.clock);
  return *_authSessionRepository;
}

ApiClient& AppServices::apiClient() {
  if (!_apiClient) {
    AuthSessionRepository& sessions = authSessionRepository();
    AccessTokenSource tokens = [&sessions]() { return sessions.readAccessToken(); };
    _apiClient = std::make_unique<ApiClient>(_env.apiBaseUrl, std::move(tokens), *_env.clock);
  }
  return *_apiClient;
}

KorvoApi& AppServices::korvoApi() {
  if (!_korvoApi) _korvoApi = std::make_unique<KorvoApi>(apiClient(), *_env.clock);
  return *_korvoApi;
}

MediaFileCache& AppServices::mediaFileCache() {
  if (!_mediaFileCache) {
    _mediaFileCache =
        std::make_unique<MediaFileCache>(korvoApi(), apiClient(), *_env.secureStorage, _env.directories);
  }
  return *_mediaFileCache;
}

MediaUploadService& AppServices::mediaUploadService() {
  if (!_mediaUploadService)
    _mediaUploadService = std::make_unique<MediaUploadService>(korvoApi(), apiClient());
  return *_mediaUploadService;
}

DeviceIdentityService& AppServices::deviceIdentityService() {
  if (!_deviceIdentityService)
    _deviceIdentityService = std::make_unique<DeviceIdentityService>(*_env.secureStorage);
  return *_deviceIdentityService;
}

PreKeyRegistrationService& AppServices::preKeyRegistrationService() {
  if (!_preKeyRegistrationService)
    _preKeyRegistrationService =
        std::make_unique<PreKeyRegistrationService>(korvoApi(), deviceIdentityService(), *_env.clock);
  return *_preKeyRegistrationService;
}

E2eeMessageCrypto& AppServices::chatCryptoService() {
  if (!_chatCryptoService) {
    // The crypto service lives inside the registry, so `this` outlives it.
    ChatCryptoService::AccountChatIdsSource chatIds = [this](QString userId) {
      return _chatIdsToWipe(std::move(userId));
    };
    auto crypto = std::make_unique<E2eeMessageCrypto>(
        authSessionRepository(), deviceIdentityService(), korvoApi(), preKeyRegistrationService(),
        *_env.secureStorage, std::move(chatIds), std::make_shared<E2eeSessionMemory>());
    auto groupPath =
        std::make_unique<SenderKeyGroupPath>(*crypto, std::make_shared<ReceivedSenderKeyMemory>());
    _senderKeyGroupPath = groupPath.get();
    crypto->setGroupPath(std::move(groupPath));
    _chatCryptoService = std::move(crypto);
  }
  return *_chatCryptoService;
}

LocalChatsDatabase& AppServices::localChatsDatabase() {
  if (!_localChatsDatabase) {
    E2eeMessageCrypto& crypto = chatCryptoService();
    LocalChatsDatabase::PassphraseProvider passphrase = [&crypto](QString userId) {
      return crypto.deriveDatabasePassphrase(std::move(userId));
    };
    _localChatsDatabase =
        std::make_unique<LocalChatsDatabase>(std::move(passphrase), _env.directories.support, *_env.clock);
  }
  return *_localChatsDatabase;
}

RemoteCloudDatabase& AppServices::cloudDatabase() {
  if (!_cloudDatabase)
    _cloudDatabase = std::make_unique<RemoteCloudDatabase>(
        korvoApi(), authSessionRepository(), localChatsDatabase(), chatCryptoService(), *_env.clock);
  return *_cloudDatabase;
}

AccountRepository& AppServices::accountRepository() {
  if (!_accountRepository)
    _accountRepository = std::make_unique<AccountRepository>(
        korvoApi(), authSessionRepository(), apiClient(), &mediaUploadService(), mediaFileCache(),
        *_env.preferences, _env.directories, *_env.clock);
  return *_accountRepository;
}

ChatsRepository& AppServices::chatsRepository() {
  if (!_chatsRepository)
    _chatsRepository =
        std::make_unique<ChatsRepository>(accountRepository(), authSessionRepository(), cloudDatabase(),
                                          chatCryptoService(), localChatsDatabase(), mediaFileCache(),
                                          &mediaUploadService(), korvoApi(), *_env.preferences, *_env.clock);
  return *_chatsRepository;
}

ScheduledMessagesStore& AppServices::scheduledMessagesStore() {
  if (!_scheduledMessagesStore)
    _scheduledMessagesStore =
        std::make_unique<ScheduledMessagesStore>(*_env.preferences, _env.directories.documents, *_env.clock);
  return *_scheduledMessagesStore;
}

ScheduledMessagesService& AppServices::scheduledMessages() {
  if (!_scheduledMessages) {
    _scheduledMessages =
        std::make_unique<ScheduledMessagesService>(scheduledMessagesStore(), &chatsRepository(), *_env.clock);
  }
  return *_scheduledMessages;
}

CallsHistoryRepository& AppServices::callsHistoryRepository() {
  if (!_callsHistoryRepository) {
    _callsHistoryRepository =
        std::make_unique<CallsHistoryRepository>(korvoApi(), chatsRepository(), *_env.clock);
  }
  return *_callsHistoryRepository;
}

StatusesRepository& AppServices::statusesRepository() {
  if (!_statusesRepository) {
    _statusesRepository = std::make_unique<StatusesRepository>(&korvoApi(), &mediaUploadService(),
                                                               mediaFileCache(), *_env.clock);
    _statusesRepository->onStoriesChanged = [this]() { emit storiesStoreChanged(); };
  }
  return *_statusesRepository;
}

PushSettingsRepository& AppServices::pushSettingsRepository() {
  if (!_pushSettingsRepository)
    _pushSettingsRepository = std::make_unique<PushSettingsRepository>(*_env.preferences);
  return *_pushSettingsRepository;
}

CallRecordingStore& AppServices::callRecordingStore() {
  if (!_callRecordingStore)
    _callRecordingStore = std::make_unique<CallRecordingStore>(*_env.preferences, _env.directories.documents);
  return *_callRecordingStore;
}

CallRecordingController& AppServices::callRecordingController() {
  if (!_callRecordingController) {
    _callAudioRecorder = std::make_unique<MicrophoneCallRecorder>();
    _callRecordingController =
        std::make_unique<CallRecordingController>(callRecordingStore(), *_callAudioRecorder, *_env.clock);
  }
  return *_callRecordingController;
}

CallSettingsRepository& AppServices::callSettingsRepository() {
  if (!_callSettingsRepository) {
    _callSettingsRepository =
        std::make_unique<CallSettingsRepository>(*_env.preferences, korvoApi(), accountRepository());
  }
  return *_callSettingsRepository;
}

DesktopNotifications& AppServices::desktopNotifications() {
  if (!_desktopNotifications)
    _desktopNotifications = std::make_unique<DesktopNotifications>(QStringLiteral("Lumex"));
  return *_desktopNotifications;
}

PushNotificationService& AppServices::pushNotificationService() {
  if (!_pushNotificationService) {
    _pushNotificationService = std::make_unique<PushNotificationService>(
        korvoApi(), pushSettingsRepository(), *_env.preferences, desktopNotifications(), *_env.clock);
  }
  return *_pushNotificationService;
}

IncomingMessageNotifier& AppServices::incomingMessageNotifier() {
  if (!_incomingMessageNotifier) {
    auto readActiveUserId = [this]() { return authSessionRepository().readActiveUserId(); };
    _incomingMessageNotifier = std::make_unique<IncomingMessageNotifier>(
        chatsRepository(), localChatsDatabase(), pushSettingsRepository(), readActiveUserId, *_env.clock);
  }
  return *_incomingMessageNotifier;
}

CallsService& AppServices::callsService() {
  if (!_callsService) {
    callSettingsRepository();
    callRecordingController();
    std::weak_ptr<bool> alive = _alive;
    CallsServiceHooks hooks;
    hooks.openCallUi = [this, alive](ActiveCallInfo call, CallPhase phase) {
      if (!alive.expired()) openCallUi(call, phase);
    };
    hooks.ensureSignalingForCalls = [this]() { return ensureSignalingForCalls(); };
    hooks.onCallLogUpdated = [this](QString chatId) { return _onCallLogUpdated(std::move(chatId)); };
    hooks.isIncomingCallAllowed = [this](QString userId) {
      return callSettingsRepository().isIncomingCallAllowed(std::move(userId));
    };
    hooks.endNativeIncomingCall = [this](QString callId) {
      return _endNativeIncomingCall(std::move(callId));
    };
    hooks.onNativeCallConnected = [this](QString callId) {
      return _onNativeCallConnected(std::move(callId));
    };
    hooks.dismissStaleIncomingCall = [this](QString callId) {
      return dismissStaleIncomingCall(std::move(callId));
    };
    hooks.onMissedIncomingCall = [this](Json data) { return onMissedIncomingCall(std::move(data)); };
    hooks.send = [this, alive](Json frame) {
      if (!alive.expired()) sendCallFrame(frame);
    };
    _callsService = std::make_unique<CallsService>(&korvoApi(), std::move(hooks), _env.callSessionFactory,
                                                   _env.callDevices, &callRecordingController());
  }
  return *_callsService;
}

DeviceCompromiseRecoveryService& AppServices::deviceCompromiseRecoveryService() {
  if (!_deviceCompromiseRecoveryService) {
    E2eeMessageCrypto& crypto = chatCryptoService();
    if (!_verifiedContacts) _verifiedContacts = std::make_unique<VerifiedContactsStore>(*_env.secureStorage);
    RecoveryKeyStores stores{crypto.sessionStore(), crypto.trustedSignKeys(), _senderKeyGroupPath->store(),
                             *_verifiedContacts};
    auto cleanup = [this](QString deviceId) { return cleanupAfterRevokedDevice(std::move(deviceId)); };
    auto wipe = [this]() { return clearLocalSensitiveData(); };
    _deviceCompromiseRecoveryService = std::make_unique<DeviceCompromiseRecoveryService>(
        authSessionRepository(), accountRepository(), deviceIdentityService(), preKeyRegistrationService(),
        stores, std::move(cleanup), std::move(wipe));
  }
  return *_deviceCompromiseRecoveryService;
}

ContactVerificationService& AppServices::contactVerificationService() {
  if (!_contactVerificationService)
    _contactVerificationService = std::make_unique<ContactVerificationService>(
        authSessionRepository(), deviceIdentityService(), korvoApi(), *_env.secureStorage, *_env.clock);
  return *_contactVerificationService;
}

UserAppSettingsSync& AppServices::userAppSettingsSync() {
  if (!_userAppSettingsSync)
    _userAppSettingsSync = std::make_unique<UserAppSettingsSync>(
        korvoApi(), accountRepository(), pushSettingsRepository(), callSettingsRepository());
  return *_userAppSettingsSync;
}

PhoneBookContactSync& AppServices::phoneBookContactSync() {
  if (!_phoneBookContactSync)
    _phoneBookContactSync = std::make_unique<PhoneBookContactSync>(
        accountRepository(), authSessionRepository(), korvoApi(), *_env.clock);
  return *_phoneBookContactSync;
}

QCoro::Task<> AppServices::maybeShowUpdatePrompt(std::function<bool()> mounted) {
  if (!_updatePrompt) _updatePrompt = std::make_unique<AppUpdatePrompt>(*_env.preferences, _navigator);
  co_await _updatePrompt->maybeShow(std::move(mounted));
}

void AppServices::onAppForegroundChanged(bool resumed) {
  _appInFront = resumed;
  // Neither is awaited; both drop their own failures.
  if (resumed) {
    auto resume = [](AppServices* self) -> QCoro::Task<> {
      try {
        co_await self->resumeAfterBackground();
      } catch (...) {
      }
    }(this);
    Q_UNUSED(resume);
  }
  auto report = reportSelfOnline(resumed);
  Q_UNUSED(report);
}

// ---- Shared state ----

void AppServices::setForegroundChat(std::optional<QString> chatId) {
  incomingMessageNotifier().foregroundChatId = chatId;
  callsService().syncForegroundChat(chatId);
  chatsRepository().setForegroundChat(chatId);
}

QCoro::Task<> AppServices::blockContact(QString phone) {
  const std::shared_ptr<bool> alive = _alive;
  co_await accountRepository().blockContact(std::move(phone));
  if (!*alive) co_return;
  co_await chatsRepository().refreshAfterBlockChange();
  if (*alive) emit chatSynced(std::nullopt);
}

QCoro::Task<> AppServices::unblockContact(QString phone) {
  const std::shared_ptr<bool> alive = _alive;
  co_await accountRepository().unblockContact(std::move(phone));
  if (!*alive) co_return;
  co_await chatsRepository().refreshAfterBlockChange();
  if (*alive) emit chatSynced(std::nullopt);
}

void AppServices::sendCallFrame(const Json& frame) {
  if (_realtime) _realtime->enqueue(frame);
}

QCoro::Task<> AppServices::_onCallLogUpdated(QString chatId) {
  const std::shared_ptr<bool> alive = _alive;
  co_await callsHistoryRepository().syncChat(chatId);
  if (*alive) emit chatSynced(chatId);
}

void AppServices::_emitChatSynced(const QString& chatId) {
  if (chatId.isEmpty()) {
    emit chatSynced(std::nullopt);
  } else {
    emit chatSynced(chatId);
  }
}

}  // namespace lumex
