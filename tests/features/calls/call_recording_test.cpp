// Call recording: the per-user index, setting and folder of the store, read
// back from damaged text too, and the controller's starts and stops around a
// recorder that writes real files.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

#include "features/calls/data/call_audio_recorder.h"
#include "features/calls/data/call_recording_controller.h"
#include "features/calls/data/call_recording_store.h"
#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/preferences.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

// Writes `content` into the file at start, as the media session would write
// sound; refuses or waits where a test says so.
class FileRecorder : public CallAudioRecorder {
 public:
  // The answer given when no gate is set; with a gate, the value put into the gate counts instead.
  bool allowed = true;
  bool failStart = false;
  // Well above the size below which a take is thrown away, so an ordinary take is listed.
  QByteArray content = QByteArray(4096, 'a');
  // When set, the permission question waits for it.
  std::shared_ptr<Completion<bool>> permissionGate;
  int starts = 0;
  int stops = 0;
  QString lastPath;

  QCoro::Task<bool> hasPermission() override {
    if (permissionGate) {
      // The local copy keeps the completion alive while the coroutine is suspended, even if a test
      // resets the member meanwhile.
      const std::shared_ptr<Completion<bool>> gate = permissionGate;
      const bool answer = co_await *gate;
      co_return answer;
    }
    co_return allowed;
  }
  QCoro::Task<> start(QString path) override {
    // Counted before the possible throw, so a refused start still shows as an attempt.
    ++starts;
    if (failStart) throw std::runtime_error("no session");
    lastPath = path;
    QFile file(path);
    // QFile creates the file but not its folder, so a file appears only if the directory exists by
    // then.
    if (file.open(QIODevice::WriteOnly)) file.write(content);
    co_return;
  }
  QCoro::Task<> stop() override {
    ++stops;
    co_return;
  }
};

class CallRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(documents.isValid());
    // The store and the controller share the preferences, recorder and clock that the tests
    // inspect. Binding the user comes last and selects the preference keys and the folder that the
    // tests look at.
    store = std::make_unique<CallRecordingStore>(preferences, documents.path());
    controller = std::make_unique<CallRecordingController>(*store, recorder, clock);
    store->bindToUser(QStringLiteral("user-1"));
  }
  ActiveCallInfo call() const {
    return ActiveCallInfo{QStringLiteral("call-9"),
                          QStringLiteral("chat-1"),
                          QString::fromUtf8("Борис"),
                          true,
                          QString(),
                          false};
  }
  QString folder(const QString& scope) const { return documents.path() + "/call_recordings/" + scope; }
  // A missing folder gives an empty list too, so "no files" also holds when the folder was not
  // created at all.
  QStringList filesIn(const QString& scope) const {
    return QDir(folder(scope)).entryList(QDir::Files, QDir::Name);
  }
  // Reads the preferences directly, past the store, so tests see what was really written. The
  // result is empty both when nothing is stored and when the text does not parse.
  std::optional<Json> storedIndex(const QString& scope) const {
    const std::optional<QString> text =
        preferences.getString("calls." + scope + ".call.recordings.index_json");
    return text ? parseJsonText(*text) : std::nullopt;
  }

  // Members are destroyed in reverse, so the controller goes first and the store next, while the
  // recorder, clock, preferences and folder they use still exist.
  QTemporaryDir documents;
  InMemoryPreferences preferences;
  ManualClock clock;
  FileRecorder recorder;
  std::unique_ptr<CallRecordingStore> store;
  std::unique_ptr<CallRecordingController> controller;
};

