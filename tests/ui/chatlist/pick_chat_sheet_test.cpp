// The date-and-time choice of a scheduled send (its bounds, taken from one
// "now", and the two steps answered or dismissed) and the forward chat
// picker (the list and the archive joined, each chat once), first through
// the sheet's questions, then on screen.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QQuickStyle>
#include <QSignalSpy>
#include <QTest>

#include "tests/ui/support/fake_chat_list_source.h"
#include "tests/ui/support/pick_answers.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/chatlist/pick_chat_view_model.h"
#include "ui/kit/ui_notifier.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// The 30 seconds matter: the chosen minute 10:15 has already begun, 10:16 is 30 s ahead, and now +
// 60 s is 10:16:30, a time that no choice of hour and minute can give.
const QDateTime now(QDate(2026, 12, 14), QTime(10, 15, 30));

// The manual clock is set in microseconds while QDateTime counts milliseconds, hence the factor of
// 1000.
qint64 microsOf(const QDateTime& time) { return time.toMSecsSinceEpoch() * 1000; }

ChatSummary pickableChat(const QString& id, const QString& title) {
  ChatSummary summary;
  summary.id = id;
  summary.title = title;
  return summary;
}

QVariantMap hourMinute(int hour, int minute) { return PickAnswers::hourMinute(hour, minute); }

}  // namespace

// The initial time is the proposed one unless that is missing, invalid or earlier than now + 60 s;
// then it is now + 60 s. A proposal of now + 59 s is therefore raised by one second.
TEST(ScheduleDateTimeBounds, InitialTimeAndSelectableDays) {
  struct Case {
    const char* name;
    std::optional<QDateTime> proposed;
    QDateTime initial;
  };
  const QDateTime weekAhead(QDate(2026, 12, 21), QTime(8, 5));
  const Case cases[] = {
      {"none proposed", std::nullopt, now.addSecs(60)},
      {"a week ahead", weekAhead, weekAhead},
      {"earlier than now + 60 s", now.addSecs(59), now.addSecs(60)},
      {"exactly now + 60 s", now.addSecs(60), now.addSecs(60)},
      {"in the past", now.addDays(-3), now.addSecs(60)},
      {"invalid", QDateTime(), now.addSecs(60)},
  };
  for (const Case& c : cases) {
    const ScheduleDateTimeBounds bounds = ScheduleDateTimeBounds::from(now, c.proposed);
    // The case's name is printed with a failure, since the line number is the same for the whole
    // table.
    EXPECT_EQ(bounds.initial, c.initial) << c.name;
    EXPECT_EQ(bounds.firstDay, QDate(2026, 12, 14)) << c.name;
    // 365 days after today; the day after is not offered.
    EXPECT_EQ(bounds.lastDay, QDate(2027, 12, 14)) << c.name;
  }
}

