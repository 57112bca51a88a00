/*
 * Builds the object that owns the notifier, the router and the services, and fills one table of
 * screen dependencies from them. openForProcess makes the storage and preferences, constructs the
 * registry and sets what install() reads later; install() then creates the sources, joins service
 * signals to them and puts bare pointers into _screens. Control also runs the other way: the
 * services receive the registry at construction, and it offers them navigation, dialogs and
 * sounds. Account values stay at defaults until _watchAccount has run, after which repository
 * changes come out as this object's signals.
 */
#include "app/app_registry.h"

#include <QGuiApplication>

#include "app/app_log.h"
#include "app/app_services.h"
#include "app/chats_repository_attachment_source.h"
#include "app/chats_repository_composer_source.h"
#include "app/chats_repository_group_settings_source.h"
#include "app/chats_repository_list_source.h"
#include "app/chats_repository_thread_source.h"
#include "app/desktop_capture_devices.h"
#include "app/registry_new_chat_source.h"
#include "app/registry_settings_source.h"
#include "app/registry_sign_in.h"
#include "app/registry_stories_source.h"
#include "app/registry_user_profile_source.h"
#include "core/api/api_client.h"
#include "core/config/app_config.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/ui/chat_error_messages.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/calls/data/call_recording_store.h"
#include "features/calls/data/calls_history_repository.h"
#include "features/calls/data/calls_service.h"
#include "features/calls/data/desktop_call_media.h"
#include "features/calls/domain/call_history_mapper.h"
#include "features/chats/data/chat_groups.h"
#include "features/chats/data/chat_media_sender.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/data/scheduled_messages_service.h"
#include "features/notifications/message_notification_sound.h"
#include "features/notifications/push_settings_repository.h"
#include "features/settings/data/account_repository.h"
#include "features/settings/data/phone_book_contact_sync.h"
#include "platform/app_directories.h"
#include "platform/json_file_preferences.h"
#include "platform/linux_secure_storage.h"
#include "platform/log.h"
#include "ui/callhistory/call_recordings_view_model.h"
#include "ui/contacts/account_contacts_source.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/ui_notifier.h"
#include "ui/notifications/app_update_prompt_view_model.h"
#include "ui/notifications/device_login_alert_view_model.h"
#include "ui/notifications/in_app_message_banner_view_model.h"
#include "ui/notifications/login_code_alert_view_model.h"
#include "ui/shell/app_router.h"
#include "ui/shell/open_chat.h"
#include "ui/shell/route_args.h"

