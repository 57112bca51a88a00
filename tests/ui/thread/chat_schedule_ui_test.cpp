// Sending later from the open chat, on the real thread screen with its
// composer bar over the real scheduled sending service: choosing a send
// time, texts sent while it is chosen, the schedule sheet, the long press,
// the reply kept with an item, failures, and the count that follows the
// service.
#include <gtest/gtest.h>

#include <QQuickStyle>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "core/time/date_texts.h"
#include "features/chats/data/scheduled_messages_service.h"
#include "platform/preferences.h"
#include "tests/ui/support/fake_composer_source.h"
#include "tests/ui/support/pick_answers.h"
#include "tests/ui/support/stored_thread_source.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/composer/composer_bar_view_model.h"
#include "ui/kit/ui_notifier.h"
#include "ui/thread/chat_schedule_controller.h"
#include "ui/thread/chat_thread_view_model.h"
#include "ui/thread/scheduled_messages_view_model.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// The page under test is found as "screen" by open(). Its chatId "c1" is the id that the held
// message and every scheduled draft here carry; with another id the counts and the reply would
// find nothing. The SnackbarHost draws what windowNotifier() holds.
const QByteArray kScheduleScreen = R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Composer
import Lumex.Thread
ApplicationWindow {
    width: 960; height: 720; visible: true
    ChatThreadPage {
        id: screen
        objectName: "screen"
        anchors.fill: parent
        chatId: "c1"
        title: "Анна Петрова"
        embedded: true
        hasComposer: true
    }
    SnackbarHost { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } }
}
)";

// Two days ahead, so it is still to come during the run. It has no seconds because the faked
// pickers answer only a date, an hour and a minute: 10:30 put together from those equals this
// value exactly, and the tests compare with ==.
const QDateTime chosenTime = QDateTime(QDate::currentDate().addDays(2), QTime(10, 30));

