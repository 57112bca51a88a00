#pragma once
// The desktop app (the service registry, its view-models and the real QML,
// headless) against the loopback server, as a person uses it: Анна is the
// app's user and has no device yet; Борис is two real devices and has opened
// a direct chat with her.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPointer>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "app/app_registry.h"
#include "app/app_services.h"
#include "app/app_update_prompt.h"
#include "core/e2ee_integration/e2ee_devices.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/calls/data/desktop_call_media.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/domain/message_envelope.h"
#include "platform/app_directories.h"
#include "platform/linux_secure_storage.h"
#include "platform/preferences.h"
#include "support/detached_chains.h"
#include "support/run_task.h"
#include "tests/ui/support/ui_harness.h"
#include "testserver/server_core.h"
#include "testserver/test_control_routes.h"
#include "ui/chatlist/chat_list_row.h"
#include "ui/chatlist/chat_list_view_model.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/open_chat.h"
#include "ui/thread/chat_attachments_view_model.h"

namespace lumex::test {

// A second person's copy of the app: a registry of its own (its own secure
// store, preferences and folder, not installed into the screens), signed in
// on a fresh device of theirs and listening on its own realtime connection.
struct PeerApp {
  PeerApp(const QString& apiBaseUrl, ManualClock& clock, const E2eeDevice& device, const QString& phone,
          const QString& name) {
    AppServicesEnvironment environment;
    environment.apiBaseUrl = apiBaseUrl;
    environment.secureStorage = &secure;
    environment.preferences = &preferences;
    environment.directories = AppDirectories::under(folder.path());
    environment.clock = &clock;
    registry = std::make_unique<AppRegistry>(std::move(environment));
    RemoteSessionArgs session;
    session.accessToken = device.token;
    session.deviceId = device.deviceId;
    session.displayName = name;
    session.phone = phone;
    session.refreshToken = QStringLiteral("refresh-") + device.deviceId;
    session.userId = device.userId;
    runTask(services().authSessionRepository().saveRemoteSession(session));
    runTask(services().activateSessionForStartup());
    services().scheduleHeavyStartupTasksOnce();
    waitUntil([&] { return !services().heavyStartupRunning(); }, std::chrono::seconds(60));
    runTask(services().startRealtimeIfLoggedIn());
  }
  ~PeerApp() {
    runTask(services().stopRealtime());
    waitUntil([&] { return !services().heavyStartupRunning(); });
    processEvents();
    registry.reset();
    processEvents();
  }
  AppServices& services() { return registry->services(); }
  ChatsRepository& chats() { return services().chatsRepository(); }

  QTemporaryDir folder;
  InMemorySecureStorage secure;
  InMemoryPreferences preferences;
  std::unique_ptr<AppRegistry> registry;
};

class DesktopAppE2e : public E2eeServerFixture {
 protected:
  static inline const QString annaPhone = QStringLiteral("+79990000001");
  static inline const QString borisPhone = QStringLiteral("+79990000002");

  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }

  void SetUp() override {
    // The app's services run on a stopped clock set to today, so nothing of
    // theirs waits on time; the server keeps the process clock.
    clock.setNowMicros(QDateTime::currentMSecsSinceEpoch() * 1000);
    E2eeServerFixture::SetUp();
    ASSERT_TRUE(folder.isValid());
    OpenChat::clearDesktopSelection();
    annaUserId = seed(annaPhone, QString::fromUtf8("Анна"), 0).first;
    auto [borisId, devices] = seed(borisPhone, QString::fromUtf8("Борис"), 2);
    borisUserId = borisId;
    boris1 = std::move(devices[0]);
    boris2 = std::move(devices[1]);
    registerDevice(*boris1);
    registerDevice(*boris2);
    // Борис started the conversation; Анна has no device yet.
    chatId = textForm(runTask(boris1->api->createDirectChat(annaPhone)), "id");
    ASSERT_FALSE(chatId.isEmpty());

    // This version's note was seen on an earlier run: it would take the
    // first click of every flow.
    preferences.setString(AppUpdatePrompt::shownForKey, AppUpdatePrompt::appVersion);
    startRegistry();
  }

  void TearDown() override {
    // The snack bars go with the app's registry, which quitting ends.
    if (registry) {
      while (!notifier().current().isEmpty()) notifier().dismissCurrent();
    }
    quitApp();
  }

  // The app's services over this computer's secure store, preferences and
  // folders, made the shell's.
  // The navigator and snack bars of the app's window.
  AppRouter& router() const { return registry->router(); }
  UiNotifier& notifier() const { return registry->notifier(); }

