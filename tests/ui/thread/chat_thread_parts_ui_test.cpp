// Parts of the chat thread on screen: the header's buttons by chat kind, the
// message sheet's entries, and how each kind of item is drawn.
#include <gtest/gtest.h>

#include <QJSValue>

#include "tests/ui/support/ui_harness.h"
#include "ui/thread/message_action_entries.h"

using namespace lumex;
using namespace lumex::test;

// Builds small QML scenes out of the thread's components and checks the items they make by name,
// visibility, text and geometry. Each test owns its scene, so nothing carries over between tests,
// and each first asserts the window, because the later lookups depend on a loaded scene. The
// header and row tests read a fixed layout; the other two also change root properties or call QML
// functions, then wait with waitUntil where the result may come later. Names that repeat inside
// several headers or rows are looked up below one parent.
TEST(ChatThreadPartsUi, HeaderOffersCallsOnlyInDirectChatsWithPeople) {
  QmlScene scene(R"(
import QtQuick
import Lumex.Thread
Window {
    width: 900; height: 300; visible: true
    Column {
        width: parent.width
        ChatThreadHeader { objectName: "direct"; width: parent.width; title: "Анна"; presenceLabel: "печатает…"; typing: true }
        ChatThreadHeader { objectName: "group"; width: parent.width; title: "Семья"; isGroupLike: true; presenceLabel: "3 участника" }
        ChatThreadHeader { objectName: "channel"; width: parent.width; title: "Новости"; isGroupLike: true; isChannel: true; embedded: true }
        ChatThreadHeader { objectName: "bot"; width: parent.width; title: "Помощник"; isBot: true; presenceLabel: "бот" }
    }
}
)");
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  struct Case {
    const char* header;
    bool calls;
    const char* leading;
  };
  // The group has only isGroupLike set and the bot only isBot, so each flag alone must hide both
  // call buttons. The channel is the one header with isChannel and embedded set, and the one whose
  // leading button reads "Закрыть".
  for (const Case& c : {Case{"direct", true, "Назад"}, Case{"group", false, "Назад"},
                        Case{"channel", false, "Закрыть"}, Case{"bot", false, "Назад"}}) {
    SCOPED_TRACE(c.header);
    QQuickItem* header = scene.item(c.header);
    ASSERT_TRUE(header);
    // The search starts from this header, as all four contain buttons of the same name. A call
    // button that is not offered must still exist, since isVisible is read from the found item.
    EXPECT_EQ(findItem(header, "threadCallButton")->isVisible(), c.calls);
    EXPECT_EQ(findItem(header, "threadVideoCallButton")->isVisible(), c.calls);
    EXPECT_TRUE(findItem(header, "threadSearchButton")->isVisible());
    EXPECT_TRUE(findItem(header, "threadMenuButton")->isVisible());
    EXPECT_EQ(findItem(header, "threadLeadingButton")->property("text").toString(),
              QString::fromUtf8(c.leading));
  }
  // The typing label takes the primary colour.
  const QColor typing = findItem(scene.item("direct"), "threadPresence")->property("color").value<QColor>();
  // The group header also has a presence label but typing is not set, so it serves as the idle
  // colour. Only a difference is required, which leaves the theme free to change either colour.
  const QColor idle = findItem(scene.item("group"), "threadPresence")->property("color").value<QColor>();
  EXPECT_NE(typing, idle);
  scene.screenshot("chat-thread-headers");
}

