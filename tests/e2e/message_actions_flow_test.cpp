// The message sheet's actions end to end: Анна, in the desktop app against
// the loopback server, opens the chat Борис started. She reacts to his
// message, pins it, deletes a message of her own for everybody and forwards
// his message into her chat with Вера; Борис's and Вера's devices see the
// reaction, the deletion and the forward. A pin stays on Анна's device: the
// server has no pins.
#include <gtest/gtest.h>

#include "tests/e2e/desktop_app_e2e.h"
#include "ui/thread/message_action_view_model.h"

namespace lumex::test {
namespace {

class MessageActionsFlowE2e : public DesktopAppE2e {
 protected:
  // The item of the popup an item is shown in: the overlay's child.
  static QQuickItem* popupItemOf(QQuickItem* item) {
    for (; item && item->parentItem(); item = item->parentItem()) {
      if (item->parentItem()->inherits("QQuickOverlay")) return item;
    }
    return nullptr;
  }
  // The sheet holding `entryName` at rest: shown and slid all the way up.
  bool sheetAtRest(const QString& entryName) {
    return waitUntil([&] {
      QQuickItem* entry = app->item(entryName);
      QQuickItem* popup = popupItemOf(entry);
      return popup && entry->isVisible() && popup->isVisible() && popup->opacity() > 0.99 &&
             qFuzzyCompare(popup->y() + popup->height(), qreal(app->window->height()));
    });
  }
  // The right button opens a message's sheet, as a long press does.
  void openSheetOf(const QString& messageId) {
    ASSERT_TRUE(modalPopupsClosed());
    QQuickItem* bubble = ready(QStringLiteral("bubble_") + messageId);
    ASSERT_TRUE(bubble) << messageId.toStdString();
    const QPoint centre = bubble->mapToScene(QPointF(bubble->width() / 2, bubble->height() / 2)).toPoint();
    QTest::mouseClick(app->window, Qt::RightButton, Qt::NoModifier, centre);
    ASSERT_TRUE(sheetAtRest(QStringLiteral("messageAction_reply")));
  }
  void choose(const QString& messageId, const QString& value) {
    // A snack bar stands above every sheet: none may cover the entry.
    UiNotifier& bars = notifier();
    while (!bars.current().isEmpty()) bars.dismissCurrent();
    openSheetOf(messageId);
    if (HasFatalFailure()) return;
    // Near its icon: a snack bar that comes up meanwhile stands in the middle.
    QQuickItem* entry = ready(QStringLiteral("messageAction_") + value);
    ASSERT_TRUE(entry) << value.toStdString();
    const QPointF at = entry->mapToScene(QPointF(40, entry->height() / 2));
    QTest::mouseClick(app->window, Qt::LeftButton, Qt::NoModifier, at.toPoint());
  }
  // The server's copy of a message, as the other side lists it.
  std::optional<Json> listedOn(E2eeDevice& device, const QString& chat, const QString& messageId) {
    const QList<Json> messages = runTask(device.api->getMessages(chat));
    for (const Json& message : messages) {
      if (textForm(message, "id") == messageId) return message;
    }
    return std::nullopt;
  }
};

TEST_F(MessageActionsFlowE2e, AReactionADeletionForEverybodyAndAForwardReachTheOtherSide) {
  // Вера has a chat with Анна too: the forward's target.
  auto [veraId, veraDevices] = seed(QStringLiteral("+79990000003"), QString::fromUtf8("Вера"), 1);
  std::unique_ptr<E2eeDevice> vera = std::move(veraDevices[0]);
  registerDevice(*vera);
  const QString veraChat = textForm(runTask(vera->api->createDirectChat(annaPhone)), "id");
  ASSERT_FALSE(veraChat.isEmpty());

  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  waitUntilAnnaListens();
  if (HasFatalFailure()) return;
  const QString text = QString::fromUtf8("Встречаемся в 10:00 у входа");
  const QString his = borisWrites(text);
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + his));

  // A reaction through the sheet's picker: Борис's devices list it as hers.
  choose(his, QStringLiteral("react"));
  ASSERT_TRUE(sheetAtRest(QStringLiteral("reactionChoice_0")));
  click(QStringLiteral("reactionChoice_0"));
  EXPECT_TRUE(waitUntil([&] {
    const std::optional<Json> listed = listedOn(*boris2, chatId, his);
    if (!listed) return false;
    const Json reactions = listed->value("reactions", Json::object());
    return reactions.contains("👍") && reactions["👍"].size() == 1 &&
           reactions["👍"][0].get<std::string>() == annaUserId.toStdString();
  }));
  QQuickItem* bubble = app->item(QStringLiteral("bubble_") + his);
  ASSERT_TRUE(bubble);
  EXPECT_TRUE(waitUntil([&] { return findItem(bubble, QStringLiteral("reactionChip")) != nullptr; }));

  // A pin shows in her banner; nothing of it goes to the server.
  choose(his, QStringLiteral("pin-message"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("pinnedBanner")));
  EXPECT_TRUE(waitUntil([&] {
    return property(QStringLiteral("pinnedBanner"), "text") ==
           QString::fromUtf8("Закрепленное сообщение: ") + text;
  }));

  // Her own message, deleted for everybody: Борис's devices list it deleted.
  const QString mine = QString::fromUtf8("Ой, не тот чат");
  type(QStringLiteral("composerField"), mine);
  QTest::keyClick(app->window, Qt::Key_Return);
  std::optional<Json> sent;
  ASSERT_TRUE(waitUntil([&] { return (sent = storedFrom(annaUserId)).has_value(); }));
  const QString mineId = textForm(*sent, "id");
  choose(mineId, QStringLiteral("all"));
  EXPECT_TRUE(waitUntil([&] {
    const std::optional<Json> listed = listedOn(*boris1, chatId, mineId);
    return listed && listed->contains("deletedForAllAt");
  }));
  EXPECT_TRUE(waitUntil([&] {
    QQuickItem* row = app->item(QStringLiteral("bubble_") + mineId);
    return row == nullptr || !row->isVisible();
  }));

  // His message forwarded into the chat with Вера: the open chat is not
  // offered; Вера's device opens a forwarded copy of the text.
  choose(his, QStringLiteral("forward"));
  ASSERT_TRUE(sheetAtRest(QStringLiteral("forwardChat_") + veraChat));
  EXPECT_FALSE(app->item(QStringLiteral("forwardChat_") + chatId));
  click(QStringLiteral("forwardChat_") + veraChat);
  EXPECT_TRUE(snackShown(MessageActionViewModel::forwardedText));
  QString forwardedBody;
  bool forwardedFlag = false;
  EXPECT_TRUE(waitUntil([&] {
    const QList<Json> messages = runTask(vera->api->getMessages(veraChat));
    for (const Json& message : messages) {
      if (textForm(message, "senderUserId") != annaUserId) continue;
      const QString plain = runTask(vera->crypto->decryptMessage(
          veraChat, textForm(message, "id"), E2eeMessageCrypto::packRemoteCiphertext(message), annaUserId,
          annaUserId));
      const ParsedEnvelope envelope = MessageEnvelopeCodec::parse(plain);
      forwardedBody = envelope.body;
      forwardedFlag = envelope.isForwarded;
      return true;
    }
    return false;
  }));
  EXPECT_EQ(forwardedBody, text);
  EXPECT_TRUE(forwardedFlag);
  // Only the forward was posted there; nothing went back into Борис's chat.
  EXPECT_EQ(server->storedMessages(chatId).size(), 2u);
}

}  // namespace
}  // namespace lumex::test