// Each test gets its own store, service and sources, and a screen built over them. The screen
// finds them through windowScreens(), which is global and holds plain pointers into this object,
// so SetUp fills it before the screen is built and TearDown empties it after the screen is gone.
class ChatScheduleUi : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt Quick Controls takes a style only before its first QML is loaded, so it is set once per
    // process; later tests find a name already there and leave it.
    if (QQuickStyle::name().isEmpty()) QQuickStyle::setStyle(QStringLiteral("Material"));
    ASSERT_TRUE(files.isValid());
    ChatMessage held;
    held.id = QStringLiteral("m1");
    held.chatId = QStringLiteral("c1");
    held.senderId = QStringLiteral("peer");
    held.text = QStringLiteral("Во сколько встречаемся?");
    held.createdAt = QDateTime::currentDateTime().addSecs(-600);
    held.sentAt = held.createdAt;
    // The only message in the chat at the start comes from the peer. The reply test answers it,
    // while the edit test has to add a message of the user's own.
    thread.stored.append(held);
    windowScreens().chatThread = &thread;
    windowScreens().composer = &composerSource;
    windowScreens().scheduledMessages = &service;
    // The service is bound to a user before the screen opens, so the controller meets a service
    // that can already store and count.
    runTask(service.bindToUser(QStringLiteral("user-1"), false));
    open();
  }
  void TearDown() override {
    // The screen goes first, while the sources it uses are still registered and alive; only then
    // are the pointers cleared.
    scene.reset();
    windowScreens().scheduledMessages = nullptr;
    windowScreens().composer = nullptr;
    windowScreens().chatThread = nullptr;
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
    windowRouter().reset();
  }

  // Also called in mid-test to reopen the chat: the old screen is destroyed, a new one is built
  // over the same store and service, and schedule, vm and composer are fetched again, since the
  // old pointers died with the old screen. It returns void because the ASSERT_ macros need that.
  void open() {
    scene.reset();
    scene = std::make_unique<QmlScene>(kScheduleScreen);
    ASSERT_TRUE(scene->window) << scene->error.toStdString();
    QQuickItem* screen = scene->item("screen");
    schedule = screen->property("schedule").value<ChatScheduleController*>();
    vm = screen->property("viewModel").value<ChatThreadViewModel*>();
    ASSERT_TRUE(schedule && vm);
    ASSERT_TRUE(waitUntil([&] { return scene->item("composerBar") != nullptr; }));
    composer = scene->item("composerBar")->property("controller").value<ComposerBarViewModel*>();
    ASSERT_TRUE(composer);
    // The page hands its composer to the schedule controller some time after both exist. Until
    // then a text sent would not pass through the controller, so open() ends only when the two are
    // joined.
    ASSERT_TRUE(waitUntil([&] { return schedule->composer() == composer; }));
    PickChatViewModel* picker = schedule->picker();
    ASSERT_TRUE(picker);
    // Stands in for the user in the date and time dialogs, giving chosenTime in two parts. It is
    // made anew on each open(), so its list of questions asked starts empty.
    answers = std::make_unique<PickAnswers>();
    answers->attach(*picker);
    answers->date = QVariant(chosenTime.date());
    answers->time = QVariant(PickAnswers::hourMinute(chosenTime.time().hour(), chosenTime.time().minute()));
  }

  QQuickItem* item(const char* name) const { return scene->item(name); }
  // The picker's dialogs have gone (a modal one would take the next click).
  bool pickerClosed() const {
    for (const char* name : {"scheduleDateDialogOk", "scheduleTimeDialogOk"}) {
      QQuickItem* button = item(name);
      // A button not yet made or already destroyed counts as closed, just like a hidden one.
      if (button && button->isVisible()) return false;
    }
    return true;
  }
  // Clicks the middle of an item once it has stopped moving; a sheet still sliding in would
  // otherwise be somewhere else when the click lands. The point is in window coordinates: an item
  // 40 by 40 whose corner is at (100, 600) is clicked at (120, 620).
  void click(QQuickItem* target) {
    ASSERT_TRUE(target);
    RestProbe probe(scene->window);
    ASSERT_TRUE(waitUntil([&] { return probe.atRest(target); }));
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(scene->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // The text arrives in the composer ending in a line feed, which sends it.
  void typeAndSend(const QString& text) { composer->composer()->setText(text + QStringLiteral("\n")); }
  // An empty answer means that no badge is seen, whether it is missing, hidden or has no child.
  // The number is read from the badge's first child item, so the label must stay first there.
  QString badge() const {
    QQuickItem* shown = item("composerScheduleBadge");
    if (!shown || !shown->isVisible()) return QString();
    return shown->childItems().isEmpty() ? QString()
                                         : shown->childItems().first()->property("text").toString();
  }
  QString snackShown() const { return windowNotifier().current(); }
  void clearSnacks() {
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  }
  // Stores a text directly through the service, past the composer and the picker, one day after
  // chosenTime. The clock then moves on 1 ms because an item's id comes from the time it was made;
  // without that, two calls in a row would meet at the same moment. Answers the new item's id.
  QString scheduleText(const QString& text) {
    ScheduledChatMessage draft;
    draft.chatId = QStringLiteral("c1");
    draft.sendAt = chosenTime.addDays(1);
    draft.text = text;
    runTask(service.schedule(draft));
    clock.advance(std::chrono::milliseconds(1));
    return store.items().last().id;
  }

  // The order of these members matters: store is built from preferences, files and clock, and
  // service from store and clock, so each must come after what it uses. Destruction runs the other
  // way round.
  QTemporaryDir files;
  // Moves only when a test moves it, which makes item ids and the end of a chosen time repeatable.
  ManualClock clock;
  InMemoryPreferences preferences;
  ScheduledMessagesStore store{preferences, files.filePath("documents"), clock};
  ScheduledMessagesService service{store, nullptr, clock};
  StoredThreadSource thread;
  FakeComposerSource composerSource;
  std::unique_ptr<QmlScene> scene;
  std::unique_ptr<PickAnswers> answers;
  // These three belong to the screen, not to the fixture. They are valid from one open() until the
  // scene is next reset.
  ChatScheduleController* schedule = nullptr;
  ChatThreadViewModel* vm = nullptr;
  ComposerBarViewModel* composer = nullptr;
};

}  // namespace

