#pragma once
// The service registry: creates every long-lived service once, on first use,
// hands it its collaborators and keeps it for the life of the registry; binds
// the per-user services to the active account; runs the start-up tasks,
// account switches and sign-outs; owns the realtime connection and turns its
// frames into calls on the services and events on four broadcast signals.
// The app makes one for the process; tests make one per case.
//   app_services.cpp           construction, members, foreground chat, call sends
//   app_services_session.cpp   binding, start-up tasks, switching, sign-out, wipe
//   app_services_realtime.cpp  the connection, frame dispatch, sync-engine callbacks
//   app_services_hooks.cpp     push, call and alert hooks, calls from screens

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "base/json/json.h"
#include "core/realtime/realtime_event.h"
#include "features/calls/data/call_device_hooks.h"
#include "features/calls/data/call_session.h"
#include "features/calls/domain/active_call_info.h"
#include "features/calls/domain/call_phase.h"
#include "features/chats/domain/chat_sync_event.h"
#include "features/chats/domain/peer_events.h"
#include "platform/app_directories.h"

namespace lumex {

class AccountRepository;
class AppUpdatePrompt;
class CallSettingsRepository;
class CallsService;
class CallsHistoryRepository;
class CallRecordingController;
class CallRecordingStore;
class MicrophoneCallRecorder;
class ApiClient;
class AuthSessionRepository;
class ChatsRepository;
class Clock;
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
class Preferences;
class PreKeyRegistrationService;
class PushNotificationService;
class PushSettingsRepository;
class RealtimeClient;
class RegistryNavigator;
class RemoteCloudDatabase;
class ScheduledMessagesService;
class ScheduledMessagesStore;
class SecureStorage;
class TimerHandle;
class SenderKeyGroupPath;
class StatusesRepository;
class VerifiedContactsStore;
class UserAppSettingsSync;

// Where the registry's services keep their data and which server they use.
struct AppServicesEnvironment {
  QString apiBaseUrl;
  SecureStorage* secureStorage = nullptr;
  Preferences* preferences = nullptr;
  AppDirectories directories;
  Clock* clock = nullptr;
  // False keeps the realtime connection from starting (a build without server).
  bool useRemoteApi = true;
  // Makes the media session of each call (the app: the WebRTC session); none
  // fails a call's set-up.
  CallSessionFactory callSessionFactory;
  // The ringback, audio route and proximity steps of calls (the app: the
  // desktop's call audio classes); unbound steps do nothing.
  CallDeviceHooks callDevices;
};

class AppServices : public QObject {
  Q_OBJECT

 public:
  AppServices(AppServicesEnvironment environment, RegistryNavigator& navigator, QObject* parent = nullptr);
  ~AppServices() override;
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  // ---- Members: each made on first read, the same instance afterwards ----

  AuthSessionRepository& authSessionRepository();
  ApiClient& apiClient();
  KorvoApi& korvoApi();
  MediaFileCache& mediaFileCache();
  MediaUploadService& mediaUploadService();
  DeviceIdentityService& deviceIdentityService();
  PreKeyRegistrationService& preKeyRegistrationService();
  // The encryption facade, with the sender-key path for groups plugged in.
  E2eeMessageCrypto& chatCryptoService();
  LocalChatsDatabase& localChatsDatabase();
  RemoteCloudDatabase& cloudDatabase();
  AccountRepository& accountRepository();
  ChatsRepository& chatsRepository();
  // The chats repository's and the sync engine's steps the registry calls.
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

  RegistryNavigator& navigator() { return _navigator; }
  Preferences& preferences() { return *_env.preferences; }
  Clock& clock() { return *_env.clock; }
  const AppDirectories& directories() const { return _env.directories; }

  // The chat on screen, or none when the chat screen closes: the notifier,
  // then the call service, then the chats repository, synchronously.
  void setForegroundChat(std::optional<QString> chatId);
  // Blocks or unblocks the user of a phone: the chats with that user show
  // nothing of theirs (or show it again) at once, list and open thread.
  QCoro::Task<> blockContact(QString phone);
  QCoro::Task<> unblockContact(QString phone);
  // Puts a call frame on the running realtime client's queue; dropped when
  // none runs.
  void sendCallFrame(const Json& frame);