namespace lumex {

// The router takes the notifier's pointer, so the order of initialisation counts. C++ follows the
// order of declaration in the class and not this list, so _notifier has to be declared ahead of
// _router. The services receive *this while it is still under construction.
AppRegistry::AppRegistry(AppServicesEnvironment environment, QObject* parent)
    : AccountSession(parent),
      _notifier(std::make_unique<UiNotifier>(nullptr)),
      _router(std::make_unique<AppRouter>(_notifier.get())),
      _services(std::make_unique<AppServices>(std::move(environment), *this)) {
  _screens.router = _router.get();
  _screens.notifier = _notifier.get();
}

// The environment carries bare pointers to the storage and the preferences, while the unique_ptrs
// stay in this function until the registry exists and then move into it. Moving a unique_ptr
// leaves the object where it is, so the pointers already given to the services stay valid.
std::unique_ptr<AppRegistry> AppRegistry::openForProcess(const AppDirectories& directories) {
  std::unique_ptr<SecureStorage> storage =
      LinuxSecureStorage::openWithKeyFile(directories.support + QStringLiteral("/secure"));
  auto preferences =
      std::make_unique<JsonFilePreferences>(directories.support + QStringLiteral("/preferences.json"));
  AppServicesEnvironment environment;
  environment.apiBaseUrl = AppConfig::apiBaseUrl();
  environment.useRemoteApi = AppConfig::useRemoteApi();
  environment.secureStorage = storage.get();
  environment.preferences = preferences.get();
  environment.directories = directories;
  environment.callSessionFactory = webRtcCallSessionFactory();
  environment.callDevices = desktopCallDeviceHooks();
  // Copied out first, because the environment is moved from on the next line.
  const bool useRemoteApi = environment.useRemoteApi;
  auto registry = std::make_unique<AppRegistry>(std::move(environment));
  // Has to be set before install(), where the thread source takes its copy as hasServer; a later
  // change would not reach it.
  registry->_useRemoteApi = useRemoteApi;
  registry->_ownedStorage = std::move(storage);
  registry->_ownedPreferences = std::move(preferences);
  return registry;
}

// Defined in this file because destroying the unique_ptr members needs their complete types, which
// the includes above supply.
AppRegistry::~AppRegistry() = default;

void AppRegistry::install() {
  // Under a plain QCoreApplication the cast gives null and no foreground changes are reported.
  // With a GUI, ApplicationActive alone counts as foreground; inactive, hidden and suspended count
  // as background.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      _services->onAppForegroundChanged(state == Qt::ApplicationActive);
    });
  }
  _screens.startup = this;
  _screens.account = this;
  _screens.avatars = this;
  // Watching starts first, because the getters answer with defaults until then. The signals that
  // follow make the shell read the values again.
  _signIn = std::make_unique<RegistrySignIn>(*_services, [this]() {
    _watchAccount();
    emit activeAccountChanged();
    emit displayNameChanged();
    emit avatarPreviewChanged();
    emit paletteChanged();
  });
  _screens.signIn = _signIn.get();
  // The chat list reads the real repository; the registry's notices reach it.
  AppServices& services = *_services;
  ChatsRepositoryListSource::Hooks hooks;
  // The capture binds to the AppServices object behind the local reference and not to the local
  // itself, so the hooks go on working after install() returns.
  hooks.ensureCloudCallbacks = [&services]() { services.ensureCloudCallbacks(); };
  hooks.scheduleHeavyStartupTasksOnce = [&services]() { services.scheduleHeavyStartupTasksOnce(); };
  hooks.syncChatsPull = [&services]() { return services.syncChatsPull(); };
  LocalChatsDatabase& localChats = services.localChatsDatabase();
  // Asked at the moment of the call; the openingChanged connection below tells the list when to
  // ask again.
  hooks.messagesLoading = [&localChats]() { return localChats.isOpening(); };
  _chatList = std::make_unique<ChatsRepositoryListSource>(services.chatsRepository(), std::move(hooks));
  // The source is the receiver, so Qt cuts the connection when the source is destroyed. A signal
  // is joined to a signal here, so the list's listeners hear the source and need not know the
  // database or the services.
  connect(&localChats, &LocalChatsDatabase::openingChanged, _chatList.get(),
          &ChatListSource::messagesLoadingChanged);
  connect(&services, &AppServices::chatSynced, _chatList.get(), &ChatListSource::chatSynced);
  connect(&services, &AppServices::storiesChanged, _chatList.get(), &ChatListSource::storiesChanged);
  connect(&services, &AppServices::storiesStoreChanged, _chatList.get(),
          &ChatListSource::storiesStoreChanged);
  // _screens holds a bare pointer and the unique_ptr member owns the object, so the member must
  // not be reset while a screen still uses it.
  _screens.chatList = _chatList.get();
  _composer = std::make_unique<ChatsRepositoryComposerSource>(services.chatsRepository());
  _screens.composer = _composer.get();
  _screens.scheduledMessages = &services.scheduledMessages();
  _groupSettings = std::make_unique<ChatsRepositoryGroupSettingsSource>(
      services.chatsRepository(), services.accountRepository(), services.authSessionRepository());
  _screens.groupSettings = _groupSettings.get();
  // changeNotices() is the context as well as the sender, so the relay ends when it is destroyed.
  // Its signal carries a plain string: nullopt becomes an empty string and "c1" stays "c1".
  connect(&services, &AppServices::chatSynced, _groupSettings->changeNotices(),
          [notices = _groupSettings->changeNotices()](const std::optional<QString>& chatId) {
            emit notices->chatChanged(chatId.value_or(QString()));
          });
  _installChatThreadSource();
  _screens.callHistory = &services.callsHistoryRepository();
  // A recording goes into a chat as a forwarded voice message.
  _recordings = std::make_unique<CallRecordingsServices>();
  _recordings->store = &services.callRecordingStore();
  _recordings->sendVoice = [&services](QString chatId, int seconds, QString path) {
    return services.chatsRepository().mediaSender().sendVoiceMessage(std::move(chatId), seconds,
                                                                     std::move(path), true);
  };
  _screens.callRecordings = _recordings.get();
  // The contacts screen changes the account's contacts; a chat it opens is
  // stored as the chat list's row at once.
  AccountContactsSource::Hooks contactHooks;
  // The contacts source acts through four hooks and the three objects passed to it below, so it
  // does not depend on the whole of AppServices.
  contactHooks.syncContacts = [&services](bool force) { return services.syncPhoneBookContacts(force); };
  contactHooks.addContact = [&services](QString name, QString phone) {
    return services.phoneBookContactSync().addContact(std::move(name), std::move(phone));
  };
  contactHooks.openDirectChat = [&services](QString name, QString phone) {
    return services.chatsRepository().groups().openOrCreateDirectChat(std::move(name), std::move(phone));
  };
  contactHooks.startCall = [&services](QString name, QString phone) {
    return services.startCallForContact(std::move(name), std::move(phone));
  };
  _contacts =
      std::make_unique<AccountContactsSource>(services.accountRepository(), services.authSessionRepository(),
                                              services.korvoApi(), std::move(contactHooks));
  _screens.contacts = _contacts.get();
  _newChat = std::make_unique<RegistryNewChatSource>(services);
  _screens.newChat = _newChat.get();
  _installContactScreens();
  _installCallScreen();
  _installSettingsScreens();
  _installStories();
}

