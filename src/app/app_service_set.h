#pragma once
// The registry's long-lived services: each made once, on first use, with the
// collaborators it is given, and kept for the life of the registry. What a
// service calls back into (the call hooks, the chat ids of a wipe, the
// clean-up after a revoked device) is wired by AppServices, in one place.

#include <qcoro/qcorotask.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "app/app_services_environment.h"
#include "features/calls/data/calls_service.h"

namespace lumex {

class AccountRepository;
class AppUpdatePrompt;
class CallSettingsRepository;
class CallsHistoryRepository;
class CallRecordingController;
class CallRecordingStore;
class MicrophoneCallRecorder;
class ApiClient;
class AuthSessionRepository;
class ChatsRepository;
class ContactVerificationService;
class DesktopNotifications;
class IncomingMessageNotifier;
class DeviceCompromiseRecoveryService;
class DeviceIdentityService;
class E2eeMessageCrypto;
class KorvoApi;
class LocalChatsDatabase;
class MediaFileCache;
class MediaUploadService;
class PhoneBookContactSync;
class PreKeyRegistrationService;
class PushNotificationService;
class PushSettingsRepository;
class RegistryNavigator;
class RemoteCloudDatabase;
class ScheduledMessagesService;
class ScheduledMessagesStore;
class SenderKeyGroupPath;
class StatusesRepository;
class VerifiedContactsStore;
class UserAppSettingsSync;

// The steps of the registry's other parts that services call back into.
struct AppServiceCallbacks {
  // The hooks the call service is made with.
  std::function<CallsServiceHooks()> callsServiceHooks;
  // The chat ids whose keys a wipe of an account's crypto material removes.
  std::function<QCoro::Task<QStringList>(QString userId)> chatIdsToWipe;
  std::function<QCoro::Task<>(QString deviceId)> cleanupAfterRevokedDevice;
  std::function<QCoro::Task<>()> clearLocalSensitiveData;
  // The stories held in memory changed.
  std::function<void()> storiesStoreChanged;
};

class AppServiceSet {
 public:
  AppServiceSet(AppServicesEnvironment environment, RegistryNavigator& navigator,
                AppServiceCallbacks callbacks);
  ~AppServiceSet();
  AppServiceSet(const AppServiceSet&) = delete;
  AppServiceSet& operator=(const AppServiceSet&) = delete;

  const AppServicesEnvironment& environment() const { return _env; }
  RegistryNavigator& navigator() { return _navigator; }

  AuthSessionRepository& authSessionRepository();
  ApiClient& apiClient();
  // The client when one was made, else none (nothing is made for the asking).
  ApiClient* apiClientIfMade() const { return _apiClient.get(); }
  KorvoApi& korvoApi();
  MediaFileCache& mediaFileCache();
  MediaUploadService& mediaUploadService();
  DeviceIdentityService& deviceIdentityService();
  PreKeyRegistrationService& preKeyRegistrationService();
  E2eeMessageCrypto& chatCryptoService();
  LocalChatsDatabase& localChatsDatabase();
  RemoteCloudDatabase& cloudDatabase();
  AccountRepository& accountRepository();
  ChatsRepository& chatsRepository();
  ScheduledMessagesStore& scheduledMessagesStore();
  ScheduledMessagesService& scheduledMessages();
  CallsHistoryRepository& callsHistoryRepository();
  StatusesRepository& statusesRepository();
  PushSettingsRepository& pushSettingsRepository();
  CallRecordingStore& callRecordingStore();
  CallRecordingController& callRecordingController();
  CallSettingsRepository& callSettingsRepository();
  DesktopNotifications& desktopNotifications();
  PushNotificationService& pushNotificationService();
  IncomingMessageNotifier& incomingMessageNotifier();
  CallsService& callsService();
  DeviceCompromiseRecoveryService& deviceCompromiseRecoveryService();
  ContactVerificationService& contactVerificationService();
  UserAppSettingsSync& userAppSettingsSync();
  PhoneBookContactSync& phoneBookContactSync();
  AppUpdatePrompt& updatePrompt();

 private:
  AppServicesEnvironment _env;
  RegistryNavigator& _navigator;
  AppServiceCallbacks _callbacks;

  std::unique_ptr<AuthSessionRepository> _authSessionRepository;
  std::unique_ptr<ApiClient> _apiClient;
  std::unique_ptr<KorvoApi> _korvoApi;
  std::unique_ptr<MediaFileCache> _mediaFileCache;
  std::unique_ptr<MediaUploadService> _mediaUploadService;
  std::unique_ptr<DeviceIdentityService> _deviceIdentityService;
  std::unique_ptr<PreKeyRegistrationService> _preKeyRegistrationService;
  std::unique_ptr<E2eeMessageCrypto> _chatCryptoService;
  // Owned by the facade.
  SenderKeyGroupPath* _senderKeyGroupPath = nullptr;
  std::unique_ptr<VerifiedContactsStore> _verifiedContacts;
  std::unique_ptr<LocalChatsDatabase> _localChatsDatabase;
  std::unique_ptr<RemoteCloudDatabase> _cloudDatabase;
  std::unique_ptr<AccountRepository> _accountRepository;
  std::unique_ptr<ChatsRepository> _chatsRepository;
  std::unique_ptr<ScheduledMessagesStore> _scheduledMessagesStore;
  std::unique_ptr<ScheduledMessagesService> _scheduledMessages;
  std::unique_ptr<CallsHistoryRepository> _callsHistoryRepository;
  std::unique_ptr<StatusesRepository> _statusesRepository;
  std::unique_ptr<PushSettingsRepository> _pushSettingsRepository;
  std::unique_ptr<CallRecordingStore> _callRecordingStore;
  std::unique_ptr<MicrophoneCallRecorder> _callAudioRecorder;
  std::unique_ptr<CallRecordingController> _callRecordingController;
  std::unique_ptr<CallSettingsRepository> _callSettingsRepository;
  std::unique_ptr<DesktopNotifications> _desktopNotifications;
  std::unique_ptr<PushNotificationService> _pushNotificationService;
  std::unique_ptr<IncomingMessageNotifier> _incomingMessageNotifier;
  std::unique_ptr<CallsService> _callsService;
  std::unique_ptr<DeviceCompromiseRecoveryService> _deviceCompromiseRecoveryService;
  std::unique_ptr<ContactVerificationService> _contactVerificationService;
  std::unique_ptr<UserAppSettingsSync> _userAppSettingsSync;
  std::unique_ptr<PhoneBookContactSync> _phoneBookContactSync;
  std::unique_ptr<AppUpdatePrompt> _updatePrompt;
};

}  // namespace lumex