  // ---- Session activation and start-up ----

  QCoro::Task<> activateSessionForStartup();
  static QString resolveInitialRoute(bool signedIn);
  // Every awaited step's failure is dropped; the caller need not wait.
  QCoro::Task<> runLightStartupTasks();
  void scheduleHeavyStartupTasksOnce();
  // The run of the current generation; stops early once superseded.
  QCoro::Task<> runHeavyStartupTasks();
  void resetHeavyStartupSchedule();
  QCoro::Task<> restoreRemoteProfileAndSettings();
  QCoro::Task<> onIdentityPreKeysResynced(QString userId);
  QCoro::Task<> switchToAccount(QString userId);
  // True when a signed-in account remains and is now active.
  QCoro::Task<bool> signOutAccount(QString userId, bool revokeOnServer = true);
  QCoro::Task<> signOutBecauseDeviceRevoked();
  // What a device signed out from another one tells its user.
  static inline const QString revokedSignOutTitle = QStringLiteral("Выполнен выход из аккаунта");
  static inline const QString revokedSignOutText = QStringLiteral(
      "Этот компьютер отключили от аккаунта на другом вашем устройстве. Чтобы продолжить, "
      "войдите снова.");
  QCoro::Task<> cleanupAfterRevokedDevice(QString deviceId);
  QCoro::Task<> clearLocalSensitiveData();
  // After a new sign-in was stored, its key derived and the local database,
  // account and chats repository bound.
  QCoro::Task<> enterMainApp();
  // The whole sign-in completion: key, the three binds, enterMainApp, then
  // the marks cleared and the settings services bound.
  QCoro::Task<> activateSignedInSession();
  QCoro::Task<> resumeAfterBackground();
  QCoro::Task<int> syncPhoneBookContacts(bool force = false);
  void ensureSettingsSync();

  // The chat list's first frame: the version note, at most once per version.
  QCoro::Task<> maybeShowUpdatePrompt(std::function<bool()> mounted);
  // The app came to the front (true) or left it: online state, and on
  // return the services resume.
  void onAppForegroundChanged(bool resumed);

  // In front unless the window said otherwise (unknown counts as in front).
  bool appInFront() const { return _appInFront.value_or(true); }

  bool heavyStartupDone() const { return _heavyStartupDone; }
  bool heavyStartupRunning() const { return _heavyStartupRunning; }

  // ---- Realtime ----

  QCoro::Task<> startRealtimeIfLoggedIn(bool force = false);
  QCoro::Task<> stopRealtime(bool clearPushToken = false);
  QCoro::Task<> reportSelfOnline(bool online);
  QCoro::Task<bool> ensureSignalingForCalls();
  QCoro::Task<> applyPeerIdentityRotated(Json payload);
  // One incoming frame, decoded and routed as the connection's would be.
  QCoro::Task<> handleRealtimeFrame(Json frame);
  QCoro::Task<> handleRealtimeEvent(realtime::Event event);
  void ensureCloudCallbacks();
  // The full chat pull, its failure passed on.
  QCoro::Task<> syncChatsPull();
  RealtimeClient* realtime() const { return _realtime.get(); }

  // ---- Hooks and calls from screens ----

  QCoro::Task<> initializePush();
  QCoro::Task<> openChatFromPushNotification(QString chatId, QString title, bool focusComposer = true);
  QCoro::Task<> syncCallkitAfterStartup();
  QCoro::Task<bool> presentLoginCodeDialog(Json data);
  QCoro::Task<bool> presentDeviceLoginDialog(Json data);
  void showDeviceLoginFeedback(const QString& message);
  QCoro::Task<> startCallForChat(QString chatId, QString peerName, bool video);
  QCoro::Task<QString> openDirectChatForContact(QString displayName, QString phone);
  QCoro::Task<> startCallForContact(QString displayName, QString phone);
  QCoro::Task<bool> isCallStillRingingOnServer(QString callId);
  // "Принять" or "Отклонить" on the desktop notice of a ringing call.
  QCoro::Task<> answerIncomingCallFromNotification(QString callId, bool accept);
  QCoro::Task<> onMissedIncomingCall(Json callData);
  QCoro::Task<> dismissStaleIncomingCall(QString callId);
  void openCallUi(const ActiveCallInfo& call, CallPhase phase);