void AppRegistry::_installStories() {
  // The strip and the stories screens read the one stories repository.
  _stories = std::make_unique<RegistryStoriesSource>(*_services, *_router);
  _screens.stories = _stories.get();
  _screens.storyScreens = _stories.get();
}

void AppRegistry::_installSettingsScreens() {
  // The same refresh as after a sign-in, with chatBackgroundChanged added.
  _settings = std::make_unique<RegistrySettingsSource>(*_services, [this]() {
    _watchAccount();
    emit activeAccountChanged();
    emit displayNameChanged();
    emit avatarPreviewChanged();
    emit paletteChanged();
    emit chatBackgroundChanged();
  });
  // One object serves these four roles, so they share its state and it has to live as long as one
  // of them is in use.
  _screens.settings = _settings.get();
  _screens.profileSettings = _settings.get();
  _screens.blockedContacts = _settings.get();
  _screens.accountSwitcher = _settings.get();
}

void AppRegistry::_installCallScreen() {
  AppServices& services = *_services;
  _screens.calls = &services.callsService();
  // The avatar is looked up when the call screen asks, so it reflects the repository at that
  // moment and not at install().
  _screens.callAvatarFor = [&services](QString chatId, QString name) {
    return services.chatsRepository().chatAvatar(chatId, name);
  };
}

void AppRegistry::_installContactScreens() {
  _screens.contactVerification = &_services->contactVerificationService();
  _userProfile = std::make_unique<RegistryUserProfileSource>(*_services);
  _screens.userProfile = _userProfile.get();
}