// A chosen minute is kept if it is later than now + 20 s; otherwise the result is now + 60 s. So
// 10:16 is kept at 10:15:30, while 10:15 becomes 10:16:30. Hour 24 makes no valid time and falls
// back in the same way, although its day is tomorrow.
TEST(ScheduleDateTimeBounds, CombinedChoice) {
  const ScheduleDateTimeBounds bounds = ScheduleDateTimeBounds::from(now, std::nullopt);
  struct Case {
    const char* name;
    QDate day;
    int hour;
    int minute;
    QDateTime expected;
  };
  const Case cases[] = {
      {"today, this minute", now.date(), 10, 15, now.addSecs(60)},
      {"earlier today", now.date(), 9, 0, now.addSecs(60)},
      {"next minute, 30 s ahead", now.date(), 10, 16, QDateTime(now.date(), QTime(10, 16))},
      {"next week", QDate(2026, 12, 21), 8, 5, QDateTime(QDate(2026, 12, 21), QTime(8, 5))},
      {"last day, last minute", QDate(2027, 12, 14), 23, 59, QDateTime(QDate(2027, 12, 14), QTime(23, 59))},
      {"out-of-range hour", now.date().addDays(1), 24, 0, now.addSecs(60)},
  };
  for (const Case& c : cases) EXPECT_EQ(bounds.combine(c.day, c.hour, c.minute), c.expected) << c.name;

  // Just past now + 20 s counts; exactly now + 20 s does not.
  const QDateTime onMinute(QDate(2026, 12, 14), QTime(10, 15, 40));
  // At 10:15:40 the limit is exactly 10:16:00, so choosing 10:16 is too early and gives 10:16:40.
  const ScheduleDateTimeBounds late = ScheduleDateTimeBounds::from(onMinute, std::nullopt);
  EXPECT_EQ(late.combine(onMinute.date(), 10, 16), onMinute.addSecs(60));
  // One second earlier the limit is 10:15:59, and the same choice of 10:16 is kept as it is.
  const ScheduleDateTimeBounds early = ScheduleDateTimeBounds::from(onMinute.addSecs(-1), std::nullopt);
  EXPECT_EQ(early.combine(onMinute.date(), 10, 16), QDateTime(onMinute.date(), QTime(10, 16)));
}

TEST(ForwardChatOptions, ListFirstThenArchiveEachChatOnce) {
  // A chat without an id could not be given back as an answer, so it is left out wherever it
  // stands, in the list or in the archive.
  ChatSummary unnamed = pickableChat(QString(), "без id");
  const QList<ForwardChatOption> options = forwardChatOptions(
      {pickableChat("a", "Анна"), pickableChat("b", "Борис"), pickableChat("a", "Анна снова"), unnamed},
      {pickableChat("b", "Борис в архиве"), pickableChat("c", "Вера"), unnamed});
  const QList<ForwardChatOption> expected = {
      {"a", "Анна", false}, {"b", "Борис", false}, {"c", "Вера", true}};
  // The first entry with an id wins: "a" keeps its first title, and "b" stays a list chat, with
  // its archive mark false, although the archive has it too.
  EXPECT_EQ(options, expected);
  EXPECT_TRUE(forwardChatOptions({}, {}).isEmpty());
}

// The members depend on their order: sheet refers to chats and clock, and tester watches the model
// inside sheet. They are destroyed in reverse, so nothing outlives what it refers to.
class PickChatViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock.setNowMicros(microsOf(now));
    // From here on the sheet's questions are answered from the fields of answers, and asked
    // records their order. A test sets the fields before it runs a question.
    answers.attach(sheet);
  }
  // The notifier is shared between tests, so messages still waiting are dismissed one by one until
  // none is left for the next test.
  void TearDown() override {
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  }

  ManualClock clock;
  FakeChatListSource chats;
  PickChatViewModel sheet{chats, clock};
  // Checks the model's signals and indexes while its rows change, and aborts the run at the first
  // breach of the Qt model rules.
  QAbstractItemModelTester tester{sheet.chats(), QAbstractItemModelTester::FailureReportingMode::Fatal};
  PickAnswers answers;
};

TEST_F(PickChatViewModelTest, DateThenTimeGiveTheChosenLocalTime) {
  const QDateTime weekAhead(QDate(2026, 12, 21), QTime(8, 5));
  // Both answers differ from the proposed 21 December 8:05, so a result taken from the initial
  // values would be noticed.
  answers.date = QVariant(QDate(2026, 12, 22));
  answers.time = QVariant(hourMinute(7, 45));
  const std::optional<QDateTime> chosen = runTask(sheet.pickScheduleDateTime(weekAhead));
  EXPECT_EQ(answers.asked, QStringList({"date", "time"}));
  // The steps started at the proposed time.
  EXPECT_EQ(sheet.initialDay(), QDate(2026, 12, 21));
  EXPECT_EQ(sheet.initialHour(), 8);
  EXPECT_EQ(sheet.initialMinute(), 5);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, QDateTime(QDate(2026, 12, 22), QTime(7, 45)));
  // Once a question is over its pending answer is gone, so a late reply from a dialog has nothing
  // to settle.
  EXPECT_FALSE(sheet.dateAnswer());
  EXPECT_FALSE(sheet.timeAnswer());

  // QML's date comes as a local date-time; today and this minute become now + 60 s.
  answers.asked.clear();
  answers.date = QVariant(QDateTime(now.date(), QTime(0, 0)));
  answers.time = QVariant(hourMinute(10, 15));
  const std::optional<QDateTime> soon = runTask(sheet.pickScheduleDateTime(std::nullopt));
  ASSERT_TRUE(soon);
  EXPECT_EQ(*soon, now.addSecs(60));
}

