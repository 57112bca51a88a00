// The actions on one message, driven through the chat thread screen as a
// person would over an in-memory chat: the long-press sheet and the reaction
// picker (both as pictures), a reaction chip's tap, copying, pinning from the
// sheet and unpinning from the banner, and "Повтор" / "Отмена" of a message
// whose send failed.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include "tests/ui/support/stored_thread_source.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/kit/ui_notifier.h"
#include "ui/thread/chat_thread_view_model.h"
#include "ui/thread/message_action_entries.h"
#include "ui/thread/message_action_view_model.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// Each test puts an in-memory source behind a real ChatThreadPage, clicks items found by their
// object names and reads the result from the source's action log, the thread's view-model or the
// items on screen. ActionsScreen owns the scene and installs the source for as long as it lives.
// Clicks take effect over several frames, so most results are awaited with waitUntil. The snack
// queue belongs to the window and outlasts a test, so it is emptied before and after each one.
const QByteArray kScreen = R"(
import QtQuick
import QtQuick.Controls
import Lumex.Thread
ApplicationWindow {
    width: 960; height: 720; visible: true
    ChatThreadPage { objectName: "screen"; anchors.fill: parent; chatId: "c1"; title: "Анна Петрова"; embedded: true }
}
)";

// Returns the queued snacks in the order shown and leaves the queue empty; dismissing one brings
// up the next.
QStringList takeSnacks() {
  QStringList shown;
  UiNotifier& notifier = windowNotifier();
  while (!notifier.current().isEmpty()) {
    shown << notifier.current();
    notifier.dismissCurrent();
  }
  return shown;
}

