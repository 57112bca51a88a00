// The text flow end to end: Анна runs the desktop app (the service registry,
// its view-models and the real QML, headless) against the loopback server;
// Борис is two real devices. Анна signs in, opens the chat from the list and
// sends; both of Борис's devices open the message; his reply shows live in
// her open thread, and her bubble's ticks follow his delivery and read marks.
#include <gtest/gtest.h>

#include "features/chats/data/scheduled_messages_service.h"
#include "tests/e2e/desktop_app_e2e.h"

namespace lumex::test {
namespace {

class TextFlowE2e : public DesktopAppE2e {
 protected:
  // A property of a part of a message's bubble, empty while there is none.
  QString bubblePart(const QString& messageId, const QString& part, const char* name) const {
    QQuickItem* bubble = app->item(QStringLiteral("bubble_") + messageId);
    QQuickItem* found = bubble ? findItem(bubble, part) : nullptr;
    return found ? found->property(name).toString() : QString();
  }
  QString deliveryStatus(const QString& messageId) const {
    return bubblePart(messageId, QStringLiteral("deliveryIcon"), "status");
  }

  // Борис's device fetches the chat and reads the text of Анна's message.
  QString readOn(E2eeDevice& device, const QString& messageId) {
    const QList<Json> messages = runTask(device.api->getMessages(chatId));
    for (const Json& message : messages) {
      if (textForm(message, "id") != messageId) continue;
      const QString plain = runTask(
          device.crypto->decryptMessage(chatId, messageId, E2eeMessageCrypto::packRemoteCiphertext(message),
                                        annaUserId, textForm(message, "senderUserId")));
      return MessageEnvelopeCodec::parse(plain).body;
    }
    return QStringLiteral("(not listed)");
  }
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
  EXPECT_TRUE(waitUntil([&] { return deliveryStatus(sentId) == "sent"; }))
      << deliveryStatus(sentId).toStdString();

  // Each of Борис's devices opens it from the server's copy.
  EXPECT_EQ(readOn(*boris1, sentId), hello);
  EXPECT_EQ(readOn(*boris2, sentId), hello);

  // Борис answers from his first device once Анна's device can be reached
  // (its keys are on the server and the app listens).
  const QString annaDevice =
      runTask(registry->services().authSessionRepository().readDeviceId()).value_or(QString());
  ASSERT_FALSE(annaDevice.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return server->core().store.bundles.count(annaDevice) == 1; }));
  ASSERT_TRUE(waitUntil([&] { return server->connectedSockets() > 0; }));
  const QString reply = QString::fromUtf8("Отлично, спасибо!");
  const QString replyId = QUuid::createUuid().toString(QUuid::WithoutBraces);
  ParsedEnvelope envelope;
  envelope.body = reply;
  const MessageWirePayload wire = runTask(boris1->crypto->encryptForWire(
      chatId, false, replyId, annaUserId, MessageEnvelopeCodec::encodeV1(envelope)));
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
  EXPECT_TRUE(waitUntil([&] { return deliveryStatus(sentId) == "read"; }))
      << deliveryStatus(sentId).toStdString();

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
