#pragma once
// The service registry: creates every long-lived service once, on first use,
// hands it its collaborators and keeps it for the life of the registry; binds
// the per-user services to the active account; runs the start-up tasks,
// account switches and sign-outs; owns the realtime connection and turns its
// frames into calls on the services and events on broadcast signals.
// The app makes one for the process; tests make one per case.
//
// A facade over one part per concern, each in its own file pair and keeping
// its own state; the parts reach each other through this facade, and share
// one lifetime that ends when the registry goes:
//   AppServiceSet         the long-lived services, each made on first use
//   AppSessionLifecycle   binding, start-up tasks, switching, sign-out, wipe
//   AppRealtimeRouting    the connection, frame dispatch, sync-engine callbacks
//   AppPlatformHooks      push, call and alert hooks, the window, calls from screens

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "app/app_services_environment.h"
#include "base/json/json.h"
#include "core/realtime/realtime_event.h"
#include "features/calls/data/call_device_hooks.h"
#include "features/calls/data/call_session.h"
#include "features/calls/domain/active_call_info.h"
#include "features/calls/domain/call_phase.h"
#include "features/chats/domain/chat_sync_event.h"
#include "features/chats/domain/peer_events.h"
#include "platform/app_directories.h"
#include "platform/lifetime.h"

namespace lumex {

class AccountRepository;
class AppPlatformHooks;
class AppRealtimeRouting;
class AppServiceSet;
class AppSessionLifecycle;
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

  RegistryNavigator& navigator();
  Preferences& preferences();
  Clock& clock();
  const AppDirectories& directories() const;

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
  bool appInFront() const;

  bool heavyStartupDone() const;
  bool heavyStartupRunning() const;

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
  RealtimeClient* realtime() const;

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
  // A message whose reactions the server changed. Messages a sync fetched
  // are the sync engine's own signal.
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
  // Every part's guard is taken from it; it ends first thing in the
  // destructor.
  Lifetime _lifetime;
  // The parts outlive the services: a service that calls back while it is
  // destroyed still finds them.
  std::unique_ptr<AppSessionLifecycle> _session;
  std::unique_ptr<AppRealtimeRouting> _realtimeRouting;
  std::unique_ptr<AppPlatformHooks> _hooks;
  std::unique_ptr<AppServiceSet> _services;
};

}  // namespace lumex