TEST_F(PickChatViewModelTest, ADismissedStepGivesNone) {
  // An empty optional stands for a dismissed step. After a dismissed date the time is not asked
  // for at all.
  answers.date = std::nullopt;
  EXPECT_FALSE(runTask(sheet.pickScheduleDateTime(std::nullopt)));
  EXPECT_EQ(answers.asked, QStringList({"date"}));

  answers.asked.clear();
  answers.date = QVariant(QDate(2026, 12, 20));
  // Here the date has been answered, but a day without a time is no result either, so the whole
  // choice is none.
  answers.time = std::nullopt;
  EXPECT_FALSE(runTask(sheet.pickScheduleDateTime(std::nullopt)));
  EXPECT_EQ(answers.asked, QStringList({"date", "time"}));
}

TEST(PickChatViewModelLifetime, ASheetThatGoesEndsItsQuestionWithNone) {
  ManualClock clock;
  FakeChatListSource chats;
  // Held by pointer, so that the test can destroy the sheet in the middle of its question.
  auto sheet = std::make_unique<PickChatViewModel>(chats, clock);
  // The outer optional tells whether the coroutine has finished, the inner one what it got.
  // Without the outer level "still waiting" and "finished with none" would look the same.
  std::optional<std::optional<QDateTime>> result;
  // The lambda captures nothing and takes what it needs as parameters: a coroutine keeps its
  // parameters in its frame, but not the closure's captures. result is declared before the task
  // and so outlives it.
  auto pick = [](PickChatViewModel& picker, std::optional<std::optional<QDateTime>>& out) -> QCoro::Task<> {
    std::optional<QDateTime> chosen = co_await picker.pickScheduleDateTime(std::nullopt);
    out = chosen;
  };
  QCoro::Task<> running = pick(*sheet, result);
  // A QCoro task runs at once up to its first real wait, so the date question is already open when
  // pick() returns.
  ASSERT_TRUE(sheet->dateAnswer());
  // The waiting coroutine must be resumed with none by this; otherwise it would hang and the wait
  // below would time out.
  sheet.reset();
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  EXPECT_FALSE(result->has_value());
}

TEST_F(PickChatViewModelTest, ForwardOffersEachChatOnceAndGivesTheChosenId) {
  chats.chats = {pickableChat("a", "Анна"), pickableChat("b", "Борис")};
  // "b" is in both lists, so four entries make three rows.
  chats.archived = {pickableChat("b", "Борис"), pickableChat("c", "Вера")};
  answers.chat = QVariant(QStringLiteral("c"));
  const std::optional<QString> chosen = runTask(sheet.pickChatForForward());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, "c");
  ForwardChatListModel& rows = *sheet.chats();
  const auto value = [&](int row, int role) { return rows.data(rows.index(row), role).toString(); };
  ASSERT_EQ(rows.rowCount(), 3);
  EXPECT_EQ(value(0, ForwardChatListModel::subtitleRole), "");
  EXPECT_EQ(value(2, ForwardChatListModel::titleRole), "Вера");
  // Only the row that comes from the archive alone has this subtitle; the first row, a list chat,
  // has an empty one.
  EXPECT_EQ(value(2, ForwardChatListModel::subtitleRole), "Архив");

  answers.chat = std::nullopt;
  EXPECT_FALSE(runTask(sheet.pickChatForForward()));
}

