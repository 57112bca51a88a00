#pragma once
// The service registry as the app shell reaches it: the shell's seams
// (start-up, account, avatars, sign-in activation) over AppServices, and the
// navigator, chat opener and dialogs AppServices needs over the router.
// `main` makes one for the process; its screens' context is the one of the
// app's QML engine.

#include <memory>

#include "app/registry_navigator.h"
#include "ui/kit/account_session.h"
#include "ui/kit/avatar_source.h"
#include "ui/kit/screen_context.h"
#include "ui/shell/session_activation.h"
#include "ui/shell/startup_services.h"

namespace lumex {

class AccountContactsSource;
class AppRouter;
class AppServices;
class ChatsRepositoryAttachmentSource;
class ChatsRepositoryComposerSource;
class ChatsRepositoryGroupSettingsSource;
class ChatsRepositoryListSource;
class ChatsRepositoryThreadSource;
class DesktopCaptureDevices;
class Preferences;
class RegistryNewChatSource;
class RegistryStoriesSource;
class RegistrySettingsSource;
class RegistrySignIn;
class RegistryUserProfileSource;
class SecureStorage;
class UiNotifier;
struct CallRecordingsServices;
struct AppDirectories;
struct AppServicesEnvironment;

class AppRegistry : public AccountSession,
                    public StartupServices,
                    public AvatarSource,
                    public SessionActivation,
                    public RegistryNavigator {
  Q_OBJECT
 public:
  explicit AppRegistry(AppServicesEnvironment environment, QObject* parent = nullptr);
  ~AppRegistry() override;

  // The registry of the running app over the user's own secure store and
  // preferences file in `directories`.
  static std::unique_ptr<AppRegistry> openForProcess(const AppDirectories& directories);

  AppServices& services() { return *_services; }
  AppRouter& router() { return *_router; }
  UiNotifier& notifier() { return *_notifier; }
  // Makes the screens' services and fills screens() with them.
  void install();
  // What the screens of the app's engine reach (see prepareAppEngine); it
  // must outlive that engine.
  ScreenContext& screens() { return _screens; }

  // AccountSession
  AppThemePalette palette() const override;
  QString displayName() const override;
  QString avatarPreview() const override;
  QCoro::Task<std::optional<QString>> readActiveUserId() override;
  QCoro::Task<bool> signOutAccount(QString userId, bool revokeOnServer) override;
  QCoro::Task<std::optional<QString>> addContact(QString name, QString phone) override;
  QCoro::Task<QString> openDirectChatForContact(QString name, QString phone) override;
  QString chatBackgroundPath() const override;

  // StartupServices
  QCoro::Task<> deriveDatabaseKey(QString userId) override;
  QCoro::Task<bool> isLoggedIn() override;
  QCoro::Task<> loadPushSettings() override;
  QCoro::Task<> refreshNotificationPlatformSetup(bool requestPermission) override;
  QCoro::Task<> activateSessionForStartup() override;
  QCoro::Task<> loadPersistedPreferences() override;
  QCoro::Task<QString> resolveInitialRoute(bool signedIn) override;
  void runLightStartupTasks() override;
  void onChatListFirstFrame() override;

  // AvatarSource
  QString apiBaseUrl() const override;
  QCoro::Task<QByteArray> getBytes(QString url, bool authenticate, qint64 maxBytes) override;

  // SessionActivation
  KorvoApi& korvoApi() override;
  AuthSessionRepository& authSessions() override;
  QCoro::Task<> activateSignedInSession() override;

  // RegistryNavigator
  bool hasNavigator() const override;
  bool hasMountedScreen() const override;
  void replaceAll(const QString& route) override;
  void openChat(const QString& chatId, bool focusComposer, const QString& title) override;
  void openCallScreen(const CallScreenRequest& request, std::function<void()> onClosed) override;
  QCoro::Task<bool> showLoginCodeDialog(QString text, QString code) override;
  QCoro::Task<bool> showDeviceLoginDialog(QString text, QString deviceId,
                                          std::function<void(QString)> onResult,
                                          std::function<QCoro::Task<bool>()> revoke) override;
  void showSnackBar(const QString& message) override;
  QCoro::Task<bool> showInfoDialog(QString title, QString body, QString button,
                                   std::function<void()> onShown) override;
  void showMessageBanner(const QString& title, const QString& body, std::function<void()> onTap) override;
  QCoro::Task<> playMessageSound() override;

 private:
  void _watchAccount();
  void _installChatThreadSource();
  void _installCallScreen();
  void _installContactScreens();
  void _installSettingsScreens();
  void _installStories();

  // Declared first: the services use them until they are gone. The app's
  // window navigates and shows snack bars through these two.
  std::unique_ptr<UiNotifier> _notifier;
  std::unique_ptr<AppRouter> _router;
  std::unique_ptr<SecureStorage> _ownedStorage;
  std::unique_ptr<Preferences> _ownedPreferences;
  std::unique_ptr<AppServices> _services;
  std::unique_ptr<ChatsRepositoryListSource> _chatList;
  std::unique_ptr<ChatsRepositoryComposerSource> _composer;
  // The sign-in screens' services, over the same registry.
  std::unique_ptr<RegistrySignIn> _signIn;
  std::unique_ptr<ChatsRepositoryThreadSource> _chatThread;
  std::unique_ptr<ChatsRepositoryAttachmentSource> _attachments;
  std::unique_ptr<ChatsRepositoryGroupSettingsSource> _groupSettings;
  std::unique_ptr<AccountContactsSource> _contacts;
  std::unique_ptr<RegistryUserProfileSource> _userProfile;
  std::unique_ptr<RegistryNewChatSource> _newChat;
  std::unique_ptr<RegistrySettingsSource> _settings;
  std::unique_ptr<RegistryStoriesSource> _stories;
  std::unique_ptr<CallRecordingsServices> _recordings;
  std::unique_ptr<DesktopCaptureDevices> _capture;
  ScreenContext _screens;
  bool _useRemoteApi = true;
  bool _accountWatched = false;
};

}  // namespace lumex