// One pass through the whole cycle: a time is picked, three texts are stored under it, the sheet
// is opened, the time is dropped, and a last text goes out at once. Later steps count on the three
// items stored earlier.
TEST_F(ChatScheduleUi, AChosenTimeTurnsEveryTextIntoAScheduledItem) {
  // With no items and no time the button opens the picker at once.
  click(item("composerScheduleButton"));
  ASSERT_TRUE(waitUntil([&] { return schedule->hasSendTime(); }));
  // The date is asked before the time, and each just once.
  EXPECT_EQ(answers->asked, QStringList({"date", "time"}));
  // No sheet was built on the way.
  EXPECT_FALSE(item("scheduleSheet_pick"));
  EXPECT_EQ(*schedule->sendAt(), chosenTime);
  EXPECT_EQ(snackShown(), "Сообщения будут отправлены " + formatScheduleAt(chosenTime));
  EXPECT_TRUE(composer->hasScheduledTime());
  ASSERT_TRUE(waitUntil([&] { return item("scheduledSendRow")->isVisible(); }));
  EXPECT_EQ(item("scheduledSendRow")->property("text").toString(),
            "Отправка " + formatScheduleAt(chosenTime));
  EXPECT_FALSE(item("scheduledCountRow")->isVisible());

  const int before = composer->scheduledCount();
  for (const QString& text : {QStringLiteral("раз"), QStringLiteral("два"), QStringLiteral("три")}) {
    // Waiting for one item more than before keeps the texts apart: for the second text count is 1,
    // so the loop goes on at 2. The clock is then moved before the third is typed, so no two items
    // share a creation time.
    const int count = int(store.items().size());
    typeAndSend(text);
    ASSERT_TRUE(waitUntil([&] { return store.items().size() == count + 1; })) << text.toStdString();
    EXPECT_EQ(composer->composer()->text(), "");
    // Items are named by the time they were made.
    clock.advance(std::chrono::milliseconds(1));
  }
  // The composer and the controller each expose a count. Both are checked, together with the badge
  // that draws it.
  EXPECT_EQ(composer->scheduledCount(), before + 3);
  EXPECT_EQ(schedule->scheduledCount(), 3);
  EXPECT_EQ(badge(), "3");
  // Nothing went out; all three wait for the same time, in the order typed.
  EXPECT_TRUE(composerSource.sent.isEmpty());
  QStringList texts;
  for (const ScheduledChatMessage& item : store.forChat("c1")) {
    EXPECT_EQ(item.sendAt, chosenTime);
    EXPECT_EQ(item.kind, ScheduledPayloadKind::text);
    texts << item.text;
  }
  EXPECT_EQ(texts, QStringList({"раз", "два", "три"}));
  // The time stays chosen after each use.
  EXPECT_TRUE(schedule->hasSendTime());
  EXPECT_EQ(snackShown(), "Сообщения будут отправлены " + formatScheduleAt(chosenTime));
  // Takes the announcement away so that the picture shows the chat without a snack bar.
  clearSnacks();
  scene->screenshot("chat-schedule-time-chosen");

  // Now the button opens the sheet: change, send at once, the list.
  ASSERT_TRUE(waitUntil([&] { return pickerClosed(); }));
  // The same button that opened the picker at the start now opens the sheet, because there is a
  // time to change and there are items to list.
  click(item("composerScheduleButton"));
  ASSERT_TRUE(
      waitUntil([&] { return item("scheduleSheet_list") && item("scheduleSheet_list")->isVisible(); }));
  EXPECT_EQ(item("scheduleSheet_pick")->property("text").toString(),
            "Изменить время (" + formatScheduleAt(chosenTime) + ")");
  EXPECT_EQ(item("scheduleSheet_clear")->property("text").toString(), "Отправлять сразу");
  EXPECT_EQ(item("scheduleSheet_list")->property("text").toString(), "Отложенные (3)");
  {
    RestProbe probe(scene->window);
    // The sheet is visible before it has finished moving, so the picture waits for an entry to
    // come to rest.
    ASSERT_TRUE(waitUntil([&] { return probe.atRest(item("scheduleSheet_clear")); }));
  }
  scene->screenshot("chat-schedule-sheet");
  click(item("scheduleSheet_clear"));
  ASSERT_TRUE(waitUntil([&] { return !schedule->hasSendTime(); }));
  EXPECT_FALSE(composer->hasScheduledTime());
  // The two rows take turns: while a time is chosen the send row is seen, and once it is dropped
  // the count row appears, as three items still wait. Dropping the time leaves those items stored.
  ASSERT_TRUE(waitUntil([&] { return item("scheduledCountRow")->isVisible(); }));
  EXPECT_FALSE(item("scheduledSendRow")->isVisible());
  EXPECT_EQ(item("scheduledCountRow")->property("text").toString(), "Отложенные: 3");
  scene->screenshot("chat-schedule-count-row");

  // Without a time the next text goes out at once.
  typeAndSend("сразу");
  ASSERT_TRUE(waitUntil([&] { return composerSource.sent.size() == 1; }));
  // Still the three from before: the last text went to the composer's source and not to the store.
  EXPECT_EQ(store.items().size(), 3);
}