// The rows stand in a plain Column, so they all exist at once and no list model is involved. Each
// row is found by the objectName given here, while names such as bubble_m1 follow from its
// messageId.
TEST(ChatThreadPartsUi, ItemsByKindWithDaySeparators) {
  QmlScene scene(R"(
import QtQuick
import Lumex.Thread
Window {
    width: 700; height: 640; visible: true
    Column {
        width: parent.width
        // Every role a row shows is a required property, given here as the list gives it.
        component Bubble: MessageBubbleRow {
            width: parent.width; showDaySeparator: false; dayLabel: ""; isOwn: false
            contentKind: ChatMessageListModel.Text; text: ""; hasReply: false; replyText: ""; isForwarded: false
            pollQuestion: ""; pollOptions: []
            contactPhone: ""; contactName: ""; contactUserId: ""; contactAvatar: ""; mediaCount: 0; voiceDurationSeconds: 0; videoNotePath: ""; fileName: ""; isUnsent: false; edited: false; reactions: []
            timeText: ""; deliveryStatus: ""; bubbleName: ""
        }
        Bubble { objectName: "own"; messageId: "m1"; showDaySeparator: true; dayLabel: "Сегодня"; isOwn: true; text: "Привет!"; timeText: "10:01"; deliveryStatus: "read" }
        Bubble { objectName: "other"; messageId: "m2"; text: "И тебе привет"; timeText: "10:02"; hasReply: true; replyText: "" }
        SystemNoticeRow { objectName: "deleted"; width: parent.width; messageId: "m3"; showDaySeparator: false; dayLabel: ""; text: "Сообщение удалено" }
        PendingDecryptRow { objectName: "pending"; width: parent.width; messageId: "m4"; showDaySeparator: false; dayLabel: ""; isOwn: false }
        Bubble { objectName: "poll"; messageId: "m5"; contentKind: ChatMessageListModel.Poll; pollQuestion: "Куда?"; pollOptions: [{text: "Кино", votes: 2}, {text: "Парк", votes: 0}]; timeText: "10:05" }
        CallEntryRow { objectName: "call"; width: parent.width; messageId: "call_1"; showDaySeparator: true; dayLabel: "Вчера"; text: "Исходящий звонок"; callOutgoing: true; callVideo: false; callStatus: "completed"; timeText: "18:30" }
    }
}
)");
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  // The first and the last row stand for the whole column: once both are found, the parts between
  // them can be looked up.
  ASSERT_TRUE(waitUntil([&] { return scene.item("bubble_m1") && scene.item("callEntry_call_1"); }));

  // A day separator only where one is given.
  auto separatorShown = [&](const char* name) {
    // A row may lack the pill or keep it hidden; both count as no separator.
    QQuickItem* pill = findItem(scene.item(name), "daySeparator");
    return pill && pill->isVisible();
  };
  EXPECT_TRUE(separatorShown("own"));
  EXPECT_FALSE(separatorShown("other"));
  EXPECT_TRUE(separatorShown("call"));

  // Own bubbles on the right, others' on the left.
  QQuickItem* ownBubble = findItem(scene.item("bubble_m1"), "bubble");
  QQuickItem* otherBubble = findItem(scene.item("bubble_m2"), "bubble");
  // 350 is the middle of the 700 px window, so even the left edge of this short bubble must lie in
  // the right half. Positions are mapped to the scene because x is relative to the parent item.
  EXPECT_GT(ownBubble->mapToScene(QPointF(0, 0)).x(), 350);
  EXPECT_NEAR(ownBubble->mapToScene(QPointF(ownBubble->width(), 0)).x(), 700 - 12, 1);
  EXPECT_NEAR(otherBubble->mapToScene(QPointF(0, 0)).x(), 12, 1);
  // A reply without a snippet quotes "Сообщение".
  QQuickItem* quote = findItem(scene.item("bubble_m2"), "replyQuote");
  // The row m2 sets hasReply but leaves replyText empty, so the quote must show because of the
  // flag and not because there is text.
  ASSERT_TRUE(quote && quote->isVisible());

  // The deleted message is a centred pill, the pending one a bar of 88 × 10.
  QQuickItem* notice = findItem(scene.item("deleted"), "systemNotice");
  ASSERT_TRUE(notice);
  // The middle of the pill, not its edge, is compared with 700 / 2 = 350, so the check holds for
  // any text width.
  EXPECT_NEAR(notice->mapToScene(QPointF(notice->width() / 2, 0)).x(), 350, 1);
  QQuickItem* bar = findItem(scene.item("pending"), "pendingDecryptBar");
  ASSERT_TRUE(bar);
  // The 88 × 10 size belongs to the first child; the named item is its container.
  EXPECT_EQ(bar->childItems().first()->width(), 88);
  EXPECT_EQ(bar->childItems().first()->height(), 10);

  // Poll options carry their vote counts, also 0.
  EXPECT_EQ(findItem(scene.item("poll"), "pollOption_0")->property("text").toString(), "Кино  (2)");
  EXPECT_EQ(findItem(scene.item("poll"), "pollOption_1")->property("text").toString(), "Парк  (0)");
  scene.screenshot("chat-thread-items");
}