void AppRegistry::_installChatThreadSource() {
  // Open chat threads read the real repository and the sync engine; the
  // foreground chat goes to every service that keeps one.
  AppServices& services = *_services;
  ChatsRepositoryThreadSource::Hooks hooks;
  hooks.setForegroundChat = [&services](std::optional<QString> chatId) {
    services.setForegroundChat(chatId);
  };
  // Turns a failed send into text for the user. An exception_ptr has to be rethrown to be read: a
  // std::exception gives its own message, while another type is logged and falls through to the
  // last return. A null pointer throws nothing and ends there too, with the general "send failed"
  // error.
  hooks.sendErrorText = [](std::exception_ptr error) {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const std::exception& failure) {
      return messageSendErrorMessage(failure);
    } catch (...) {
      // The send reaches the media pipeline, a foreign library.
      logCaught(lumexAppLog(), "send a message", std::current_exception());
    }
    return messageSendErrorMessage(std::runtime_error("send failed"));
  };
  hooks.hasServer = _useRemoteApi;
  hooks.savedContacts = [&services]() { return services.accountRepository().contacts(); };
  hooks.startCall = [&services](QString chatId, QString peerName, bool video) {
    return services.startCallForChat(std::move(chatId), std::move(peerName), video);
  };
  // The chat's cached call log, as messages from the own id or the peer.
  hooks.callEntries = [&services](const QString& chatId) {
    // Read on each call and not captured, so after an account change the entries are still sorted
    // into own and peer by the current id.
    const QString ownId = services.chatsRepository().ownId();
    QList<ChatMessage> entries;
    for (const CallHistoryEntry& entry : services.callsHistoryRepository().cachedForChat(chatId))
      entries.append(CallHistoryMapper::toChatMessage(entry, ownId));
    return entries;
  };
  // The hooks are moved away here, so a hook assigned after this line would not reach the source.
  _chatThread = std::make_unique<ChatsRepositoryThreadSource>(services.chatsRepository(),
                                                              services.cloudDatabase(), std::move(hooks));
  ChatThreadSource* thread = _chatThread.get();
  connect(&services, &AppServices::chatSynced, thread, &ChatThreadSource::chatSynced);
  connect(&services.localChatsDatabase(), &LocalChatsDatabase::accountWorkEnded, thread,
          &ChatThreadSource::accountLeft);
  connect(&services, &AppServices::chatMessageSync, thread, &ChatThreadSource::chatMessageSync);
  connect(&services.scheduledMessages(), &ScheduledMessagesService::sent, thread,
          &ChatThreadSource::scheduledSent);
  // Of the event just the chat id goes on. The receiver reads typing and online state elsewhere,
  // which works because the realtime handlers update the repository before they signal.
  connect(&services, &AppServices::peerPresenceChanged, thread,
          [thread](const PeerPresenceEvent& event) { emit thread->peerPresenceChanged(event.chatId); });
  _screens.chatThread = thread;
  _attachments = std::make_unique<ChatsRepositoryAttachmentSource>(
      services.chatsRepository(), services.accountRepository(), services.authSessionRepository(),
      services.mediaFileCache());
  _screens.attachments = _attachments.get();
  _capture = std::make_unique<DesktopCaptureDevices>();
  _screens.capture = _capture.get();
}

void AppRegistry::_watchAccount() {
  // The account repository is made on first use; the shell hears its
  // changes from then on.
  if (_accountWatched) return;
  // Without the flag a second call would add a second set of listeners, and one change would then
  // be signalled twice. The getters below read the flag as well.
  _accountWatched = true;
  AccountRepository& account = _services->accountRepository();
  // The listeners ignore the new value: they say that something changed, and the receiver asks the
  // getter for it.
  account.paletteNotifier.addListener([this](const AppThemePalette&) { emit paletteChanged(); });
  account.avatarPreviewNotifier.addListener([this](const QString&) { emit avatarPreviewChanged(); });
  // A new account's name arrives after the shell is shown (the profile saved
  // by the sign-in, the server's profile at start-up).
  account.displayNameNotifier.addListener([this](const QString&) { emit displayNameChanged(); });
  account.chatBackgroundNotifier.addListener(
      [this](const std::optional<QString>&) { emit chatBackgroundChanged(); });
}

// ---- AccountSession ----

AppThemePalette AppRegistry::palette() const {
  // Before _watchAccount the default is answered without calling accountRepository(), so painting
  // the first screen does not create the repository early. The other account getters keep the same
  // rule with empty strings.
  if (!_accountWatched) return AppThemePalette::gray;
  return _services->accountRepository().themePalette();
}

QString AppRegistry::displayName() const {
  if (!_accountWatched) return {};
  return _services->accountRepository().displayName();
}

QString AppRegistry::avatarPreview() const {
  if (!_accountWatched) return {};
  // Read from the same notifier whose listener sends avatarPreviewChanged, so the signal and the
  // value agree.
  return _services->accountRepository().avatarPreviewNotifier.value();
}

