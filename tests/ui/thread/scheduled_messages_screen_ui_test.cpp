// The scheduled messages list on screen over the real scheduled sending
// service and store: the hint of an empty chat, rows in due order with
// their previews and due times, cancelling, and "send now" that fails (no
// "Отправлено" then: the failure's text instead).
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QFile>
#include <QQuickStyle>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "features/chats/data/scheduled_messages_service.h"
#include "platform/preferences.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/kit/ui_notifier.h"
#include "ui/thread/scheduled_messages_view_model.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// Fixture around a real service and store on in-memory preferences, a temporary folder and a
// hand-moved clock. A test fills the store with schedule(), calls show() to build the page for one
// chat, then reads the rows or clicks in them. The page reaches the service through
// windowScreens(), so SetUp sets that pointer before any scene exists.
class ScheduledMessagesViewModelUi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store's path was already built from this folder when the members were constructed, so an
    // invalid folder has to stop the test here.
    ASSERT_TRUE(files.isValid());
    runTask(service.bindToUser(QStringLiteral("user-1"), false));
    windowScreens().scheduledMessages = &service;
  }
  void TearDown() override {
    // The tester watches the model of a view model that lives inside the scene, so it goes first.
    // The scene then goes while the service pointer is still set.
    tester.reset();
    scene.reset();
    // windowScreens() outlives the fixture, while the service is a member of it: a pointer left
    // here would dangle in the next test.
    windowScreens().scheduledMessages = nullptr;
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  }

  // ASSERT_* needs a void function, so the results are left in scene, screen and tester. The chat
  // id is pasted unescaped into a QML string literal and must hold no quotes or backslashes.
  void show(const QString& chatId) {
    scene = std::make_unique<QmlScene>(QStringLiteral(R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Thread
ApplicationWindow {
    width: 560; height: 640; visible: true
    ScheduledMessagesPage { objectName: "page"; anchors.fill: parent; chatId: "%1" }
    SnackbarHost { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
}
)")
                                           .arg(chatId)
                                           .toUtf8());
    ASSERT_TRUE(scene->window) << scene->error.toStdString();
    screen = scene->item("page")->findChild<ScheduledMessagesViewModel*>();
    ASSERT_TRUE(screen);
    // In Fatal mode a row change that breaks the item model contract aborts the run at once, so
    // later inserts and removals are checked without further code in the tests.
    tester = std::make_unique<QAbstractItemModelTester>(
        screen->rows(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  }
  // Returns the id of the item just added by taking the greatest id in the store. That relies on
  // ids which sort as strings in the order of creation; the clock moves 1 ms after each call so
  // that two items never share a moment.
  QString schedule(ScheduledChatMessage draft) {
    runTask(service.schedule(draft));
    clock.advance(std::chrono::milliseconds(1));
    QString newest;
    for (const auto& item : store.items()) newest = std::max(newest, item.id);
    return newest;
  }
  // EXPECT rather than ASSERT, since the function returns a value. The file is flushed and closed
  // when `out` goes out of scope, before the caller uses the path.
  QString file(const QString& name) {
    const QString path = files.filePath(name);
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("bytes");
    return path;
  }
  // Top to bottom as shown: a row inserted later is a later child item.
  QStringList shownTexts(const char* objectName) const {
    QList<std::pair<qreal, QString>> shown;
    // A std::function, because the lambda has to call itself by name.
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      // isVisible() is also false when a parent is hidden, so only texts that are really shown
      // count.
      if (item->objectName() == QLatin1String(objectName) && item->isVisible())
        shown.append({item->mapToScene(QPointF(0, 0)).y(), item->property("text").toString()});
      for (QQuickItem* child : item->childItems()) walk(child);
    };
    walk(scene->item("scheduledList"));
    // Child order is creation order, so the scene's y decides. Texts at the same height keep the
    // order in which the walk met them.
    std::stable_sort(shown.begin(), shown.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList texts;
    for (const auto& [y, text] : shown) texts << text;
    return texts;
  }
  void click(QQuickItem* target) {
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(scene->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }

  // Declaration order matters: the store is built from the folder, the preferences and the clock,
  // the service from the store and the clock. Destruction runs the other way round.
  QTemporaryDir files;
  // The clock counts microseconds, hence milliseconds times 1000. It starts at noon on 1 March
  // 2027 local time, before every sendAt used below, so no item is due by itself.
  ManualClock clock{QDateTime(QDate(2027, 3, 1), QTime(12, 0)).toMSecsSinceEpoch() * 1000};
  InMemoryPreferences preferences;
  ScheduledMessagesStore store{preferences, files.filePath("documents"), clock};
  ScheduledMessagesService service{store, nullptr, clock};
  std::unique_ptr<QmlScene> scene;
  // Owned by the scene; not to be used after scene is reset.
  ScheduledMessagesViewModel* screen = nullptr;
  std::unique_ptr<QAbstractItemModelTester> tester;
};

}  // namespace

TEST_F(ScheduledMessagesViewModelUi, AChatWithoutItemsShowsOnlyTheHint) {
  // An item in another chat proves that the page filters by chat rather than that the store is
  // empty.
  schedule({.chatId = "other", .sendAt = QDateTime(QDate(2027, 3, 5), QTime(9, 5)), .text = "не этот чат"});
  show("chat-1");
  ASSERT_TRUE(waitUntil([&] { return scene->item("scheduledEmpty")->isVisible(); }));
  EXPECT_EQ(
      scene->item("scheduledEmpty")->property("text").toString(),
      "Нет отложенных сообщений в этом чате.\nНажмите на часы в поле ввода или удерживайте кнопку отправки.");
  EXPECT_EQ(scene->item("scheduledList")->property("count").toInt(), 0);
  scene->screenshot("scheduled-messages-empty");
}

TEST_F(ScheduledMessagesViewModelUi, RowsInDueOrderWithPreviewAndDueTime) {
  // Scheduled first but due last, so the rows cannot pass in order of insertion. The spaces around
  // the text must be gone from the preview.
  const QString later = schedule({.chatId = "chat-1",
                                  .sendAt = QDateTime(QDate(2027, 3, 5), QTime(9, 5)),
                                  .text = "  Напомнить про отчёт  "});
  schedule({.chatId = "chat-1",
            .sendAt = QDateTime(QDate(2027, 3, 2), QTime(18, 30)),
            .kind = ScheduledPayloadKind::photoAlbum,
            .localPaths = {file("a.jpg"), file("b.jpg"), file("c.jpg")}});
  show("chat-1");
  ASSERT_TRUE(waitUntil([&] { return shownTexts("scheduledPreview").size() == 2; }));
  // Three local paths give the count in "Фото (3)", and the album due on 2 March stands above the
  // text due on 5 March.
  EXPECT_EQ(shownTexts("scheduledPreview"), QStringList({"Фото (3)", "Напомнить про отчёт"}));
  EXPECT_EQ(shownTexts("scheduledDue"), QStringList({"2 мар. 2027, 18:30", "5 мар. 2027, 09:05"}));
  EXPECT_FALSE(scene->item("scheduledEmpty")->isVisible());
  scene->screenshot("scheduled-messages-list");

  // A new item elsewhere (another screen, the tick) shows at the revision change.
  schedule({.chatId = "chat-1", .sendAt = QDateTime(QDate(2027, 3, 1), QTime(13, 0)), .text = "сначала"});
  ASSERT_TRUE(waitUntil([&] { return shownTexts("scheduledPreview").size() == 3; }));
  // Due at 13:00 on 1 March, it goes above both rows although it was added last.
  EXPECT_EQ(shownTexts("scheduledPreview").first(), "сначала");
  EXPECT_TRUE(store.forChat("chat-1").last().id == later);
}

TEST_F(ScheduledMessagesViewModelUi, CancellingTheLastItemShowsTheHintAtOnce) {
  const QString id =
      schedule({.chatId = "chat-1", .sendAt = QDateTime(QDate(2027, 3, 5), QTime(9, 5)), .text = "одно"});
  show("chat-1");
  QQuickItem* cancel = nullptr;
  // Row delegates may come after the window does, so the button is looked up again until it
  // exists.
  ASSERT_TRUE(waitUntil(
      [&] { return (cancel = findItem(scene->item("scheduledList"), "scheduledCancel")) != nullptr; }));
  click(cancel);
  ASSERT_TRUE(waitUntil([&] { return scene->item("scheduledEmpty")->isVisible(); }));
  EXPECT_TRUE(store.forChat("chat-1").isEmpty());
  EXPECT_EQ(service.stateOf(id), ScheduledItemState::unknown);
  // Cancelling says nothing.
  EXPECT_EQ(windowNotifier().current(), "");
}

TEST_F(ScheduledMessagesViewModelUi, SendNowThatFailsShowsTheFailureNotSent) {
  const QString id =
      schedule({.chatId = "chat-1", .sendAt = QDateTime(QDate(2027, 3, 5), QTime(9, 5)), .text = "одно"});
  show("chat-1");
  // Connected before the click, as a spy misses signals emitted earlier.
  QSignalSpy snacks(screen, &ScheduledMessagesViewModel::snack);
  QQuickItem* send = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] { return (send = findItem(scene->item("scheduledList"), "scheduledSendNow")) != nullptr; }));
  click(send);
  ASSERT_TRUE(waitUntil([&] { return snacks.size() == 1; }));
  EXPECT_EQ(service.stateOf(id), ScheduledItemState::failed);
  const QString shown = snacks[0][0].toString();
  EXPECT_NE(shown, ScheduledMessagesViewModel::sentText);
  EXPECT_FALSE(shown.isEmpty());
  EXPECT_EQ(windowNotifier().current(), shown);
  // The item stays listed.
  EXPECT_EQ(shownTexts("scheduledPreview"), QStringList({"одно"}));
  scene->screenshot("scheduled-messages-send-failed");
}

TEST_F(ScheduledMessagesViewModelUi, SendNowOfAGoneItemSaysNothing) {
  show("chat-1");
  QSignalSpy snacks(screen, &ScheduledMessagesViewModel::snack);
  // runTask returns when the task has finished, so a zero count afterwards covers the whole call.
  runTask(screen->sendItemNow(QStringLiteral("sch_missing")));
  EXPECT_EQ(snacks.size(), 0);
}
