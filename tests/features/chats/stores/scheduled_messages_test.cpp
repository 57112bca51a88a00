/*
 * Checks how chat messages are put off for later: a store keeps the items as a JSON list in the
 * preferences and their files as copies on disk, both separate for each user, and a service on top
 * schedules, cancels, ticks and retries. The fixture wires both to one temporary folder, one
 * in-memory preference store and one hand-driven clock, so ids, copy names and timers come out
 * exact. Service calls are coroutines: runTask drives one to its end, and waitUntil waits for work
 * the test does not await. The last two suites need no fixture and pin the preview line and the
 * time format.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/errors/state_error.h"
#include "features/chats/data/scheduled_messages_service.h"
#include "support/run_task.h"

using namespace lumex;
using lumex::test::runTask;

namespace {

class ScheduledMessagesTest : public ::testing::Test {
 protected:
  // The file is closed when the QFile goes out of scope on return, so the bytes are on disk before
  // the path is used. EXPECT rather than ASSERT, because ASSERT needs a function that returns
  // void.
  QString writeFile(const QString& name, const QByteArray& bytes = "data") {
    const QString path = _dir.filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path;
  }
  // Only a path: the fixture does not create the folder, so a test can tell whether scheduling
  // did.
  QString documents() const { return _dir.filePath("documents"); }
  QDateTime at(qint64 millis) const { return QDateTime::fromMSecsSinceEpoch(millis); }

  // The order of the members matters: _store's initializer calls documents(), which reads _dir,
  // and the service refers to the store. Destruction runs backwards, so the folder goes after
  // both.
  QTemporaryDir _dir;
  InMemoryPreferences _prefs;
  // Microseconds, while at() takes milliseconds: this moment is at(1'700'000'000'000). The full
  // number shows up in item ids and in the names of copies.
  ManualClock _clock{1'700'000'000'000'000LL};
  ScheduledMessagesStore _store{_prefs, documents(), _clock};
  // The null is the repository, so no send in these tests can succeed.
  ScheduledMessagesService _service{_store, nullptr, _clock};
};

}  // namespace

TEST_F(ScheduledMessagesTest, TextItemIsStoredWithoutTouchingTheFolder) {
  QSignalSpy revisions(&_service, &ScheduledMessagesService::revisionChanged);
  runTask(_service.schedule({.chatId = "c1",
                             .sendAt = at(1'700'000'100'000),
                             .text = "Привет",
                             .replyToMessageId = QString("m0"),
                             .replySnippet = QString("s")}));
  // A text has nothing to copy, so not even the parent folder for copies may appear.
  EXPECT_FALSE(QFileInfo::exists(documents() + "/scheduled_messages"));
  EXPECT_EQ(_service.revision(), 1);
  EXPECT_EQ(revisions.count(), 1);
  EXPECT_EQ(_service.countForChat("c1"), 1);
  EXPECT_EQ(_service.countForChat("c2"), 0);
  // The stored form is compared as a whole string, so the order of the fields and the explicit
  // nulls count too. The time goes through formatScheduledTime because it is written in local time
  // and would differ between time zones.
  const QString expected = QStringLiteral(R"([{"id":"sch_1700000000000000","chatId":"c1","sendAt":")") +
                           formatScheduledTime(at(1'700'000'100'000)) +
                           R"(","kind":"text","text":"Привет","localPaths":[],"displayFileName":null,)"
                           R"("voiceDurationSeconds":null,"replyToMessageId":"m0","replySnippet":"s"}])";
  // No user was bound, so the key carries the scope "local".
  EXPECT_EQ(_prefs.getString("chats.local.chat.scheduled_messages_json"), expected);
}

TEST_F(ScheduledMessagesTest, AlbumSkipsMissingFilesAndKeepsTheirIndices) {
  const QString a = writeFile("a.jpg", "A");
  const QString c = writeFile("c.png", "C");
  _store.bindToUser("u1");
  runTask(_service.schedule({.chatId = "c1",
                             .sendAt = at(1),
                             .kind = ScheduledPayloadKind::photoAlbum,
                             .localPaths = {a, _dir.filePath("missing.jpg"), c}}));
  ASSERT_EQ(_store.items().size(), 1);
  const QStringList copies = _store.items().first().localPaths;
  // A copy is named by the clock's microseconds, the index in the requested list and the original
  // name. The missing file was index 1, so the copies are numbered 0 and 2 rather than 0 and 1.
  const QString folder = documents() + "/scheduled_messages/u1/";
  EXPECT_EQ(copies, (QStringList{folder + "1700000000000000_0_a.jpg", folder + "1700000000000000_2_c.png"}));
  QFile copy(copies.at(1));
  ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
  EXPECT_EQ(copy.readAll(), "C");

  // Removing an item from the store also deletes its copies, with no help from the service.
  _store.remove(_store.items().first().id);
  EXPECT_TRUE(_store.items().isEmpty());
  EXPECT_FALSE(QFileInfo::exists(copies.at(0)));
  EXPECT_TRUE(QFileInfo::exists(a));  // the original stays
}

// Text made only of spaces counts as none, so with its one file missing this document has nothing
// to send.
TEST_F(ScheduledMessagesTest, FileItemWithoutFilesIsRefused) {
  try {
    runTask(_service.schedule({.chatId = "c1",
                               .sendAt = at(1),
                               .kind = ScheduledPayloadKind::document,
                               .text = "  ",
                               .localPaths = {_dir.filePath("gone.pdf")}}));
    FAIL() << "expected a state error";
  } catch (const StateError& error) {
    // message() is the bare text, while what() puts "Bad state: " before it.
    EXPECT_EQ(error.message(), "Нечего откладывать: файл не найден");
    EXPECT_STREQ(error.what(), "Bad state: Нечего откладывать: файл не найден");
  }
  EXPECT_TRUE(_store.items().isEmpty());
  // The refusal comes before anything is written: the key does not exist at all, and the revision
  // has not moved.
  EXPECT_FALSE(_prefs.contains(_store.key()));
  EXPECT_EQ(_service.revision(), 0);

  // With a text the item goes through, with no copies.
  runTask(_service.schedule({.chatId = "c1",
                             .sendAt = at(1),
                             .kind = ScheduledPayloadKind::document,
                             .text = "caption",
                             .localPaths = {_dir.filePath("gone.pdf")}}));
  EXPECT_EQ(_store.items().size(), 1);
}

TEST_F(ScheduledMessagesTest, LoadIsTolerantAndSorted) {
  // Five entries, two of which survive: "z" has an empty chat id, the next has no id and "junk" is
  // no object. In "b" the unknown kind falls back to text, the string "17" becomes a number, the
  // empty path is dropped and the 3 becomes "3".
  _prefs.setString("chats.user@x.y.chat.scheduled_messages_json",
                   R"([{"id":"b","chatId":"c","sendAt":"2030-01-01T10:00:00.000","kind":"hologram",)"
                   R"("voiceDurationSeconds":"17","localPaths":["p1","",3]},)"
                   R"({"id":"a","chatId":"c","sendAt":"yesterday","kind":"voice","displayFileName":null},)"
                   R"({"id":"z","chatId":"","sendAt":"2030-01-01T10:00:00.000"},)"
                   R"({"chatId":"c"},"junk"])");
  // Binding loads the list at once, so the preferences have to be filled before it.
  _store.bindToUser("user@x.y");
  EXPECT_EQ(_store.key(), "chats.user@x.y.chat.scheduled_messages_json");
  ASSERT_EQ(_store.items().size(), 2);
  const auto& first = _store.items().at(0);
  EXPECT_EQ(first.id, "a");  // unreadable time: due now, so first
  EXPECT_EQ(first.sendAt.toMSecsSinceEpoch(), _clock.nowMillis());
  EXPECT_EQ(first.kind, ScheduledPayloadKind::voice);
  EXPECT_FALSE(first.displayFileName);
  const auto& second = _store.items().at(1);
  EXPECT_EQ(second.kind, ScheduledPayloadKind::text);
  EXPECT_EQ(second.voiceDurationSeconds, 17);
  EXPECT_EQ(second.localPaths, (QStringList{"p1", "3"}));

  // Each of these must also clear what was loaded before: the first pass starts with the two items
  // from above still in the list.
  for (const char* bad : {"{}", "[", ""}) {
    _prefs.setString(_store.key(), bad);
    _store.load();
    EXPECT_TRUE(_store.items().isEmpty()) << bad;
  }
  // An empty user id falls back to the shared scope instead of giving a key with a hole in it.
  _store.bindToUser("");
  EXPECT_EQ(_store.scope(), "local");
}

TEST_F(ScheduledMessagesTest, UpsertReplacesAndReorders) {
  ScheduledChatMessage a{.id = "a", .chatId = "c", .sendAt = at(100)};
  ScheduledChatMessage b{.id = "b", .chatId = "c", .sendAt = at(200)};
  _store.upsert(a);
  _store.upsert(b);
  // Moving "a" from 100 to 300 puts it behind "b" at 200. A list that replaced the item in place
  // without sorting again would still have "a" first.
  a.sendAt = at(300);
  a.text = "later";
  _store.upsert(a);
  ASSERT_EQ(_store.items().size(), 2);
  EXPECT_EQ(_store.items().at(0).id, "b");
  EXPECT_EQ(_store.items().at(1).text, "later");
  // Reading the preferences again shows that upsert had saved the change, not just altered the
  // list in memory.
  _store.load();
  EXPECT_EQ(_store.items().at(1), a);
}

TEST_F(ScheduledMessagesTest, FolderNameNeverLeavesTheCopiesFolder) {
  // A name that is nothing but dots is replaced whole. In the next one only the slashes turn into
  // underscores: the dots may stay, since without separators they are part of one plain name.
  _store.bindToUser("..");
  EXPECT_EQ(QFileInfo(_store.filesDirectory()).fileName(), "_");
  _store.bindToUser("a/../../b");
  EXPECT_EQ(QDir(_store.filesDirectory()).absolutePath(),
            QDir(documents() + "/scheduled_messages/a_.._.._b").absolutePath());
}

TEST_F(ScheduledMessagesTest, AnItemStaysWithTheAccountThatScheduledItWhenTheAccountSwitchesDuringTheCopy) {
  const QString a = writeFile("a.jpg", "A");
  _store.bindToUser("u1");
  bool done = false;
  // The lambda is kept in a variable because the coroutine reaches its captures through the lambda
  // object, which must outlive the suspension.
  auto scheduling = [&]() -> QCoro::Task<> {
    ScheduledChatMessage draft{
        .chatId = "c1", .sendAt = at(1), .kind = ScheduledPayloadKind::photoAlbum, .localPaths = {a}};
    co_await _service.schedule(draft);
    done = true;
  };
  // The task starts at once and runs to its first suspension, so on return the copy is under way
  // and the draft already belongs to u1.
  auto running = scheduling();
  ASSERT_FALSE(done);  // the copy runs on a worker
  _store.bindToUser("u2");
  ASSERT_TRUE(lumex::test::waitUntil([&] { return done; }));
  EXPECT_TRUE(_store.items().isEmpty());
  EXPECT_FALSE(_prefs.contains("chats.u2.chat.scheduled_messages_json"));
  // Binding u1 again reads its list from the preferences, which shows the item was saved under
  // u1's key while u2 was bound.
  _store.bindToUser("u1");
  ASSERT_EQ(_store.items().size(), 1);
  EXPECT_TRUE(_store.items().first().localPaths.first().startsWith(documents() + "/scheduled_messages/u1/"));
}

TEST_F(ScheduledMessagesTest, RemovingDeletesOnlyCopiesInsideTheCopiesFolder) {
  _store.bindToUser("u1");
  const QString outside = writeFile("precious.txt");
  // QFile::copy creates no folders, so u2's must be there first.
  QDir().mkpath(documents() + "/scheduled_messages/u2");
  const QString otherUsers = documents() + "/scheduled_messages/u2/copy.txt";
  QFile(outside).copy(otherUsers);
  const QString inside = _store.filesDirectory() + "/copy.txt";
  QFile(outside).copy(inside);
  // Paths as an edited preference file might hold them.
  _store.upsert({.id = "x",
                 .chatId = "c",
                 .sendAt = at(1),
                 .kind = ScheduledPayloadKind::document,
                 .localPaths = {outside, _store.filesDirectory() + "/../u2/copy.txt", inside}});
  // Of the three paths only the last may be deleted. The second begins with u1's own folder and
  // leaves it through "..", so comparing the raw prefix would wrongly accept it.
  _store.remove("x");
  EXPECT_TRUE(QFileInfo::exists(outside));
  EXPECT_TRUE(QFileInfo::exists(otherUsers));
  EXPECT_FALSE(QFileInfo::exists(inside));
}

TEST_F(ScheduledMessagesTest, OnlyARealUserGetsATickAndRebindingKeepsExactlyOne) {
  struct Step {
    const char* userId;
    int timers;
  };
  // Covers no user, a first user, the same user twice, a change of user, and signing out and in
  // again. Each binding raises the revision by one, even when the user stays the same.
  const Step steps[] = {{"local", 0}, {"", 0}, {"u1", 1}, {"u1", 1}, {"u2", 1}, {"local", 0}, {"u1", 1}};
  int revision = 0;
  for (const Step& step : steps) {
    runTask(_service.bindToUser(step.userId));
    EXPECT_EQ(_clock.pendingTimers(), step.timers) << step.userId;
    EXPECT_EQ(_service.isTicking(), step.timers == 1) << step.userId;
    EXPECT_EQ(_service.revision(), ++revision) << step.userId;
    // A first character of zero means the empty id, which is expected to give "local".
    EXPECT_EQ(_store.scope(), *step.userId ? QString(step.userId) : QString("local"));
  }
  // Each tick arms the next one: still exactly one after several periods.
  _clock.advance(std::chrono::seconds(65));
  EXPECT_EQ(_clock.pendingTimers(), 1);
  // The period is 20 seconds: ticks ran at 20, 40 and 60, the next is due at 80, and 80 - 65
  // leaves 15.
  EXPECT_EQ(_clock.nextTimerIn(), std::chrono::milliseconds(15'000));
}

TEST_F(ScheduledMessagesTest, TheTickTriesDueItemsAndAFailureWaits45Seconds) {
  // Without a repository every send fails, which is all this test needs.
  _prefs.setString(
      "chats.u1.chat.scheduled_messages_json",
      R"([{"id":"due","chatId":"c","sendAt":"2000-01-01T00:00:00.000","kind":"text","text":"hi"},)"
      R"({"id":"later","chatId":"c","sendAt":"2100-01-01T00:00:00.000","kind":"text","text":"x"}])");
  QSignalSpy sent(&_service, &ScheduledMessagesService::sent);
  // Binding already tries what is due, so the first failure carries the current time although the
  // clock has not moved.
  runTask(_service.bindToUser("u1"));
  // The attempt runs in the background after the binding has returned, so its failure can be read
  // only once that work is over.
  ASSERT_TRUE(lumex::test::waitUntil([&] { return !_service.hasBackgroundWork(); }));
  const auto first = _service.failureOf("due");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->atMillis, _clock.nowMillis());
  EXPECT_TRUE(first->retriedAutomatically);
  EXPECT_EQ(_service.stateOf("due"), ScheduledItemState::failed);
  EXPECT_EQ(_service.stateOf("later"), ScheduledItemState::pending);
  EXPECT_FALSE(_service.failureOf("later"));

  // Ticks at 20 s and 40 s skip it; the one at 60 s is the first 45 s or more after.
  _clock.advance(std::chrono::seconds(40));
  EXPECT_EQ(_service.failureOf("due")->atMillis, first->atMillis);
  _clock.advance(std::chrono::seconds(20));
  ASSERT_TRUE(lumex::test::waitUntil([&] { return !_service.hasBackgroundWork(); }));
  EXPECT_EQ(_service.failureOf("due")->atMillis, first->atMillis + 60'000);
  // A failed item is kept for the next attempt, and no sent event is given for it.
  EXPECT_EQ(_store.items().size(), 2);
  EXPECT_EQ(sent.count(), 0);
}

TEST_F(ScheduledMessagesTest, CancelRemovesTheItemAndItsCopiesWithoutASentEvent) {
  const QString original = writeFile("a.pdf", "A");
  runTask(_service.bindToUser("u1", false));
  runTask(_service.schedule(
      {.chatId = "c1", .sendAt = at(1), .kind = ScheduledPayloadKind::document, .localPaths = {original}}));
  // A copy, not a reference: cancel takes the element out of the list, and its id and paths are
  // still needed afterwards.
  const ScheduledChatMessage item = _store.items().first();
  ASSERT_TRUE(QFileInfo::exists(item.localPaths.first()));
  QSignalSpy sent(&_service, &ScheduledMessagesService::sent);
  // Binding and scheduling have raised the revision already, so only the difference is checked.
  const int revision = _service.revision();
  runTask(_service.cancel(item.id));
  EXPECT_TRUE(_store.items().isEmpty());
  // Holds whether the key was removed or rewritten with an empty list.
  EXPECT_FALSE(_prefs.getString(_store.key()).value_or("").contains(item.id));
  EXPECT_FALSE(QFileInfo::exists(item.localPaths.first()));
  EXPECT_TRUE(QFileInfo::exists(original));
  EXPECT_EQ(_service.revision(), revision + 1);
  EXPECT_EQ(sent.count(), 0);
  EXPECT_EQ(_service.stateOf(item.id), ScheduledItemState::unknown);

  // Sending an id that no item has does nothing.
  runTask(_service.sendNow(item.id));
  EXPECT_EQ(_service.revision(), revision + 1);
  EXPECT_FALSE(_service.failureOf(item.id));
}

TEST(ScheduledPreview, NamesWhatTheItemSends) {
  struct Case {
    ScheduledChatMessage item;
    const char* expected;
  };
  using K = ScheduledPayloadKind;
  // Text is trimmed, and blank text falls back to a general word. An album shows its count only
  // from two files on, so none and one read the same. A file name that is present but null is
  // treated like a missing one.
  const Case cases[] = {
      {{.kind = K::text, .text = "  Привет  "}, "Привет"},
      {{.kind = K::text, .text = " \n "}, "Сообщение"},
      {{.kind = K::photoAlbum, .localPaths = {"a"}}, "Фото"},
      {{.kind = K::photoAlbum}, "Фото"},
      {{.kind = K::photoAlbum, .localPaths = {"a", "b", "c"}}, "Фото (3)"},
      {{.kind = K::video}, "Видео"},
      {{.kind = K::document, .displayFileName = QString("Отчёт.pdf")}, "Отчёт.pdf"},
      {{.kind = K::document}, "Файл"},
      {{.kind = K::document, .displayFileName = QString()}, "Файл"},
      {{.kind = K::audio, .displayFileName = QString("song.mp3")}, "song.mp3"},
      {{.kind = K::audio}, "Аудио"},
      {{.kind = K::voice}, "Голосовое"},
      {{.kind = K::videoNote}, "Видеосообщение"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.item.preview(), QString::fromUtf8(c.expected)) << c.expected;
}

TEST(ScheduledTime, ParsesIsoForms) {
  const QDateTime local(QDate(2030, 1, 2), QTime(3, 4, 5, 678), Qt::LocalTime);
  struct Case {
    const char* text;
    std::optional<QDateTime> expected;
  };
  // Digits past milliseconds are cut, not rounded: .678901 gives 678, where rounding would give
  // 679. Without a zone the time is local, and a bare date is local midnight. 05:04 at +02:00 is
  // 03:04 UTC. A month 13 or hour 25 is refused rather than carried over.
  const Case cases[] = {
      {"2030-01-02T03:04:05.678", local},
      {"2030-01-02T03:04:05.678901", local},
      {"2030-01-02 03:04:05.678", local},
      {"2030-01-02T03:04:05.678Z", QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5, 678), Qt::UTC)},
      {"2030-01-02T05:04:05.678+02:00", QDateTime(QDate(2030, 1, 2), QTime(3, 4, 5, 678), Qt::UTC)},
      {"2030-01-02", QDateTime(QDate(2030, 1, 2), QTime(0, 0), Qt::LocalTime)},
      {"2030-13-02T00:00:00", std::nullopt},
      {"2030-01-02T25:00:00", std::nullopt},
      {"soon", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseScheduledTime(c.text), c.expected) << c.text;
  EXPECT_EQ(formatScheduledTime(local), "2030-01-02T03:04:05.678");
  // The written form has no zone, so it gives the same moment back only because parsing reads it
  // as local time too.
  EXPECT_EQ(parseScheduledTime(formatScheduledTime(local)), local);
}