QCoro::Task<std::optional<QString>> AppRegistry::readActiveUserId() {
  const std::optional<QString> userId = co_await _services->authSessionRepository().readActiveUserId();
  co_return userId;
}

QCoro::Task<bool> AppRegistry::signOutAccount(QString userId, bool revokeOnServer) {
  // The signals below go out whatever the result, and after the services have finished, so the
  // shell reads the state the sign-out left behind.
  const bool remains = co_await _services->signOutAccount(userId, revokeOnServer);
  emit activeAccountChanged();
  emit displayNameChanged();
  emit avatarPreviewChanged();
  co_return remains;
}

QCoro::Task<std::optional<QString>> AppRegistry::addContact(QString name, QString phone) {
  // Watching starts before the call, so account changes that happen while it runs are heard.
  _watchAccount();
  const std::optional<QString> error = co_await _services->phoneBookContactSync().addContact(name, phone);
  co_return error;
}

// The strings are taken by value and so live in the coroutine's frame; they stay valid while the
// call is awaited even if the caller's own are gone.
QCoro::Task<QString> AppRegistry::openDirectChatForContact(QString name, QString phone) {
  const QString chatId = co_await _services->openDirectChatForContact(name, phone);
  co_return chatId;
}

QString AppRegistry::chatBackgroundPath() const {
  if (!_accountWatched) return {};
  // No chosen background gives an empty path, the same answer as before the account is watched.
  return _services->accountRepository().chatBackgroundPath().value_or(QString());
}

// ---- StartupServices ----

QCoro::Task<> AppRegistry::deriveDatabaseKey(QString userId) {
  co_await _services->chatCryptoService().deriveDatabaseKey(userId);
}

QCoro::Task<bool> AppRegistry::isLoggedIn() {
  const bool in = co_await _services->authSessionRepository().isLoggedIn();
  co_return in;
}

QCoro::Task<> AppRegistry::loadPushSettings() {
  // The load runs to its end without a wait; the co_return is there so that the caller gets a
  // task, as from the other start-up steps.
  _services->pushSettingsRepository().load();
  co_return;
}

// There is nothing to set up, so the task completes at once and the flag is ignored.
QCoro::Task<> AppRegistry::refreshNotificationPlatformSetup(bool) { co_return; }

// Watching comes first, so changes made during the activation are signalled. The three signals
// afterwards cover values that were read as defaults before, whether or not the activation changed
// them.
QCoro::Task<> AppRegistry::activateSessionForStartup() {
  _watchAccount();
  co_await _services->activateSessionForStartup();
  emit displayNameChanged();
  emit avatarPreviewChanged();
  emit paletteChanged();
}

QCoro::Task<> AppRegistry::loadPersistedPreferences() {
  // The repository is watched before it loads, so restored values can reach the shell through the
  // listeners.
  _watchAccount();
  co_await _services->accountRepository().loadPersistedPreferences();
}

QCoro::Task<QString> AppRegistry::resolveInitialRoute(bool signedIn) {
  // A static function decides from signedIn alone, so no service has to be ready for this step.
  QString route = AppServices::resolveInitialRoute(signedIn);
  co_return route;
}

void AppRegistry::runLightStartupTasks() {
  // Does not wait for the tasks: a failure is logged under this label and does not reach the
  // caller.
  fireAndForget(lumexAppLog(), "run the light start-up tasks", _services->runLightStartupTasks());
}

void AppRegistry::onChatListFirstFrame() {
  // Passed as a function because the answer can change while the update is being looked up: what
  // counts is whether a screen is on the stack when the prompt is due, not when the check starts.
  const std::function<bool()> mounted = [this] { return _router->depth() > 0; };
  fireAndForget(lumexAppLog(), "offer an app update", _services->maybeShowUpdatePrompt(mounted));
  // The chat list's hook leads to the same function, so the heavy tasks may be requested from both
  // places.
  _services->scheduleHeavyStartupTasksOnce();
}

// ---- AvatarSource ----

QString AppRegistry::apiBaseUrl() const { return _services->apiClient().baseUrl(); }