TEST_F(CallRecordingTest, TheRecordControlPressedTwiceListsOneTakeCoveringTheTimeBetween) {
  QSignalSpy recording(controller.get(), &CallRecordingController::isRecordingChanged);
  // The manual clock stands still between calls, so the time read here is exactly the one that
  // goes into the file name, the entry's id and its start.
  const qint64 startMillis = clock.nowMillis();
  runTask(controller->toggle(call()));
  EXPECT_TRUE(controller->isRecording());
  EXPECT_EQ(recorder.lastPath, folder("user-1") + "/call_" + QString::number(startMillis) + ".m4a");
  clock.advance(std::chrono::milliseconds(65'250));
  runTask(controller->toggle(call()));
  EXPECT_FALSE(controller->isRecording());
  // One change when the recording starts and one when it stops.
  EXPECT_EQ(recording.size(), 2);
  EXPECT_EQ(recorder.stops, 1);

  ASSERT_EQ(store->entries().size(), 1);
  const CallRecordingEntry& entry = store->entries().constFirst();
  EXPECT_EQ(entry.id, "call_" + QString::number(startMillis));
  EXPECT_EQ(entry.path, recorder.lastPath);
  EXPECT_EQ(entry.peerName, QString::fromUtf8("Борис"));
  EXPECT_EQ(entry.chatId, "chat-1");
  EXPECT_EQ(entry.callId, "call-9");
  EXPECT_EQ(entry.durationMs, 65'250);
  EXPECT_EQ(entry.bytes, 4096);
  EXPECT_EQ(entry.startedAt.toMSecsSinceEpoch(), startMillis);

  // The index holds the members in their order, the start as local time
  // without an offset.
  const std::optional<Json> index = storedIndex("user-1");
  ASSERT_TRUE(index && index->is_array() && index->size() == 1);
  QStringList members;
  for (const auto& [key, value] : (*index)[0].items()) members << QString::fromStdString(key);
  EXPECT_EQ(members,
            (QStringList{"id", "path", "peerName", "startedAt", "durationMs", "chatId", "callId", "bytes"}));
  const QString startedAt = stringValue((*index)[0]["startedAt"]);
  EXPECT_EQ(startedAt, entry.startedAt.toLocalTime().toString("yyyy-MM-ddTHH:mm:ss.zzz"));

  // Read back as it was written.
  CallRecordingStore again(preferences, documents.path());
  again.bindToUser(QStringLiteral("user-1"));
  ASSERT_EQ(again.entries().size(), 1);
  // The equality includes the start: stored without an offset, it must be read back as local time,
  // or the moment would shift wherever local time is not UTC.
  EXPECT_EQ(again.entries()[0], entry);
}

TEST_F(CallRecordingTest, ActiveCallsAreRecordedOnlyWithTheSettingOnAndNothingRunning) {
  // The setting is off for a user who has not chosen it, so an active call alone starts nothing.
  runTask(controller->onCallBecameActive(call()));
  EXPECT_EQ(recorder.starts, 0);
  store->setEnabled(true);
  EXPECT_EQ(preferences.getBool("calls.user-1.call.recordings.enabled"), true);
  runTask(controller->onCallBecameActive(call()));
  EXPECT_TRUE(controller->isRecording());
  // Reporting the call as active again while it is being recorded must not start a second take;
  // the recorder's count stays at 1.
  runTask(controller->onCallBecameActive(call()));
  EXPECT_EQ(recorder.starts, 1);
  runTask(controller->stopAndSave());
  EXPECT_EQ(store->entries().size(), 1);
  // Nothing running: stopping again lists nothing more.
  runTask(controller->stopAndSave());
  EXPECT_EQ(store->entries().size(), 1);
  EXPECT_EQ(recorder.stops, 1);
}

TEST_F(CallRecordingTest, FailedStartsAndTinyTakesLeaveNoEntry) {
  recorder.allowed = false;
  runTask(controller->start(call()));
  EXPECT_FALSE(controller->isRecording());
  EXPECT_EQ(controller->lastError(), CallRecordingController::noPermissionText);
  // Permission is asked before the recorder is touched, so a refusal leaves the count of starts at
  // 0.
  EXPECT_EQ(recorder.starts, 0);
  runTask(controller->stopAndSave());
  EXPECT_TRUE(store->entries().isEmpty());

  recorder.allowed = true;
  recorder.failStart = true;
  // Here permission is given and the recorder itself throws; the controller turns that into its
  // own error text and does not count as recording.
  runTask(controller->start(std::nullopt));
  EXPECT_FALSE(controller->isRecording());
  EXPECT_EQ(controller->lastError(), CallRecordingController::startFailedText);

  // A take of a few bytes holds no sound: its file goes, nothing is listed.
  recorder.failStart = false;
  // 63 bytes is one below the smallest size that is kept; the 64 bytes used further down are just
  // enough.
  recorder.content = QByteArray(63, 'a');
  runTask(controller->start(std::nullopt));
  // A start that works clears the error left by the failed one before it.
  EXPECT_EQ(controller->lastError(), std::nullopt);
  clock.advance(std::chrono::milliseconds(3));
  runTask(controller->stopAndSave());
  EXPECT_TRUE(store->entries().isEmpty());
  EXPECT_TRUE(filesIn("user-1").isEmpty());

  // Without a call the take is "Звонок" with no chat or call.
  recorder.content = QByteArray(64, 'a');
  runTask(controller->start(std::nullopt));
  // The clock has not moved since the start, so this take lasts 0 ms and is listed all the same:
  // the size of the file decides, not the length.
  runTask(controller->stopAndSave());
  ASSERT_EQ(store->entries().size(), 1);
  EXPECT_EQ(store->entries()[0].peerName, QString::fromUtf8("Звонок"));
  EXPECT_EQ(store->entries()[0].chatId, "");
  EXPECT_EQ(store->entries()[0].callId, "");
}

TEST_F(CallRecordingTest, AStopWhileTheStartWaitsLeavesNothingBehind) {
  recorder.permissionGate = std::make_shared<Completion<bool>>();
  // A QCoro task runs at once until its first real wait, so after this line the start is suspended
  // on the permission question.
  auto starting = controller->start(call());
  // Nothing is being recorded yet, so the stop has to be remembered by the controller. When the
  // permission arrives, the start must see it and give up before it reaches the recorder.
  runTask(controller->stopAndSave());
  recorder.permissionGate->set(true);
  runTask(std::move(starting));
  EXPECT_FALSE(controller->isRecording());
  EXPECT_EQ(recorder.starts, 0);
  EXPECT_TRUE(store->entries().isEmpty());
  EXPECT_TRUE(filesIn("user-1").isEmpty());
  // The controller is free for the next take.
  recorder.permissionGate.reset();
  runTask(controller->start(call()));
  EXPECT_TRUE(controller->isRecording());
}

TEST_F(CallRecordingTest, ASwitchOfUserSavesTheTakeForTheUserWhoMadeIt) {
  // The second user's index and setting are written before the switch, so binding has something to
  // load. The file named here does not exist, which shows that loading lists entries without
  // looking for their files.
  CallRecordingEntry other;
  other.id = QStringLiteral("call_1");
  other.path = folder("user-2") + "/call_1.m4a";
  other.peerName = QStringLiteral("Вера");
  preferences.setString("calls.user-2.call.recordings.index_json",
                        dumpJsonText(Json::array({other.toStoredJson()})));
  preferences.setBool("calls.user-2.call.recordings.enabled", true);

  runTask(controller->start(call()));
  // The running take has to be saved before the store changes its scope; the other way round, it
  // would land in the second user's index.
  runTask(controller->bindToUser(QStringLiteral("user-2")));
  EXPECT_FALSE(controller->isRecording());
  EXPECT_EQ(store->scope(), "user-2");
  EXPECT_TRUE(store->enabled());
  ASSERT_EQ(store->entries().size(), 1);
  EXPECT_EQ(store->entries()[0].peerName, QString::fromUtf8("Вера"));
  const std::optional<Json> first = storedIndex("user-1");
  ASSERT_TRUE(first && first->size() == 1);
  EXPECT_EQ(stringValue((*first)[0]["peerName"]), QString::fromUtf8("Борис"));
  EXPECT_EQ(filesIn("user-1").size(), 1);

  // An empty id is the "local" scope.
  runTask(controller->bindToUser(QString()));
  EXPECT_EQ(store->scope(), "local");
  // The setting belongs to a scope, so the one switched on for user-2 does not carry over.
  EXPECT_FALSE(store->enabled());
  EXPECT_TRUE(store->entries().isEmpty());
}

TEST_F(CallRecordingTest, ADamagedIndexIsReadLeniently) {
  struct Case {
    const char* stored;
    int entries;
  };
  // Text that is not a JSON array gives an empty list. Inside an array, elements that are not
  // objects are skipped, and so are objects with a missing or empty path, which leaves only "c" of
  // the seven.
  const Case cases[] = {
      {"", 0},
      {"not json", 0},
      {R"({"id":"call_1","path":"/x"})", 0},
      {R"([1, "x", null, [], {"id":"a"}, {"id":"b","path":""}, {"id":"c","path":"/c.m4a"}])", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    preferences.setString("calls.user-1.call.recordings.index_json", QString::fromUtf8(c.stored));
    store->load();
    EXPECT_EQ(store->entries().size(), c.entries);
  }
  // Only the path is required; other members fall back one by one. Text holding a number is read,
  // so "1500" gives 1500, while "x" and 2.5 give 0. An unreadable start becomes the epoch, a
  // missing or null name the default one, and the id 5 the text "5".
  preferences.setString(
      "calls.user-1.call.recordings.index_json",
      QString::fromUtf8(R"([{"path":"/a.m4a","durationMs":"1500","bytes":"x","startedAt":"вчера"},
                            {"path":"/b.m4a","durationMs":2.5,"bytes":77,"peerName":null,"id":5}])"));
  store->load();
  ASSERT_EQ(store->entries().size(), 2);
  const CallRecordingEntry& a = store->entries()[0];
  EXPECT_EQ(a.durationMs, 1500);
  EXPECT_EQ(a.bytes, 0);
  EXPECT_EQ(a.peerName, QString::fromUtf8("Звонок"));
  EXPECT_EQ(a.id, "");
  EXPECT_EQ(a.startedAt.toMSecsSinceEpoch(), 0);
  const CallRecordingEntry& b = store->entries()[1];
  EXPECT_EQ(b.durationMs, 0);
  EXPECT_EQ(b.bytes, 77);
  EXPECT_EQ(b.peerName, QString::fromUtf8("Звонок"));
  EXPECT_EQ(b.id, "5");
}

TEST_F(CallRecordingTest, RemovingTakesEveryEntryOfTheIdAndDeletesOnlyFilesOfItsOwnFolder) {
  const QString dir = store->recordingsDirectory();
  auto entryAt = [](const QString& id, const QString& path) {
    CallRecordingEntry entry;
    entry.id = id;
    entry.path = path;
    entry.peerName = id;
    return entry;
  };
  // Succeeds only if the file opens and all ten bytes are accepted. The folder must exist already,
  // since QFile does not create it.
  auto touch = [](const QString& path) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("0123456789") == 10;
  };
  ASSERT_TRUE(touch(dir + "/first.m4a"));
  ASSERT_TRUE(touch(dir + "/last.m4a"));
  ASSERT_TRUE(touch(dir + "/kept.m4a"));
  const QString outside = documents.path() + "/notes.txt";
  ASSERT_TRUE(touch(outside));
  store->add(entryAt("twice", dir + "/last.m4a"));
  store->add(entryAt("kept", dir + "/kept.m4a"));
  store->add(entryAt("twice", dir + "/first.m4a"));
  store->add(entryAt("foreign", outside));
  // The path begins with the user's own folder but resolves to notes.txt in the documents folder.
  // Comparing the beginning of the text would let it through, so the path has to be resolved
  // first.
  store->add(entryAt("sneaky", dir + "/../../notes.txt"));

  // Both entries with this id go, leaving three of five, but only one file is deleted: last.m4a,
  // whose entry was added first. The file first.m4a stays on disk without an entry.
  store->remove("twice");
  EXPECT_EQ(store->entries().size(), 3);
  // The file of the last entry with the id goes.
  EXPECT_FALSE(QFileInfo::exists(dir + "/last.m4a"));
  EXPECT_TRUE(QFileInfo::exists(dir + "/first.m4a"));
  EXPECT_EQ(storedIndex("user-1")->size(), 3u);

  // An index that names a file elsewhere never deletes it.
  store->remove("foreign");
  store->remove("sneaky");
  EXPECT_TRUE(QFileInfo::exists(outside));
  ASSERT_EQ(store->entries().size(), 1);
  EXPECT_EQ(store->entries()[0].id, "kept");
  // An unknown id changes nothing.
  store->remove("no-such-id");
  EXPECT_EQ(store->entries().size(), 1);
}

TEST_F(CallRecordingTest, AUserIdNeverLeadsTheFolderOutOfTheRecordings) {
  for (const QString& id :
       {QStringLiteral(".."), QStringLiteral("../../evil"), QStringLiteral("a/b"), QStringLiteral(".")}) {
    SCOPED_TRACE(id.toStdString());
    store->bindToUser(id);
    // The preference keys keep the id as it is.
    EXPECT_EQ(store->enabledKey(), "calls." + id + ".call.recordings.enabled");
    // canonicalFilePath is empty for a path that does not exist, so this also requires the folder
    // to have been created.
    const QString dir = QFileInfo(store->recordingsDirectory()).canonicalFilePath();
    // The parent must be call_recordings itself, so each id has to map to a direct child. Used as
    // it is, "a/b" would have the parent "a", and "." would be call_recordings itself, with the
    // documents folder as its parent.
    EXPECT_EQ(QFileInfo(dir).canonicalPath(),
              QFileInfo(documents.path() + "/call_recordings").canonicalFilePath());
  }
}

}  // namespace
}  // namespace lumex::test