  void startRegistry() {
    AppServicesEnvironment environment;
    environment.apiBaseUrl = server->baseUrl().toString();
    environment.secureStorage = &secure;
    if (fileSecureStore) {
      fileStore = LinuxSecureStorage::openWithKeyFile(folder.filePath(QStringLiteral("secure")));
      environment.secureStorage = fileStore.get();
    }
    environment.preferences = &preferences;
    environment.directories = AppDirectories::under(folder.path());
    environment.clock = &clock;
    prepareCallMedia();
    environment.callSessionFactory = webRtcCallSessionFactory();
    registry = std::make_unique<AppRegistry>(std::move(environment));
    registry->install();
  }
  // The window closes and the process's services end, as at quit; what the
  // computer keeps (secure store, preferences, files) stays.
  void quitApp() {
    app.reset();
    if (registry) {
      runTask(registry->services().stopRealtime());
      EXPECT_TRUE(waitUntil([&] { return !registry->services().heavyStartupRunning(); }));
      processEvents();
    }
    registry.reset();
    fileStore.reset();
    processEvents();
    EXPECT_TRUE(detachedChainsEnded());
    OpenChat::clearDesktopSelection();
  }

  std::pair<QString, std::vector<std::unique_ptr<E2eeDevice>>> seed(const QString& phone, const QString& name,
                                                                    int deviceCount) {
    const Json seeded = testserver::TestControlRoutes::seedUser(
        server->core(),
        Json{{"phone", phone.toStdString()}, {"displayName", name.toStdString()}, {"devices", deviceCount}});
    const QString userId = textForm(seeded["user"], "id");
    std::vector<std::unique_ptr<E2eeDevice>> devices;
    for (const Json& device : seeded["devices"]) {
      devices.push_back(std::make_unique<E2eeDevice>(server->baseUrl(), clock, userId, textForm(device, "id"),
                                                     textForm(device, "accessToken")));
    }
    return {userId, std::move(devices)};
  }

  // Opens the app's window, active, on the sign-in screen.
  void openApp() {
    app = std::make_unique<AppWindow>(registry->screens());
    ASSERT_TRUE(app->window);
    app->window->requestActivate();
  }