struct ActionsScreen {
  // The comma expression fixes the order: old snacks are dropped and the source is installed
  // before the QML is loaded. Only a pointer to the source is kept, so declare the source before
  // the screen in a test.
  explicit ActionsScreen(StoredThreadSource& source)
      : scene((takeSnacks(), windowScreens().chatThread = &source, kScreen)) {}
  // The page goes first, while its source is still installed; then the pointer is cleared, and
  // snacks raised on the way out are dropped.
  ~ActionsScreen() {
    scene.root.reset();
    windowScreens().chatThread = nullptr;
    takeSnacks();
  }
  ChatThreadViewModel* thread() const {
    return scene.item("screen")->property("viewModel").value<ChatThreadViewModel*>();
  }
  // Being open is not enough: the list itself must report rows, or there would be no bubbles to
  // look for.
  bool opened() const {
    ChatThreadViewModel* vm = thread();
    return vm && vm->isOpen() && !vm->initialOpenInProgress() && scene.item("messageList") &&
           scene.item("messageList")->property("count").toInt() > 0;
  }
  // For popups: a Popup is a QObject but not a QQuickItem, so it is searched for in the object
  // tree.
  QObject* object(const QString& name) const { return scene.root->findChild<QObject*>(name); }
  bool shown(const QString& name) const {
    QQuickItem* found = scene.item(name);
    return found && found->isVisible() && found->width() > 0;
  }
  // A popup at rest: slid all the way up.
  bool atRest(const QString& popupName) const {
    QObject* popup = object(popupName);
    return popup && popup->property("opened").toBool() &&
           qFuzzyCompare(popup->property("y").toReal() + popup->property("height").toReal(),
                         qreal(scene.window->height()));
  }
  void clickItem(QQuickItem* target) {
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(scene.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // A failed ASSERT leaves this helper only, not the test that called it; the same goes for
  // longPress.
  void click(const QString& name) {
    ASSERT_TRUE(waitUntil([&] { return shown(name); })) << name.toStdString();
    clickItem(scene.item(name));
  }
  // The long press on a message's bubble.
  void longPress(const QString& messageId) {
    const QString name = QStringLiteral("bubble_") + messageId;
    ASSERT_TRUE(waitUntil([&] { return shown(name); })) << name.toStdString();
    QQuickItem* bubble = scene.item(name);
    const QPoint centre = bubble->mapToScene(QPointF(bubble->width() / 2, bubble->height() / 2)).toPoint();
    // The right button opens the same sheet as a long press, without having to hold the button
    // down.
    QTest::mouseClick(scene.window, Qt::RightButton, Qt::NoModifier, centre);
    ASSERT_TRUE(waitUntil([&] { return atRest(QStringLiteral("messageActionSheet")); }));
  }
  QStringList sheetTexts() const {
    QStringList texts;
    QVariant entries = object(QStringLiteral("messageActionSheet"))->property("entries");
    // A list that was set from JavaScript can arrive wrapped in a QJSValue, on which toList()
    // would not give the entries; it is unwrapped first.
    if (entries.userType() == qMetaTypeId<QJSValue>()) entries = entries.value<QJSValue>().toVariant();
    for (const QVariant& e : entries.toList()) texts.append(e.value<MessageActionEntry>().text);
    return texts;
  }
  QQuickItem* firstChip(const QString& messageId) const {
    QQuickItem* bubble = scene.item(QStringLiteral("bubble_") + messageId);
    return bubble ? findItem(bubble, QStringLiteral("reactionChip")) : nullptr;
  }

  QmlScene scene;
};

QList<ChatMessage> chat(StoredThreadSource& source) {
  // Today at 9:00, whatever the hour of the run, keeps the messages well within 48 hours. They
  // follow each other by a minute, and the question stays at index 0, where a test reads it back.
  const QDateTime today = QDateTime(QDate::currentDate(), QTime(9, 0));
  ChatMessage question = threadMessage("q1", "peer", "Во сколько встречаемся завтра?", today);
  question.reactions.insert(QStringLiteral("👍"), QStringList{QStringLiteral("peer")});
  ChatMessage answer = threadMessage("a1", source.own, "В 10:00 у входа в парк", today.addSecs(60));
  ChatMessage unsent = threadMessage("u1", source.own, "Возьми зонт", today.addSecs(120));
  // Marked unsent while its delivery status is still "sending": it is the flag that stands for the
  // failed send.
  unsent.isUnsent = true;
  unsent.deliveryStatus = MessageDeliveryStatus::sending;
  return {question, answer, unsent};
}

}  // namespace

TEST(MessageActionsUi, TheSheetAndTheReactionPickerPutAReactionOnTheBubble) {
  StoredThreadSource source;
  source.stored = chat(source);
  ActionsScreen screen(source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  settleFrames(screen.scene.window);

  screen.longPress("a1");
  // The answer is the user's own message, so editing and deleting for everybody are offered. The
  // comparison covers the order as well.
  EXPECT_EQ(screen.sheetTexts(),
            (QStringList{"Ответить", "Редактировать", "Копировать текст", "Переслать", "Закрепить в чате",
                         "Реакция…", "Удалить у меня", "Удалить у всех (до 48 ч)"}));
  screen.scene.screenshot("chat-thread-message-actions");

  screen.click("messageAction_react");
  ASSERT_TRUE(waitUntil([&] { return screen.atRest(QStringLiteral("reactionPicker")); }));
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(screen.shown(QStringLiteral("reactionChoice_%1").arg(i)));
  }
  // The heart is two code units, the sign and U+FE0F, which asks for its emoji form. Without the
  // second the strings differ.
  EXPECT_EQ(screen.scene.item("reactionChoice_1")->property("modelData").toString(),
            QStringLiteral("❤\uFE0F"));
  settleFrames(screen.scene.window);
  screen.scene.screenshot("chat-thread-reaction-picker");
  screen.click("reactionChoice_3");
  ASSERT_TRUE(waitUntil([&] { return source.actions.contains(QStringLiteral("react a1 🔥")); }))
      << source.actions.join(", ").toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.firstChip("a1") != nullptr; }));
  // The action log shows that the source was asked; this waits until the thread's own copy has the
  // reaction too.
  EXPECT_TRUE(waitUntil([&] {
    const std::optional<ChatMessage> held = [&]() -> std::optional<ChatMessage> {
      for (const ChatMessage& m : screen.thread()->heldMessages())
        if (m.id == "a1") return m;
      return std::nullopt;
    }();
    return held && held->reactions.valueOr(QStringLiteral("🔥"), {}) == QStringList{source.own};
  }));
  EXPECT_TRUE(takeSnacks().isEmpty());

  // A tap on the peer's chip joins it; a second tap leaves it again.
  QQuickItem* chip = screen.firstChip("q1");
  ASSERT_TRUE(chip);
  screen.clickItem(chip);
  ASSERT_TRUE(waitUntil([&] { return source.actions.contains(QStringLiteral("react q1 👍")); }));
  // The list is compared in order: the user's id comes after the peer's, which must not be lost.
  EXPECT_TRUE(waitUntil([&] {
    return source.stored[0].reactions.valueOr(QStringLiteral("👍"), {}) ==
           (QStringList{QStringLiteral("peer"), source.own});
  }));
}

TEST(MessageActionsUi, TheAddReactionButtonOpensThePickerInAFreshChatAndTheSheetsStillCan) {
  StoredThreadSource source;
  source.stored = chat(source);
  ActionsScreen screen(source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  settleFrames(screen.scene.window);

  // No sheet was opened yet in this chat: the button under the bubble opens the picker.
  QQuickItem* bubble = screen.scene.item(QStringLiteral("bubble_a1"));
  ASSERT_TRUE(bubble);
  // Searched for inside one bubble, since the others have a button of the same name.
  QQuickItem* add = findItem(bubble, QStringLiteral("addReaction"));
  ASSERT_TRUE(add);
  screen.clickItem(add);
  ASSERT_TRUE(waitUntil([&] { return screen.atRest(QStringLiteral("reactionPicker")); }));
  settleFrames(screen.scene.window);
  screen.scene.screenshot("chat-thread-reaction-picker-from-bubble");
  screen.click("reactionChoice_0");
  ASSERT_TRUE(waitUntil([&] { return source.actions.contains(QStringLiteral("react a1 👍")); }))
      << source.actions.join(", ").toStdString();

  // Every time, and the sheet's "Реакция…" too.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Waits for the previous picker to disappear, so that atRest below can only mean the new
    // opening.
    ASSERT_TRUE(waitUntil(
        [&] { return !screen.object(QStringLiteral("reactionPicker"))->property("visible").toBool(); }));
    // Another bubble each time.
    const QString bubble = round == 0 ? QStringLiteral("bubble_q1") : QStringLiteral("bubble_a1");
    screen.clickItem(findItem(screen.scene.item(bubble), QStringLiteral("addReaction")));
    ASSERT_TRUE(waitUntil([&] { return screen.atRest(QStringLiteral("reactionPicker")); }));
    // Closed without a choice (Escape): nothing is sent.
    QTest::keyClick(screen.scene.window, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil(
        [&] { return !screen.object(QStringLiteral("reactionPicker"))->property("visible").toBool(); }));
  }
  // The picker was last opened from a1, so a reaction on q1 shows that it follows the sheet's
  // message and not the bubble before.
  screen.longPress("q1");
  screen.click("messageAction_react");
  ASSERT_TRUE(waitUntil([&] { return screen.atRest(QStringLiteral("reactionPicker")); }));
  screen.click("reactionChoice_3");
  ASSERT_TRUE(waitUntil([&] { return source.actions.contains(QStringLiteral("react q1 🔥")); }))
      << source.actions.join(", ").toStdString();
  EXPECT_TRUE(takeSnacks().isEmpty());
}