// With one item waiting and no time chosen, the button opens the sheet instead of the picker, and
// the sheet has "pick" and "list" but no "clear", as there is no time to drop.
TEST_F(ChatScheduleUi, TheSheetOffersOnlyWhatApplies) {
  scheduleText("уже ждёт");
  ASSERT_TRUE(waitUntil([&] { return schedule->scheduledCount() == 1; }));
  click(item("composerScheduleButton"));
  ASSERT_TRUE(
      waitUntil([&] { return item("scheduleSheet_list") && item("scheduleSheet_list")->isVisible(); }));
  EXPECT_EQ(item("scheduleSheet_pick")->property("text").toString(), "Выбрать время отправки");
  // An entry that is not offered may be absent or merely hidden; either passes.
  EXPECT_FALSE(item("scheduleSheet_clear") && item("scheduleSheet_clear")->isVisible());
  EXPECT_EQ(item("scheduleSheet_list")->property("text").toString(), "Отложенные (1)");
  EXPECT_TRUE(answers->asked.isEmpty());
  // "pick" goes on to the picker.
  click(item("scheduleSheet_pick"));
  ASSERT_TRUE(waitUntil([&] { return schedule->hasSendTime(); }));
  ASSERT_TRUE(waitUntil([&] { return pickerClosed(); }));

  // "list" pushes the scheduled list over the home page and ends when it is closed.
  windowRouter().reset();
  windowRouter().pushNamed(QStringLiteral("/chats"));
  // A QCoro task starts running when it is called, so the route is already on top at the next
  // line. The task is kept to see that it stays unfinished while the list is open and ends after
  // the pop.
  QCoro::Task<> listing = schedule->openList();
  ASSERT_EQ(windowRouter().topRoute(), ChatScheduleController::scheduledListRoute);
  scheduleText("ещё одно");
  // The count rises from 1 to 2 while the list is still open, so it comes from the service's
  // changes and not from the return to the chat.
  EXPECT_EQ(schedule->scheduledCount(), 2);
  EXPECT_FALSE(listing.isReady());
  windowRouter().pop();
  ASSERT_TRUE(waitUntil([&] { return listing.isReady(); }));
  EXPECT_EQ(schedule->scheduledCount(), 2);
}

// A tap on the row must lead to the same route as the sheet's "list" entry, here through a real
// click.
TEST_F(ChatScheduleUi, TheScheduledCountRowOpensTheList) {
  scheduleText("уже ждёт");
  ASSERT_TRUE(waitUntil([&] { return item("scheduledCountRow")->isVisible(); }));
  windowRouter().reset();
  windowRouter().pushNamed(QStringLiteral("/chats"));
  click(item("scheduledCountRow"));
  ASSERT_TRUE(
      waitUntil([&] { return windowRouter().topRoute() == ChatScheduleController::scheduledListRoute; }));
  // The list is closed while the chat screen still exists; TearDown drops the screen before it
  // resets the router.
  windowRouter().pop();
}