  // The sign-in screen's first two steps with the ten digits after +7: the
  // number, then the code the server issued for it, sent with the code
  // button once it reads `button` ("Войти" for a known number, "Далее" for
  // a new one).
  void enterNumberAndCode(const QString& digits, const QString& phone, const QString& button) {
    type(QStringLiteral("authPhoneField"), digits);
    ASSERT_EQ(property(QStringLiteral("authPhoneField"), "text"),
              QStringLiteral("+7(%1)%2-%3-%4")
                  .arg(digits.mid(0, 3), digits.mid(3, 3), digits.mid(6, 2), digits.mid(8, 2)));
    click(QStringLiteral("authPhoneButton"));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("authCodeField")));
    ASSERT_TRUE(waitUntil([&] { return property(QStringLiteral("authCodeButton"), "text") == button; }));
    const QString code = server->lastSignInCode(phone).value_or(QString());
    ASSERT_EQ(code.size(), 5);
    type(QStringLiteral("authCodeField"), code);
    click(QStringLiteral("authCodeButton"));
  }
  // Анна signs in and lands on the home shell.
  void signInAsAnna() {
    enterNumberAndCode(QStringLiteral("9990000001"), annaPhone, QStringLiteral("Войти"));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("desktopHomeShell")));
    ASSERT_EQ(runTask(registry->services().authSessionRepository().readActiveUserId()), annaUserId);
  }

  // Анна signs in with the code the server issued and opens the chat Борис
  // started from her chat list.
  void signInAndOpenTheChat() {
    openApp();
    signInAsAnna();
    if (HasFatalFailure()) return;

    // The chat Борис opened is listed under his name; a click opens it.
    ASSERT_TRUE(app->waitForItem(chatRow()));
    EXPECT_EQ(app->item(chatRow())->property("title").toString(), QString::fromUtf8("Борис"));
    click(chatRow());
    ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
    EXPECT_EQ(property(QStringLiteral("chatThreadTitle"), "text"), QString::fromUtf8("Борис"));
  }
  QString chatRow() const { return QStringLiteral("chatRow_") + chatId; }

  // The item once it is shown, can be used and has come to rest (a page
  // sliding in or a menu opening takes no click yet).
  QQuickItem* ready(const QString& objectName) {
    QQuickItem* found = nullptr;
    RestProbe probe(app->window);
    waitUntil([&] {
      found = findShownItem(app->window->contentItem(), objectName);
      return found && found->isEnabled() && probe.atRest(found);
    });
    return found && found->isVisible() && found->isEnabled() ? found : nullptr;
  }
  // No modal popup is shown or still sliding away: while one is, a click
  // lands on its veil and never reaches the page beneath. (Tool tips and the
  // snack bar are not modal.)
  bool modalPopupsClosed() {
    QString open;
    const bool closed = waitUntil([&] {
      for (QQuickItem* child : app->window->contentItem()->childItems()) {
        if (!child->inherits("QQuickOverlay")) continue;
        for (QQuickItem* shown : child->childItems()) {
          QObject* popup = shown->parent();
          if (!shown->isVisible() || !popup || !popup->property("modal").toBool()) continue;
          open = QString::fromUtf8(popup->metaObject()->className()) + " " + popup->objectName();
          return false;
        }
      }
      return true;
    });
    if (!closed) ADD_FAILURE() << "a modal popup stays open: " << open.toStdString();
    return closed;
  }
  void click(const QString& objectName) {
    QQuickItem* target = ready(objectName);
    ASSERT_TRUE(target) << objectName.toStdString();
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(app->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // Key events carrying each character, as a keyboard sends them.
  void type(const QString& objectName, const QString& text) {
    QQuickItem* target = ready(objectName);
    ASSERT_TRUE(target) << objectName.toStdString();
    target->forceActiveFocus();
    ASSERT_TRUE(waitUntil([target] { return target->hasActiveFocus(); })) << objectName.toStdString();
    for (const QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(app->window, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(app->window, &release);
    }
  }
  QString property(const QString& objectName, const char* name) const {
    QQuickItem* found = app->item(objectName);
    return found ? found->property(name).toString() : QString();
  }

  // Takes every snack bar away and waits until none is drawn: one over the
  // composer would take a click meant for it.
  void dismissSnacks() {
    while (!notifier().current().isEmpty()) notifier().dismissCurrent();
    waitUntil([&] {
      QObject* bar = app->engine->rootObjects().first()->findChild<QObject*>(QStringLiteral("snackBarPopup"));
      return !bar || !bar->property("visible").toBool();
    });
  }
  // The attachments button, then one of the sheet's entries.
  void pickFromSheet(const QString& value) {
    dismissSnacks();
    ASSERT_TRUE(modalPopupsClosed());
    click(QStringLiteral("composerAttachButton"));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("attach_") + value));
    click(QStringLiteral("attach_") + value);
  }
  // An item of a message's bubble in the open thread.
  QQuickItem* bubblePart(const QString& messageId, const QString& name) const {
    QQuickItem* bubble = app->item(QStringLiteral("bubble_") + messageId);
    return bubble ? findItem(bubble, name) : nullptr;
  }
  ChatAttachmentsViewModel* attachments() const {
    QQuickItem* screen = app->item(QStringLiteral("chatThreadScreen"));
    return screen ? screen->property("attachments").value<ChatAttachmentsViewModel*>() : nullptr;
  }

  // The snack bar on screen; the next one comes forward.
  bool snackShown(const QString& text) {
    UiNotifier& bars = notifier();
    return waitUntil([&] {
      if (bars.current() == text) return true;
      if (!bars.current().isEmpty()) bars.dismissCurrent();
      return false;
    });
  }

  // Opens the switcher from the rail's avatar once nothing covers the shell.
  void openSwitcher() {
    // A snack bar stands above every sheet; the greeting would take the click.
    while (!notifier().current().isEmpty()) notifier().dismissCurrent();
    settleFrames(app->window);
    click(QStringLiteral("accountButton"));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("accountAdd")));
    ASSERT_TRUE(ready(QStringLiteral("account_") + annaUserId));
  }
  // The account is active before a switch or a sign-in ends: the home shell
  // is then built anew for it. Until the new one stands (`before` is the
  // shell from before), a click lands on the old shell, and what it opens
  // goes with it.
  void waitNewHomeShell(const QPointer<QQuickItem>& before) {
    ASSERT_TRUE(waitUntil([&] {
      QQuickItem* shell = findShownItem(app->window->contentItem(), QStringLiteral("desktopHomeShell"));
      QQuickItem* navigator = app->item(QStringLiteral("navigator"));
      return shell && shell != before.data() && navigator && !navigator->property("busy").toBool();
    }));
  }
  // Clicks the item once it no longer moves (a sheet slides in).
  void clickSettled(const QString& objectName) {
    QQuickItem* target = ready(objectName);
    ASSERT_TRUE(target) << objectName.toStdString();
    clickItem(target);
  }
  // Waits until the switcher is gone: a closing sheet's veil takes clicks.
  void waitSwitcherClosed() {
    ASSERT_TRUE(waitUntil([&] {
      QQuickItem* add = app->item(QStringLiteral("accountAdd"));
      return !add || !add->isVisible();
    }));
    settleFrames(app->window);
  }
  // Scrolls the page's view so the item is on screen.
  void reveal(QQuickItem* target) {
    ASSERT_TRUE(target);
    for (QQuickItem* item = target->parentItem(); item; item = item->parentItem()) {
      if (!item->property("contentY").isValid() || !item->property("contentHeight").isValid()) continue;
      const qreal top =
          target->mapToItem(item->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
      const qreal room = item->property("contentHeight").toReal() - item->height();
      item->setProperty("contentY", qBound<qreal>(0, top - item->height() / 3, qMax<qreal>(0, room)));
      break;
    }
    settleFrames(app->window);
  }
  // Clicks the item once it is on screen and at rest (a page or sheet
  // slides in; while a page transition runs, the page takes no click).
  void clickItem(QQuickItem* target) {
    ASSERT_TRUE(target);
    reveal(target);
    RestProbe probe(app->window);
    ASSERT_TRUE(waitUntil([&] { return probe.atRest(target); })) << target->objectName().toStdString();
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(app->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  bool listed(const QString& id) { return listKeys().contains(QStringLiteral("chat:") + id); }

  // The chat list's view state behind the pane on screen.
  ChatListViewModel* chatList() const {
    QQuickItem* pane = app->item(QStringLiteral("chatsListPane"));
    return pane ? pane->property("screen").value<ChatListViewModel*>() : nullptr;
  }
  // The list's rows as drawn, by key ("chat:<id>", "section:groups", …).
  std::optional<ChatListRow> listRow(const QString& key) const {
    ChatListViewModel* screen = chatList();
    if (!screen) return std::nullopt;
    for (const ChatListRow& row : screen->rows()->rows()) {
      if (row.key == key) return row;
    }
    return std::nullopt;
  }
  QStringList listKeys() const {
    QStringList keys;
    if (ChatListViewModel* screen = chatList()) {
      for (const ChatListRow& row : screen->rows()->rows()) keys << row.key;
    }
    return keys;
  }

  // Waits until Анна's device can be reached: its keys are on the server and
  // the app listens.
  void waitUntilAnnaListens() {
    const QString annaDevice =
        runTask(registry->services().authSessionRepository().readDeviceId()).value_or(QString());
    ASSERT_FALSE(annaDevice.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return server->core().store.bundles.count(annaDevice) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return server->connectedSockets() > 0; }));
  }

  // Борис writes `text` to Анна from his first device; answers its id.
  QString borisWrites(const QString& text) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    ParsedEnvelope envelope;
    envelope.body = text;
    const MessageWirePayload wire = runTask(boris1->crypto->encryptForWire(
        chatId, false, id, annaUserId, MessageEnvelopeCodec::encodeV1(envelope)));
    runTask(boris1->api->sendMessage(chatId, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv, id));
    return id;
  }

  int annasCount() const {
    int count = 0;
    for (const Json& message : server->storedMessages(chatId))
      if (textForm(message, "senderUserId") == annaUserId) ++count;
    return count;
  }
  // The newest message of the chat that Анна sent, once there is one more than `before`.
  QString annasNewest(int before) {
    QString id;
    waitUntil([&] {
      int count = 0;
      for (const Json& message : server->storedMessages(chatId)) {
        if (textForm(message, "senderUserId") != annaUserId) continue;
        ++count;
        id = textForm(message, "id");
      }
      return count > before;
    });
    return id;
  }

  // The stored message of the chat sent by `userId`, as the server lists it.
  std::optional<Json> storedFrom(const QString& userId) const {
    const Json stored = server->storedMessages(chatId);
    for (const Json& message : stored) {
      if (textForm(message, "senderUserId") == userId) return message;
    }
    return std::nullopt;
  }

  QTemporaryDir folder;
  InMemorySecureStorage secure;
  bool fileSecureStore = false;
  std::unique_ptr<SecureStorage> fileStore;
  InMemoryPreferences preferences;
  std::unique_ptr<AppRegistry> registry;
  std::unique_ptr<AppWindow> app;
  QString annaUserId;
  QString borisUserId;
  QString chatId;
  std::unique_ptr<E2eeDevice> boris1;
  std::unique_ptr<E2eeDevice> boris2;
};

}  // namespace lumex::test