TEST(MessageActionsUi, CopyPinAndUnpinFromTheSheetAndTheBanner) {
  StoredThreadSource source;
  source.stored = chat(source);
  ActionsScreen screen(source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  settleFrames(screen.scene.window);

  screen.longPress("q1");
  screen.click("messageAction_copy");
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Во сколько встречаемся завтра?"));
  EXPECT_TRUE(waitUntil([&] { return windowNotifier().current() == MessageActionViewModel::copiedText; }));
  // Empties the queue, so the copy notice is not left waiting during the pin steps.
  takeSnacks();

  screen.longPress("q1");
  screen.click("messageAction_pin-message");
  ASSERT_TRUE(waitUntil([&] { return screen.shown(QStringLiteral("pinnedBanner")); }));
  EXPECT_EQ(screen.scene.item("pinnedBanner")->property("text").toString(),
            QStringLiteral("Закрепленное сообщение: Во сколько встречаемся завтра?"));
  // The pinned message's sheet offers to unpin it instead.
  screen.longPress("q1");
  EXPECT_TRUE(screen.sheetTexts().contains(QStringLiteral("Открепить")));
  EXPECT_FALSE(screen.sheetTexts().contains(QStringLiteral("Закрепить в чате")));
  // The sheet was opened only to read its entries, so it is closed without choosing one before the
  // banner is clicked.
  QMetaObject::invokeMethod(screen.object(QStringLiteral("messageActionSheet")), "close");
  ASSERT_TRUE(waitUntil(
      [&] { return !screen.object(QStringLiteral("messageActionSheet"))->property("visible").toBool(); }));

  QQuickItem* banner = screen.scene.item("pinnedBanner");
  QQuickItem* close = nullptr;
  // Finds the first visible item with this text, a parent before its children. An item without a
  // "text" property gives an empty string and is passed over.
  std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
    if (!close && item->property("text").toString() == QStringLiteral("Открепить") && item->isVisible())
      close = item;
    for (QQuickItem* child : item->childItems()) walk(child);
  };
  walk(banner);
  ASSERT_TRUE(close);
  screen.clickItem(close);
  EXPECT_TRUE(waitUntil([&] { return !screen.shown(QStringLiteral("pinnedBanner")); }));
  EXPECT_FALSE(source.pinnedId.has_value());
}

TEST(MessageActionsUi, RetryAndCancelOfAnUnsentMessage) {
  StoredThreadSource source;
  source.stored = chat(source);
  ActionsScreen screen(source);
  ASSERT_TRUE(screen.scene.window) << screen.scene.error.toStdString();
  ASSERT_TRUE(waitUntil([&] { return screen.opened(); }));
  settleFrames(screen.scene.window);

  QQuickItem* bubble = screen.scene.item("bubble_u1");
  ASSERT_TRUE(bubble);
  QQuickItem* retry = findItem(bubble, QStringLiteral("unsentRetry"));
  ASSERT_TRUE(retry && retry->isVisible());
  screen.clickItem(retry);
  // The retry names the chat, not the message; the cancel below names the message.
  ASSERT_TRUE(waitUntil([&] { return source.actions.contains(QStringLiteral("retry c1")); }));

  // The bubble is looked up again, because the list may have rebuilt it after the retry and the
  // old pointer would then be dangling.
  QQuickItem* cancel = findItem(screen.scene.item("bubble_u1"), QStringLiteral("unsentCancel"));
  ASSERT_TRUE(cancel);
  screen.clickItem(cancel);
  ASSERT_TRUE(waitUntil([&] { return source.actions.contains(QStringLiteral("cancel u1")); }));
  EXPECT_TRUE(waitUntil([&] { return screen.scene.item("bubble_u1") == nullptr; }));
  // Three messages less the cancelled one.
  EXPECT_EQ(screen.thread()->heldCount(), 2);
}