// A long press asks for a time for the text at hand only. The signal is emitted directly, so what
// is tested is the answer to it and not the holding of the button.
TEST_F(ChatScheduleUi, LongPressSchedulesTheTextOnceAndNotDuringAnEdit) {
  composer->composer()->setText(QStringLiteral("напомнить позже"));
  emit composer->sendLongPressed();
  ASSERT_TRUE(waitUntil([&] { return store.items().size() == 1; }));
  EXPECT_EQ(store.items().first().text, "напомнить позже");
  EXPECT_EQ(store.items().first().sendAt, chosenTime);
  EXPECT_EQ(composer->composer()->text(), "");
  // The send time of the chat is left as it was: none.
  EXPECT_FALSE(schedule->hasSendTime());
  ASSERT_TRUE(waitUntil([&] { return !composerSource.typing.isEmpty(); }));
  // The text left the composer without an ordinary send, so the peer must still be told that
  // typing has stopped: the last report has to be false.
  EXPECT_FALSE(composerSource.typing.last());
  // The wording for a single text. Choosing a time for the whole chat announces "Сообщения будут
  // отправлены" instead.
  EXPECT_EQ(snackShown(), "Отправка " + formatScheduleAt(chosenTime));

  // Blank text, or an edit open: nothing is asked or stored.
  answers->asked.clear();
  composer->composer()->setText(QStringLiteral("   "));
  emit composer->sendLongPressed();
  ChatMessage own;
  own.id = QStringLiteral("m2");
  own.chatId = QStringLiteral("c1");
  own.senderId = thread.own;
  own.text = QStringLiteral("моё");
  own.createdAt = QDateTime::currentDateTime();
  // The edit needs a message written by the user, and the chat so far holds only the peer's m1.
  vm->appendOrUpdateMessage(own);
  vm->startEdit(QStringLiteral("m2"));
  // Makes sure that the next press really meets an open edit; otherwise it could pass for another
  // reason, such as blank text.
  ASSERT_TRUE(composer->editing());
  emit composer->sendLongPressed();
  // Lets queued events run before checking that nothing happened.
  QTest::qWait(0);
  EXPECT_TRUE(answers->asked.isEmpty());
  EXPECT_EQ(store.items().size(), 1);
}

// The reply is held in two places, the thread's view model and the composer. Storing the text must
// copy it into the item and then clear both, or the next text would answer the same message again.
TEST_F(ChatScheduleUi, AReplyIsStoredWithTheItemAndItsBannerCloses) {
  runTask(schedule->pickScheduleMode());
  ASSERT_TRUE(schedule->hasSendTime());
  // The history loads on its own after open(), and m1 can be answered only once the thread holds
  // it.
  ASSERT_TRUE(waitUntil([&] { return vm->heldCount() > 0; }));
  vm->startReply(QStringLiteral("m1"));
  ASSERT_TRUE(composer->replying());
  typeAndSend("в семь");
  ASSERT_TRUE(waitUntil([&] { return store.items().size() == 1; }));
  const ScheduledChatMessage item = store.items().first();
  EXPECT_EQ(item.replyToMessageId, QStringLiteral("m1"));
  // The quoted text is kept beside the id, so the item carries its own copy of what it answers.
  EXPECT_EQ(item.replySnippet, QStringLiteral("Во сколько встречаемся?"));
  EXPECT_FALSE(composer->replying());
  EXPECT_FALSE(vm->replyTo().has_value());
}

// The result of enqueueScheduled tells the caller whether the matter is closed, not whether it
// went well: false means "no time, send as usual", true means stored or failed with a message. A
// caller that took true for success would miss the failure.
TEST_F(ChatScheduleUi, StoringFailsWithAMessageAndNoTimeMeansNotScheduled) {
  ScheduleOptions photo;
  photo.localPaths = {files.filePath("gone.jpg")};
  // No send time at all: the caller sends as usual.
  EXPECT_FALSE(runTask(schedule->enqueueScheduled(ScheduledPayloadKind::photoAlbum, photo)));
  // A time given, but no file left to keep: dealt with, with the message.
  photo.sendAt = chosenTime;
  EXPECT_TRUE(runTask(schedule->enqueueScheduled(ScheduledPayloadKind::photoAlbum, photo)));
  EXPECT_EQ(snackShown(), ChatScheduleController::failedText);
  EXPECT_TRUE(store.items().isEmpty());

  // A chosen time already past is stored all the same.
  ScheduleOptions text;
  text.text = QStringLiteral("опоздал");
  // One hour ago. The controller does not turn a late time away, so a text sent just after its
  // time passed is kept and not lost.
  text.sendAt = QDateTime::currentDateTime().addSecs(-3600);
  EXPECT_TRUE(runTask(schedule->enqueueScheduled(ScheduledPayloadKind::text, text)));
  EXPECT_EQ(store.items().size(), 1);
}