// A part only some rows have: made from a bound file's inline component,
// sized by its item, already placed when the column first lays out, and
// made again or dropped when its component changes.
TEST(ChatThreadPartsUi, OptionalPartsAreMadeWithTheRowAndFollowTheirComponent) {
  // One property drives every case: kind 1 gives wide, 2 gives tall, anything else null. The wide
  // rectangle has an implicitWidth of 90 but a width of 120, so the checks can tell which of the
  // two a part takes up.
  QmlScene scene(R"(
pragma ComponentBehavior: Bound
import QtQuick
import Lumex.Thread
Window {
    id: root
    width: 300; height: 300; visible: true
    property int kind: 1
    property real firstHeight: -1
    Column {
        objectName: "column"
        spacing: 4
        Component.onCompleted: root.firstHeight = height
        OptionalPart { objectName: "none"; component: null }
        OptionalPart {
            objectName: "part"
            component: root.kind === 1 ? wide : root.kind === 2 ? tall : null
        }
        Rectangle { objectName: "below"; width: 10; height: 10 }
    }
    Component { id: wide; Rectangle { objectName: "wide"; implicitWidth: 90; width: 120; height: 30 } }
    Component { id: tall; Rectangle { objectName: "tall"; width: 40; height: root.width / 3 } }
}
)");
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  QObject* root = scene.window;
  QQuickItem* part = scene.item("part");
  ASSERT_TRUE(part);
  // Made as the row completes: the column's first height already holds it.
  EXPECT_EQ(root->property("firstHeight").toReal(), 30 + 4 + 10);
  EXPECT_EQ(part->implicitWidth(), 120);
  EXPECT_EQ(part->property("itemImplicitWidth").toReal(), 90);
  EXPECT_EQ(scene.item("below")->y(), 34);
  // Without a component: nothing made, no size, no room taken.
  QQuickItem* none = scene.item("none");
  EXPECT_EQ(none->property("item").value<QQuickItem*>(), nullptr);
  EXPECT_EQ(none->implicitHeight(), 0);

  root->setProperty("kind", 2);
  ASSERT_TRUE(waitUntil([&] { return scene.item("tall") != nullptr; }));
  // The old item's removal is waited for on its own, as it need not be gone at the moment the new
  // one is found.
  EXPECT_TRUE(waitUntil([&] { return scene.item("wide") == nullptr; }));
  // The tall item's height is bound to root.width / 3, so 300 gives 100.
  EXPECT_EQ(part->implicitHeight(), 100);
  // The part follows its item's size.
  scene.window->setWidth(150);
  // The new width runs through that binding: 150 / 3 = 50, and the rectangle below moves to 50 + 4
  // = 54.
  EXPECT_TRUE(waitUntil([&] { return part->implicitHeight() == 50; }));
  EXPECT_TRUE(waitUntil([&] { return scene.item("below")->y() == 54; }));

  root->setProperty("kind", 0);
  EXPECT_TRUE(waitUntil([&] { return scene.item("tall") == nullptr; }));
  EXPECT_EQ(part->property("item").value<QQuickItem*>(), nullptr);
  EXPECT_EQ(part->implicitHeight(), 0);
  // With both parts empty no spacing is left above the rectangle either, so it sits at 0 and not
  // at 4.
  EXPECT_TRUE(waitUntil([&] { return scene.item("below")->y() == 0; }));
}