 signals:
  // A chat whose state changed, or none when any chat may have changed.
  void chatSynced(const std::optional<QString>& chatId);
  void chatMessageSync(const lumex::ChatMessageSyncEvent& event);
  // A peer's presence or typing.
  void peerPresenceChanged(const lumex::PeerPresenceEvent& event);
  // A user's new name or photo; their chats have been pulled again.
  void peerProfileChanged(const lumex::PeerProfileEvent& event);
  // Stories may have changed on the server: their screens sync again.
  void storiesChanged();
  // The stories held in memory changed (a sync, a view, a deletion).
  void storiesStoreChanged();

 private:
  QCoro::Task<> _bindToUser(QString userId, bool waitForChats = true);
  QCoro::Task<> _runHeavyStartup(quint64 generation);
  QCoro::Task<> _runDeferredStartupTail(quint64 generation);
  QCoro::Task<> _ensureOwnPreKeysRegistered();
  QCoro::Task<QStringList> _chatIdsToWipe(QString userId);
  QCoro::Task<QStringList> _chatIdsOfOtherAccounts(QString userId);
  QCoro::Task<> _onRealtime(realtime::Connected event);
  // The whole call log again, then the open thread's chat re-read.
  QCoro::Task<> _refreshCallLog();
  QCoro::Task<> _onRealtime(realtime::Security event);
  QCoro::Task<> _onRealtime(realtime::Call event);
  QCoro::Task<> _onRealtime(realtime::NewMessage event);
  QCoro::Task<> _onRealtime(realtime::MessageUpdated event);
  QCoro::Task<> _onRealtime(realtime::MessageStatusChanged event);
  QCoro::Task<> _onRealtime(realtime::MessageDeletedForAll event);
  QCoro::Task<> _onRealtime(realtime::ChatCleared event);
  QCoro::Task<> _onRealtime(realtime::Typing event);
  QCoro::Task<> _onRealtime(realtime::Presence event);
  QCoro::Task<> _onRealtime(realtime::PeerIdentityRotated event);
  QCoro::Task<> _onRealtime(realtime::StoriesChanged event);
  QCoro::Task<> _onRealtime(realtime::GroupChanged event);
  QCoro::Task<> _onRealtime(realtime::KickedFromGroup event);
  QCoro::Task<> _onRealtime(realtime::ProfileUpdated event);
  QCoro::Task<> _onRealtime(realtime::OtherSync event);
  // The sync engine's handling of a sync event it owns (messages, chats
  // new to this device, the full pull).
  QCoro::Task<> _syncEngineCatchUp(QString kind, QString chatId, QString messageId);
  QCoro::Task<> _applyPeerIdentityRotated(QString peerUserId, QString peerDeviceId,
                                          std::optional<QString> identityKeyPublic,
                                          std::optional<QString> chatId);
  QCoro::Task<> _onCallLogUpdated(QString chatId);
  QCoro::Task<> _endNativeIncomingCall(QString callId);
  QCoro::Task<> _onNativeCallConnected(QString callId);
  void _onCallPhaseForPush(CallPhase phase);
  void _emitChatSynced(const QString& chatId);
  // Ends the work still running for the active account, before it changes.
  void _endAccountWork();
  bool _superseded(quint64 generation) const { return generation != _heavyGeneration; }

  AppServicesEnvironment _env;
  RegistryNavigator& _navigator;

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

  std::shared_ptr<RealtimeClient> _realtime;
  QMetaObject::Connection _realtimeSubscription;
  bool _cloudCallbacksReady = false;
  bool _settingsSyncReady = false;
  bool _heavyStartupDone = false;
  bool _heavyStartupRunning = false;
  // Raised by every reset: a run of an older generation is superseded.
  quint64 _heavyGeneration = 0;
  bool _revokedSignOutRunning = false;
  bool _pushInitialized = false;
  std::optional<bool> _appInFront;
  // The pre-key check a reconnection during a call put off.
  std::unique_ptr<TimerHandle> _deferredPreKeyCheck;
  // The chat ids of an account read before its local file is wiped, for the
  // chat-key wipe that follows it.
  QHash<QString, QStringList> _chatIdsBeforeWipe;
  // Guards every step after a wait: the registry may be gone.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace lumex