// The composer may be emptied only after the text is stored. On failure the user gets a message
// and still has the text.
TEST_F(ChatScheduleUi, ATextThatCouldNotBeStoredStaysInTheComposer) {
  // A controller without a service cannot keep anything.
  ChatScheduleController failing(static_cast<ScheduledMessagesService*>(nullptr));
  failing.setChatId(QStringLiteral("c1"));
  // The screen's own composer is used, so the text seen at the end is the one the user would see.
  failing.setComposer(composer);
  // This controller belongs to no page, so its message is read from the signal and not from
  // windowNotifier().
  QSignalSpy snacks(&failing, &ChatScheduleController::snack);
  composer->composer()->setText(QStringLiteral("не потерять"));
  runTask(failing.scheduleCurrentText(chosenTime));
  ASSERT_EQ(snacks.size(), 1);
  EXPECT_EQ(snacks.first().first().toString(), ChatScheduleController::failedText);
  EXPECT_EQ(composer->composer()->text(), QStringLiteral("не потерять"));
  EXPECT_TRUE(store.items().isEmpty());
}

// The chosen time lives in the screen's controller and ends with it; the count comes from the
// service, which outlives the screen. A reopened chat therefore starts with no time but with the
// one item still counted.
TEST_F(ChatScheduleUi, ReopeningTheChatForgetsTheTimeButKeepsTheCount) {
  runTask(schedule->pickScheduleMode());
  typeAndSend("одно");
  ASSERT_TRUE(waitUntil([&] { return schedule->scheduledCount() == 1; }));
  open();
  EXPECT_FALSE(schedule->hasSendTime());
  EXPECT_FALSE(composer->hasScheduledTime());
  EXPECT_EQ(schedule->scheduledCount(), 1);
  EXPECT_EQ(composer->scheduledCount(), 1);
  // Items sent or cancelled elsewhere are followed.
  runTask(service.cancel(store.items().first().id));
  // Read straight after the cancel, without waiting: the count follows the service at once. At 0
  // the badge is hidden, so badge() answers an empty string.
  EXPECT_EQ(schedule->scheduledCount(), 0);
  EXPECT_EQ(badge(), "");
}

// The chosen time has come and the chat's items went out: the banner that
// announced them goes, and the next text is sent at once.
TEST_F(ChatScheduleUi, TheChosenTimeEndsWhenItCameAndAnItemOfTheChatWentOut) {
  runTask(schedule->pickScheduleMode());
  ASSERT_TRUE(schedule->hasSendTime());
  ASSERT_TRUE(waitUntil([&] { return item("scheduledSendRow")->isVisible(); }));
  // The cases run in turn on one screen. The first two must leave the time in place, or the third
  // would have nothing to end.
  struct Case {
    const char* name;
    QString chatId;
    QDateTime now;
    bool stays;
  };
  // Both conditions are needed: an item of this chat went out, and the clock has reached the
  // chosen time. The first case has only the time (10:30, other chat), the second only the chat
  // (10:29, a minute early), the third both.
  const Case cases[] = {
      {"another chat's item", QStringLiteral("other"), chosenTime, true},
      {"an item sent before the time", QStringLiteral("c1"), chosenTime.addSecs(-60), true},
      {"the time came", QStringLiteral("c1"), chosenTime, false},
  };
  for (const Case& c : cases) {
    // The clock counts microseconds while Qt gives milliseconds, hence the factor of 1000. It
    // steps back a minute between the first and second case, which a manual clock allows.
    clock.setNowMicros(c.now.toMSecsSinceEpoch() * 1000);
    // Only the notice is given; no item was stored or sent, which is why the store is still empty
    // at the end.
    emit service.sent(c.chatId);
    EXPECT_EQ(schedule->hasSendTime(), c.stays) << c.name;
    EXPECT_EQ(composer->hasScheduledTime(), c.stays) << c.name;
  }
  EXPECT_TRUE(waitUntil([&] { return !item("scheduledSendRow")->isVisible(); }));
  typeAndSend("сразу");
  ASSERT_TRUE(waitUntil([&] { return composerSource.sent.size() == 1; }));
  EXPECT_TRUE(store.items().isEmpty());
}