// The sheet's two signals write to separate root strings, so the test can tell an entry that
// answers through chosen from one that goes through speedToggled.
TEST(ChatThreadPartsUi, MessageSheetListsTheEntriesAndAnswers) {
  QmlScene scene(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Thread
ApplicationWindow {
    width: 700; height: 640; visible: true
    property string answer
    property string toggled
    MessageActionSheet {
        id: sheet
        objectName: "sheet"
        onChosen: (id, value) => answer = id + ":" + value
        onSpeedToggled: id => toggled = id
    }
    function openOwnText() {
        sheet.openFor("m1", true, false, ChatMessageListModel.Text, "hi", new Date(), 1.0)
    }
    function openVoice() {
        sheet.openFor("v1", false, false, ChatMessageListModel.Voice, "", new Date(), 2.0)
    }
    function openNotice() {
        sheet.openFor("s1", false, true, ChatMessageListModel.Text, "Сообщение удалено", new Date(), 1.0)
    }
}
)");
  ASSERT_TRUE(scene.window) << scene.error.toStdString();
  auto entryTexts = [&] {
    QStringList texts;
    QVariant entries = scene.root->findChild<QObject*>("sheet")->property("entries");
    // A QML property holding a JavaScript array can arrive wrapped in a QJSValue, which toList
    // would turn into an empty list; it is unwrapped first.
    if (entries.userType() == qMetaTypeId<QJSValue>()) entries = entries.value<QJSValue>().toVariant();
    for (const QVariant& e : entries.toList()) texts.append(e.value<MessageActionEntry>().text);
    return texts;
  };
  QMetaObject::invokeMethod(scene.root.get(), "openOwnText");
  // Comparing whole lists fixes the order as well as the texts. The message is dated now, so it
  // falls within the 48 hours that the last entry names.
  EXPECT_EQ(entryTexts(),
            (QStringList{"Ответить", "Редактировать", "Копировать текст", "Переслать", "Закрепить в чате",
                         "Реакция…", "Удалить у меня", "Удалить у всех (до 48 ч)"}));
  ASSERT_TRUE(waitUntil([&] { return scene.item("messageAction_all") != nullptr; }));
  // The sheet slides up; the picture is of it at rest.
  QObject* sheet = scene.root->findChild<QObject*>("sheet");
  // At rest the sheet's bottom edge, y + height, meets the window's bottom exactly. The height
  // must also exceed 8 * 56 = 448, so a sheet that has not yet grown does not pass.
  ASSERT_TRUE(waitUntil([&] {
    return sheet->property("height").toReal() > 8 * 56 &&
           sheet->property("y").toReal() + sheet->property("height").toReal() == scene.window->height();
  }));
  scene.screenshot("chat-thread-message-sheet");
  // The signal is invoked directly, so no pointer position matters. The answer joins the message
  // id and the entry's value, here "m1" and "reply".
  QMetaObject::invokeMethod(scene.item("messageAction_reply"), "clicked");
  EXPECT_EQ(scene.root->property("answer").toString(), "m1:reply");

  QMetaObject::invokeMethod(scene.root.get(), "openVoice");
  // The same sheet is opened again for another message, so its entries must be replaced. The speed
  // passed as 2.0 keeps its decimal in the text.
  EXPECT_EQ(entryTexts().last(), "Скорость: x2.0");
  ASSERT_TRUE(waitUntil([&] { return scene.item("messageAction_speed") != nullptr; }));
  QMetaObject::invokeMethod(scene.item("messageAction_speed"), "clicked");
  EXPECT_EQ(scene.root->property("toggled").toString(), "v1");
  // The answer still holds the earlier choice, which shows that the speed entry did not emit
  // chosen.
  EXPECT_EQ(scene.root->property("answer").toString(), "m1:reply");

  QMetaObject::invokeMethod(scene.root.get(), "openNotice");
  // The notice is opened with kind Text and a text that is not empty, yet its third argument,
  // true, must leave just this one entry.
  EXPECT_EQ(entryTexts(), QStringList{"Удалить уведомление"});
}