// With both lists empty there is nothing to choose from, so the question ends with none at once
// and a single message is signalled.
TEST_F(PickChatViewModelTest, NoChatsShowsAMessageAndNoSheet) {
  QSignalSpy snacks(&sheet, &PickChatViewModel::snack);
  EXPECT_FALSE(runTask(sheet.pickChatForForward()));
  EXPECT_TRUE(answers.asked.isEmpty());
  ASSERT_EQ(snacks.size(), 1);
  EXPECT_EQ(snacks[0][0].toString(), "Нет других чатов для пересылки");
}

// On screen: the date step, the time step and the forward sheet.
class PickChatSheetsUi : public ::testing::Test {
 protected:
  // The fake source is put in place before the scene is built, because the sheet creates its
  // picker while loading. The picker is borrowed from the QML side and is valid until scene is
  // reset.
  void SetUp() override {
    windowScreens().chatList = &chats;
    scene = std::make_unique<QmlScene>(R"(
import QtQuick
import QtQuick.Controls
import Lumex.ChatList
ApplicationWindow {
    width: 720; height: 760; visible: true
    PickChatSheet { objectName: "sheets" }
}
)");
    ASSERT_TRUE(scene->window) << scene->error.toStdString();
    picker = qvariant_cast<PickChatViewModel*>(scene->item("sheets")->property("picker"));
    ASSERT_TRUE(picker);
  }
  void TearDown() override {
    // The scene goes first, while the source that its picker works with is still there.
    scene.reset();
    windowScreens().chatList = standInScreens().chatList;
  }
  // Popups live in the overlay, a child of the window's content item.
  QQuickItem* overlayItem(const QString& name) const { return scene->item(name); }
  void click(const QString& name) {
    // Waits for the target to stop first, since the point is computed once and a moving button
    // would have left it by the time of the click.
    ASSERT_TRUE(atRest(name)) << name.toStdString();
    QQuickItem* target = overlayItem(name);
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(scene->window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // Shown, its sheet or dialog done opening and sliding.
  bool atRest(const QString& name) {
    // One probe serves the whole wait, so it is created outside the polled condition.
    RestProbe probe(scene->window);
    return waitUntil([&] { return shown(name) && probe.atRest(overlayItem(name)); });
  }
  bool shown(const QString& name) const {
    QQuickItem* found = overlayItem(name);
    // The item can be missing until its popup is built, so null counts as not shown. The opacity
    // limit lies just below 1 and rules out an item that is still fading in.
    return found && found->isVisible() && found->opacity() > 0.99;
  }

  FakeChatListSource chats;
  std::unique_ptr<QmlScene> scene;
  PickChatViewModel* picker = nullptr;
};

TEST_F(PickChatSheetsUi, DateAndTimeSteps) {
  std::optional<std::optional<QDateTime>> result;
  auto pick = [](PickChatViewModel& sheet, std::optional<std::optional<QDateTime>>& out) -> QCoro::Task<> {
    std::optional<QDateTime> chosen = co_await sheet.pickScheduleDateTime(std::nullopt);
    out = chosen;
  };
  // Taken before the picker reads its own "now", so the lower bound below holds however long the
  // dialogs take to open.
  const QDateTime before = QDateTime::currentDateTime();
  QCoro::Task<> running = pick(*picker, result);
  ASSERT_TRUE(waitUntil([&] { return shown("scheduleDateDialogOk"); }));
  // Pictures are taken once the dialogs' opening transitions are over.
  ASSERT_TRUE(atRest("scheduleDateDialogOk"));
  scene->screenshot("schedule-date-step");
  click("scheduleDateDialogOk");
  ASSERT_TRUE(waitUntil([&] { return shown("scheduleTimeDialogOk"); }));
  // The time step starts at the initial hour and minute.
  EXPECT_TRUE(waitUntil([&] {
    // The row index is compared with the hour and the minute themselves, so row 8 of the hours has
    // to stand for 8 o'clock.
    return overlayItem("scheduleTimeHours")->property("currentIndex").toInt() == picker->initialHour() &&
           overlayItem("scheduleTimeMinutes")->property("currentIndex").toInt() == picker->initialMinute();
  }));
  ASSERT_TRUE(atRest("scheduleTimeDialogOk"));
  scene->screenshot("schedule-time-step");
  click("scheduleTimeDialogOk");
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  // The steps start at now + 60 s: accepted as they are, the result lies
  // in the next 61 s and later than now + 20 s.
  ASSERT_TRUE(result->has_value());
  // The seconds are lost in the dialogs: a start at 10:15:30 proposes 10:16:30 and comes back as
  // 10:16:00, which is kept. A start at 10:15:50 also comes back as 10:16, just 10 s ahead, and
  // becomes now + 60 s. Both results lie between the two bounds.
  EXPECT_GT(**result, before.addSecs(20));
  EXPECT_LE(**result, QDateTime::currentDateTime().addSecs(61));
}

// The date step's grid shows the proposed day's month; a click on another
// day of it chooses that day, and the time step keeps the proposed time.
TEST_F(PickChatSheetsUi, AClickOnADayChoosesIt) {
  // Next month lies fully inside the offered range whatever day the test runs, and the 10th and
  // the 20th exist in every month.
  const QDate nextMonth = QDate::currentDate().addMonths(1);
  const QDateTime proposed(QDate(nextMonth.year(), nextMonth.month(), 10), QTime(12, 30));
  std::optional<std::optional<QDateTime>> result;
  // The proposed time is taken by value, so the coroutine has its own copy for as long as it
  // waits.
  auto pick = [](PickChatViewModel& sheet, QDateTime at,
                 std::optional<std::optional<QDateTime>>& out) -> QCoro::Task<> {
    std::optional<QDateTime> chosen = co_await sheet.pickScheduleDateTime(at);
    out = chosen;
  };
  QCoro::Task<> running = pick(*picker, proposed, result);
  ASSERT_TRUE(atRest("scheduleDateDialogOk"));
  click("scheduleDay_20");
  click("scheduleDateDialogOk");
  ASSERT_TRUE(atRest("scheduleTimeDialogOk"));
  click("scheduleTimeDialogOk");
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  ASSERT_TRUE(result->has_value());
  // Ten days after the 10th is the clicked 20th, and 12:30 comes unchanged from the proposal.
  EXPECT_EQ(result->value().toLocalTime(), QDateTime(proposed.date().addDays(10), QTime(12, 30)));
}

TEST_F(PickChatSheetsUi, ForwardSheetListsChatsWithTheArchiveMarked) {
  chats.chats = {pickableChat("a", "Анна"), pickableChat("b", "Борис")};
  chats.archived = {pickableChat("c", "Вера")};
  std::optional<std::optional<QString>> result;
  auto pick = [](PickChatViewModel& sheet, std::optional<std::optional<QString>>& out) -> QCoro::Task<> {
    std::optional<QString> chosen = co_await sheet.pickChatForForward();
    out = chosen;
  };
  QCoro::Task<> running = pick(*picker, result);
  // Waiting for the archive's row shows that both lists have arrived, not just the first.
  ASSERT_TRUE(waitUntil([&] { return shown("forwardChat_c"); }));
  // The sheet slides up; the picture is of where it stops.
  ASSERT_TRUE(atRest("forwardChat_b"));
  scene->screenshot("forward-chat-sheet");
  // The second row is chosen, so an answer that simply takes the first chat would fail.
  click("forwardChat_b");
  ASSERT_TRUE(waitUntil([&] { return result.has_value(); }));
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, "b");
}
