// The text flow end to end: Анна runs the desktop app (the service registry,
// its view-models and the real QML, headless) against the loopback server;
// Борис is two real devices. Анна signs in, opens the chat from the list and
// sends; both of Борис's devices open the message; his reply shows live in
// her open thread, and her bubble's ticks follow his delivery and read marks.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QQuickStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include "app/app_registry.h"
#include "app/open_chat.h"
#include "app/ui_notifier.h"
#include "core/bootstrap/app_services.h"
#include "core/e2ee_integration/e2ee_devices.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/scheduled_messages_service.h"
#include "features/chats/domain/message_envelope.h"
#include "platform/app_directories.h"
#include "platform/preferences.h"
#include "support/run_task.h"
#include "testserver/server_core.h"
#include "testserver/test_control_routes.h"
#include "tests/app/ui_harness.h"

namespace lumex::test {
namespace {

const QString annaPhone = QStringLiteral("+79990000001");
const QString borisPhone = QStringLiteral("+79990000002");

class TextFlowE2e : public E2eeServerFixture {
 protected:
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

    AppServicesEnvironment environment;
    environment.apiBaseUrl = server->baseUrl().toString();
    environment.secureStorage = &secure;
    environment.preferences = &preferences;
    environment.directories = AppDirectories::under(folder.path());
    environment.clock = &clock;
    registry = std::make_unique<AppRegistry>(std::move(environment));
    registry->install();
  }

  void TearDown() override {
    app.reset();
    if (registry) {
      runTask(registry->services().stopRealtime());
      EXPECT_TRUE(waitUntil([&] { return !registry->services().heavyStartupRunning(); }));
      processEvents();
    }
    registry.reset();
    processEvents();
    OpenChat::clearDesktopSelection();
    while (!UiNotifier::instance().current().isEmpty()) UiNotifier::instance().dismissCurrent();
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

  // The item once it is shown and can be used.
  QQuickItem* ready(const QString& objectName) {
    QQuickItem* found = nullptr;
    waitUntil([&] {
      found = app->item(objectName);
      return found && found->isVisible() && found->isEnabled() && found->width() > 0;
    });
    return found && found->isVisible() && found->isEnabled() ? found : nullptr;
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
  // A property of a part of a message's bubble, empty while there is none.
  QString bubblePart(const QString& messageId, const QString& part, const char* name) const {
    QQuickItem* bubble = app->item(QStringLiteral("bubble_") + messageId);
    QQuickItem* found = bubble ? findItem(bubble, part) : nullptr;
    return found ? found->property(name).toString() : QString();
  }
  QString deliveryStatus(const QString& messageId) const {
    return bubblePart(messageId, QStringLiteral("deliveryIcon"), "status");
  }

  // Анна signs in with the code the server issued and opens the chat Борис
  // started from her chat list.
  void signInAndOpenTheChat() {
    app = std::make_unique<AppWindow>();
    ASSERT_TRUE(app->window);
    app->window->requestActivate();

    type(QStringLiteral("authPhoneField"), QStringLiteral("9990000001"));
    ASSERT_EQ(property(QStringLiteral("authPhoneField"), "text"), "+7(999)000-00-01");
    click(QStringLiteral("authPhoneButton"));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("authCodeField")));
    ASSERT_TRUE(waitUntil([&] { return property(QStringLiteral("authCodeButton"), "text") == "Войти"; }));
    const QString code = server->lastSignInCode(annaPhone).value_or(QString());
    ASSERT_EQ(code.size(), 5);
    type(QStringLiteral("authCodeField"), code);
    click(QStringLiteral("authCodeButton"));
    ASSERT_TRUE(app->waitForItem(QStringLiteral("desktopHomeShell")));
    EXPECT_EQ(runTask(registry->services().authSessionRepository().readActiveUserId()), annaUserId);

    // The chat Борис opened is listed under his name; a click opens it.
    ASSERT_TRUE(app->waitForItem(chatRow()));
    EXPECT_EQ(app->item(chatRow())->property("title").toString(), QString::fromUtf8("Борис"));
    click(chatRow());
    ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
    EXPECT_EQ(property(QStringLiteral("chatThreadTitle"), "text"), QString::fromUtf8("Борис"));
  }
  QString chatRow() const { return QStringLiteral("chatRow_") + chatId; }