QCoro::Task<QByteArray> AppRegistry::getBytes(QString url, bool authenticate, qint64 maxBytes) {
  // The limit and the authentication choice go to the client unchanged; no limit is added here.
  QByteArray bytes = co_await _services->apiClient().getBytes(url, authenticate, maxBytes);
  co_return bytes;
}

// ---- SessionActivation ----

KorvoApi& AppRegistry::korvoApi() { return _services->korvoApi(); }

AuthSessionRepository& AppRegistry::authSessions() { return _services->authSessionRepository(); }

QCoro::Task<> AppRegistry::activateSignedInSession() {
  // The same order as at start-up, with activeAccountChanged added because the account itself may
  // be a different one.
  _watchAccount();
  co_await _services->activateSignedInSession();
  emit activeAccountChanged();
  emit displayNameChanged();
  emit avatarPreviewChanged();
  emit paletteChanged();
}

// ---- RegistryNavigator ----

bool AppRegistry::hasNavigator() const { return _router->depth() > 0; }

// Gives the same answer as hasNavigator: a stack that is not empty stands for both.
bool AppRegistry::hasMountedScreen() const { return _router->depth() > 0; }

void AppRegistry::replaceAll(const QString& route) { _router->pushNamedAndRemoveAll(route); }

void AppRegistry::openChat(const QString& chatId, bool focusComposer, const QString& title) {
  OpenChat::openWithNavigator(*_router, chatId, focusComposer, title);
}

void AppRegistry::openCallScreen(const CallScreenRequest& request, std::function<void()> onClosed) {
  CallScreenArgs args;
  args.peerName = request.peerName;
  args.isOutgoing = request.isOutgoing;
  args.phase = request.phase;
  args.video = request.video;
  AppRouter& router = *_router;
  // The id marks this one screen, so two calls opened under the same route name can be told apart.
  const int routeId = router.pushNamed(QStringLiteral("/call"), QVariant::fromValue(args));
  // Closed once this call screen is no longer on the stack; another call's
  // screen does not keep it open.
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = connect(&router, &AppRouter::stackChanged, this, [connection, onClosed, &router, routeId]() {
    // Say this screen got id 7. A change that leaves 7 on the stack, such as another call's screen
    // 8 opening above it, returns here; the change that removes 7 goes on to onClosed.
    if (router.isOpen(routeId)) return;
    // Cut before onClosed runs, since that callback may change the stack itself and would
    // otherwise be called a second time. The lambda needs a handle that connect returns after the
    // lambda is made, hence the shared_ptr that is filled in afterwards.
    QObject::disconnect(*connection);
    if (onClosed) onClosed();
  });
}

QCoro::Task<bool> AppRegistry::showLoginCodeDialog(QString text, QString code) {
  const bool shown = co_await LoginCodeAlertDialog::show(text, code);
  co_return shown;
}

QCoro::Task<bool> AppRegistry::showDeviceLoginDialog(QString text, QString deviceId,
                                                     std::function<void(QString)> onResult,
                                                     std::function<QCoro::Task<bool>()> revoke) {
  const bool shown =
      co_await DeviceLoginAlertDialog::show(text, deviceId, std::move(onResult), std::move(revoke));
  co_return shown;
}

void AppRegistry::showSnackBar(const QString& message) { _notifier->showSnackBar(message); }

QCoro::Task<bool> AppRegistry::showInfoDialog(QString title, QString body, QString button,
                                              std::function<void()> onShown) {
  // The prompt's view model is reached through instance() and not owned by the registry; the
  // message banner's is reached the same way.
  const bool shown =
      co_await AppUpdatePromptViewModel::instance().show(title, body, button, std::move(onShown));
  co_return shown;
}

void AppRegistry::showMessageBanner(const QString& title, const QString& body, std::function<void()> onTap) {
  InAppMessageBannerViewModel::instance().show(title, body, std::move(onTap));
}

// Awaited and not fired off, so an exception from play() reaches whoever awaits this task.
QCoro::Task<> AppRegistry::playMessageSound() { co_await MessageNotificationSound::play(); }

}  // namespace lumex