  // The stored message of the chat sent by `userId`, as the server lists it.
  std::optional<Json> storedFrom(const QString& userId) const {
    const Json stored = server->storedMessages(chatId);
    for (const Json& message : stored) {
      if (textForm(message, "senderUserId") == userId) return message;
    }
    return std::nullopt;
  }

  // Борис's device fetches the chat and reads the text of Анна's message.
  QString readOn(E2eeDevice& device, const QString& messageId) {
    const QList<Json> messages = runTask(device.api->getMessages(chatId));
    for (const Json& message : messages) {
      if (textForm(message, "id") != messageId) continue;
      const QString plain = runTask(device.crypto->decryptMessage(
          chatId, messageId, E2eeMessageCrypto::packRemoteCiphertext(message), annaUserId,
          textForm(message, "senderUserId")));
      return MessageEnvelopeCodec::parse(plain).body;
    }
    return QStringLiteral("(not listed)");
  }

  QTemporaryDir folder;
  InMemorySecureStorage secure;
  InMemoryPreferences preferences;
  std::unique_ptr<AppRegistry> registry;
  std::unique_ptr<AppWindow> app;
  QString annaUserId;
  QString borisUserId;
  QString chatId;
  std::unique_ptr<E2eeDevice> boris1;
  std::unique_ptr<E2eeDevice> boris2;
};

TEST_F(TextFlowE2e, SentTextReachesBothDevicesAndTheReplyAndReadMarkShowLive) {
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  const QString row = chatRow();

  // Typed and sent with Enter: the server keeps one message from Анна.
  const QString hello = QString::fromUtf8("Привет, Борис! Как дела?");
  type(QStringLiteral("composerField"), hello);
  QTest::keyClick(app->window, Qt::Key_Return);
  std::optional<Json> sent;
  ASSERT_TRUE(waitUntil([&] { return (sent = storedFrom(annaUserId)).has_value(); }));
  const QString sentId = textForm(*sent, "id");
  EXPECT_TRUE(waitUntil([&] { return property(QStringLiteral("composerField"), "text").isEmpty(); }));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + sentId));
  EXPECT_EQ(bubblePart(sentId, QStringLiteral("messageText"), "text"), hello);
  EXPECT_TRUE(waitUntil([&] { return deliveryStatus(sentId) == "sent"; })) << deliveryStatus(sentId).toStdString();

  // Each of Борис's devices opens it from the server's copy.
  EXPECT_EQ(readOn(*boris1, sentId), hello);
  EXPECT_EQ(readOn(*boris2, sentId), hello);

  // Борис answers from his first device once Анна's device can be reached
  // (its keys are on the server and the app listens).
  const QString annaDevice = runTask(registry->services().authSessionRepository().readDeviceId()).value_or(QString());
  ASSERT_FALSE(annaDevice.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return server->core().store.bundles.count(annaDevice) == 1; }));
  ASSERT_TRUE(waitUntil([&] { return server->connectedSockets() > 0; }));
  const QString reply = QString::fromUtf8("Отлично, спасибо!");
  const QString replyId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  ParsedEnvelope envelope;
  envelope.body = reply;
  const MessageWirePayload wire = runTask(
      boris1->crypto->encryptForWire(chatId, false, replyId, annaUserId, MessageEnvelopeCodec::encodeV1(envelope)));
  runTask(boris1->api->sendMessage(chatId, wire.ciphertext, wire.algorithm, wire.keyId, wire.iv, replyId));

  // It shows in the open thread without any action of Анна's.
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + replyId));
  EXPECT_TRUE(waitUntil([&] { return bubblePart(replyId, QStringLiteral("messageText"), "text") == reply; }))
      << bubblePart(replyId, QStringLiteral("messageText"), "text").toStdString();
  EXPECT_FALSE(bubblePart(replyId, QStringLiteral("deliveryIcon"), "visible") == "true");
  // The open chat reads it: Борис hears so, and the row shows nothing unread.
  EXPECT_TRUE(waitUntil([&] {
    const std::optional<Json> stored = storedFrom(borisUserId);
    const Json readers = stored ? stored->value("readBy", Json::array()) : Json::array();
    return readers.size() == 1 && textForm(readers[0], "userId") == annaUserId;
  }));
  EXPECT_TRUE(waitUntil([&] { return app->item(row)->property("badgeText").toString().isEmpty(); }))
      << app->item(row)->property("badgeText").toString().toStdString();

  // The ticks of Анна's bubble follow Борис's marks.
  runTask(boris2->api->updateMessageStatus(chatId, sentId, QStringLiteral("delivered")));
  EXPECT_TRUE(waitUntil([&] { return deliveryStatus(sentId) == "delivered"; }))
      << deliveryStatus(sentId).toStdString();
  runTask(boris1->api->updateMessageStatus(chatId, sentId, QStringLiteral("read")));
  EXPECT_TRUE(waitUntil([&] { return deliveryStatus(sentId) == "read"; })) << deliveryStatus(sentId).toStdString();

  QQuickItem* list = app->item(QStringLiteral("messageList"));
  ASSERT_TRUE(list);
  EXPECT_TRUE(waitUntil([&] { return !list->property("moving").toBool(); }));
  const QString picture = app->screenshot(QStringLiteral("e2e-text-flow-thread"));
  EXPECT_FALSE(QImage(picture).isNull());
}

// A text scheduled for the open chat goes out when due: Борис's device
// reads it, and Анна's thread shows it once, sent, with the count of
// scheduled items gone.
TEST_F(TextFlowE2e, AScheduledTextThatWentOutShowsOnceAsSentInTheOpenThread) {
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  QQuickItem* list = app->item(QStringLiteral("messageList"));
  ASSERT_TRUE(list);
  const int rowsBefore = list->property("count").toInt();

  ScheduledMessagesService& scheduled = registry->services().scheduledMessages();
  const QString later = QString::fromUtf8("Напоминаю про завтра");
  ScheduledChatMessage draft;
  draft.chatId = chatId;
  draft.kind = ScheduledPayloadKind::text;
  draft.text = later;
  // Due already: the app's clock stands still, so only the send below sends it.
  draft.sendAt = clock.nowUtc().addSecs(-1).toLocalTime();
  runTask(scheduled.schedule(draft));
  ASSERT_EQ(scheduled.store().forChat(chatId).size(), 1);
  const QString itemId = scheduled.store().forChat(chatId).first().id;
  ASSERT_TRUE(app->waitForItem(QStringLiteral("scheduledCountRow")));
  EXPECT_EQ(property(QStringLiteral("scheduledCountRow"), "text"), QString::fromUtf8("Отложенные: 1"));

  runTask(scheduled.sendNow(itemId));
  ASSERT_TRUE(waitUntil([&] { return scheduled.stateOf(itemId) == ScheduledItemState::sent; }));
  const std::optional<Json> sent = storedFrom(annaUserId);
  ASSERT_TRUE(sent.has_value());
  const QString sentId = textForm(*sent, "id");
  EXPECT_EQ(readOn(*boris1, sentId), later);

  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + sentId));
  EXPECT_TRUE(waitUntil([&] { return bubblePart(sentId, QStringLiteral("messageText"), "text") == later; }))
      << bubblePart(sentId, QStringLiteral("messageText"), "text").toStdString();
  EXPECT_TRUE(waitUntil([&] { return deliveryStatus(sentId) == "sent"; }))
      << deliveryStatus(sentId).toStdString();
  EXPECT_EQ(list->property("count").toInt(), rowsBefore + 1);
  EXPECT_TRUE(waitUntil([&] { return !app->item(QStringLiteral("scheduledCountRow"))->isVisible(); }));
}

}  // namespace
}  // namespace lumex::test
