/*
 * Checks a chat store that serves rows from memory and saves them, encrypted, to one file per
 * user. The fixture opens a store in a temporary directory with a hand-driven clock, and a spy
 * counts finished writes. A typical test changes rows, moves the clock until the delayed write is
 * due, waits for the write to finish, then decrypts the file or reopens the store to see what
 * reached the disk. Other tests first put damaged bytes, a blocking folder or leftover temporaries
 * in place and check how the store recovers.
 */
#include "features/chats/data/desktop_local_chat_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "core/errors/state_error.h"
#include "local_store_support.h"
#include "support/run_task.h"

using namespace lumex;
using lumex::test::message;
using lumex::test::plaintextOf;
using lumex::test::readAll;
using lumex::test::runTask;
using lumex::test::waitUntil;
using std::chrono::milliseconds;

namespace {

// Shared by the store and by the tests' own encrypting and decrypting, so bytes sealed here under
// this passphrase are readable to the store.
const QString kPassphrase = QStringLiteral("cGVrk6MijrBnYI==");

// SetUp opens the first store for user u1; a test that wants to see what is really on disk calls
// reopen(), since a running store answers from memory.
class DesktopStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    _path = DesktopLocalChatStore::filePathForUser(_dir.path(), QStringLiteral("u1"));
    reopen();
  }
  // Closing comes before creating, so unsaved rows are in the file by the time the new store reads
  // it. On the first call there is no store yet and the close is skipped.
  void reopen() {
    if (_store) runTask(_store->close());
    _store = DesktopLocalChatStore::create(kPassphrase, _clock);
    // A spy listens to one store object, so each new store needs its own, and the count starts
    // again from zero after a reopen.
    _written = std::make_unique<QSignalSpy>(_store.get(), &DesktopLocalChatStore::fileWritten);
    runTask(_store->open(_path));
  }
  // Lets every due write start and finish.
  void settle(milliseconds by = milliseconds(40)) {
    // Taken before the clock moves, so that a write which ends quickly still counts as a new one.
    const auto before = _written->count();
    _clock.advance(by);
    // The second condition ends the wait when nothing was pending; without it, settling an
    // unchanged store would wait for a signal that is not coming.
    waitUntil([&] { return _written->count() > before || !_store->hasUnsavedChanges(); });
    lumex::test::processEvents();
  }
  void writeFile(const QByteArray& bytes) {
    // WriteOnly empties an existing file first, and the QFile closes at the end of the helper, so
    // the bytes are in place before a store opens. A failed ASSERT leaves only this helper; the
    // calling test runs on.
    QFile file(_path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // Returns bare file names, so callers join them with the folder before opening or removing them.
  QStringList asideFiles() const {
    return QDir(QFileInfo(_path).absolutePath()).entryList({QStringLiteral("*.unreadable-*")}, QDir::Files);
  }

  // Members are destroyed in reverse order: the spy, then the store, which may still write as it
  // goes, and only later the clock and the directory. Moving the directory below the store would
  // take the folder away before that last write.
  QTemporaryDir _dir;
  // The store's timers come due only when a test advances this clock, which makes the difference
  // between 39 ms and 40 ms exact.
  ManualClock _clock;
  QString _path;
  std::shared_ptr<DesktopLocalChatStore> _store;
  std::unique_ptr<QSignalSpy> _written;
};

}  // namespace

TEST(LocalChatFile, PathSanitisesTheUserId) {
  QTemporaryDir dir;
  // The space and the slash next to each other become a single underscore: "ab /cd" gives "ab_cd".
  EXPECT_EQ(LocalChatFile::pathForUser(dir.path(), "ab /cd"), dir.filePath("databases/korvo_ab_cd.enc"));
  EXPECT_EQ(LocalChatFile::pathForUser(dir.path(), "default"), dir.filePath("databases/korvo_default.enc"));
  // The test did not make this folder; asking for the path did.
  EXPECT_TRUE(QFileInfo(dir.filePath("databases")).isDir());
}

// Changes at 0, 3 and 6 ms each restart the 40 ms delay, so the one write is due at 46 ms.
TEST_F(DesktopStoreTest, BurstOfChangesMakesOneWriteFortyMillisecondsAfterTheLast) {
  runTask(_store->upsertChat({"c1", "Чат", false, false, {}, 1}));
  _clock.advance(milliseconds(3));
  runTask(_store->insertMessage(message("c1", "m1", 10)));
  _clock.advance(milliseconds(3));
  runTask(_store->insertMessage(message("c1", "m2", 20)));
  // The time is now 45 ms. A delay counted from the first change would have fired at 40 ms and
  // shown up here.
  _clock.advance(milliseconds(39));
  lumex::test::processEvents();
  EXPECT_EQ(_written->count(), 0);
  EXPECT_FALSE(QFileInfo::exists(_path));
  _clock.advance(milliseconds(1));
  ASSERT_TRUE(waitUntil([&] { return _written->count() == 1; }));
  // A further second would bring out a timer left behind by one of the earlier changes.
  _clock.advance(milliseconds(1000));
  lumex::test::processEvents();
  EXPECT_EQ(_written->count(), 1);
  EXPECT_FALSE(_store->hasUnsavedChanges());
}

TEST_F(DesktopStoreTest, SteadyChangesNeverPostponeTheWriteBeyondTwoSeconds) {
  // A change every 30 ms, from 0 to 1980 ms: each pushes the 40 ms delay on,
  // but never past 2000 ms after the first.
  for (int i = 0; i <= 66; ++i) {
    const qint64 now = i * 30;
    runTask(_store->insertMessage(message("c1", QString("m%1").arg(i), now)));
    const auto next = _clock.nextTimerIn();
    ASSERT_TRUE(next);
    // The cap shows only in the last round: at 1950 ms there are 50 ms left and the usual 40 win,
    // while at 1980 ms only 20 are left.
    EXPECT_EQ(next->count(), std::min<qint64>(40, 2000 - now)) << now;
    if (i < 66) {
      // Steps of 30 ms stay below the 40 ms delay, so no write comes due between two changes. The
      // last round skips the step, and the 20 ms after the loop land exactly on 2000.
      _clock.advance(milliseconds(30));
      lumex::test::processEvents();
      ASSERT_EQ(_written->count(), 0) << now;
    }
  }
  _clock.advance(milliseconds(20));
  ASSERT_TRUE(waitUntil([&] { return _written->count() == 1; }));
  EXPECT_FALSE(_store->hasUnsavedChanges());
}

// The decrypted text is compared byte for byte, so the order of keys, the order of rows and the
// use of null for missing values are all part of the file format that this test fixes.
TEST_F(DesktopStoreTest, WritesTheDocumentWithItsFixedKeyOrder) {
  runTask(_store->upsertChat({"c1", "Группа", true, false, QString("привет"), 1700000000000}));
  runTask(_store->upsertChat({"c2", "t", false, true, std::nullopt, 5}));
  auto row = message("c1", "m1", 1700000000001, "me");
  // Gives m1 a search entry and a deletion mark, while m2 keeps the defaults, so both forms of
  // these fields appear in the text.
  row.searchIndex = "idx";
  row.isDeletedForMe = true;
  runTask(_store->insertMessage(row));
  runTask(_store->insertMessage(message("c2", "m2", -3, "system")));
  settle();
  EXPECT_EQ(
      plaintextOf(_path, kPassphrase),
      QByteArray(
          R"({"v":1,"chats":[{"id":"c1","title":"Группа","is_group":true,"is_channel":false,)"
          R"("last_message_preview":"привет","updated_at_millis":1700000000000},)"
          R"({"id":"c2","title":"t","is_group":false,"is_channel":true,"last_message_preview":null,)"
          R"("updated_at_millis":5}],"messages":[{"id":"m1","chat_id":"c1","sender_id":"me",)"
          R"("ciphertext":"ct-m1","created_at_millis":1700000000001,"is_deleted_for_me":true,)"
          R"("is_deleted_for_all":false,"search_index":"idx"},{"id":"m2","chat_id":"c2",)"
          R"("sender_id":"system","ciphertext":"ct-m2","created_at_millis":-3,"is_deleted_for_me":false,)"
          R"("is_deleted_for_all":false,"search_index":null}]})"));
  const QByteArray bytes = readAll(_path);
  // The comma operator finishes settle() before the file is read again.
  const QByteArray again = (settle(), readAll(_path));
  EXPECT_EQ(bytes, again);  // nothing changed, nothing rewritten

  reopen();
  EXPECT_EQ(runTask(_store->listChatMessages("c1")), QList<LocalMessageRecord>{row});
  EXPECT_EQ(runTask(_store->listChats()).first().id, "c1");  // most recently updated first
}

TEST_F(DesktopStoreTest, LoadsRowsTolerantly) {
  // Values of the wrong type are converted or defaulted rather than refused, and the entries 5 and
  // [] are dropped because they are not objects.
  const QByteArray document =
      R"({"v":"x","chats":[{"id":"c1","title":"T","is_group":1},5,{"id":7,"is_channel":"true","updated_at_millis":12.9,)"
      R"("last_message_preview":3}],"messages":[{"id":"m1","chat_id":"c1","is_deleted_for_me":"true",)"
      R"("is_deleted_for_all":1.0,"created_at_millis":null,"search_index":""},[]]})";
  // The store from SetUp is still open but has nothing unsaved, so its close inside reopen()
  // leaves these bytes alone.
  writeFile(LocalChatFile::encrypt(document, LocalChatFile::keyFromPassphrase(kPassphrase)));
  reopen();
  const auto chats = runTask(_store->listChats());
  ASSERT_EQ(chats.size(), 2);
  // The number 7 becomes the id "7", a missing title becomes the text "null", 12.9 is cut to 12,
  // and the string "true" does not count as true. This chat leads because 12 is later than the 0
  // given to c1, which has no time.
  EXPECT_EQ(chats.at(0), (LocalChatRecord{"7", "null", false, false, std::nullopt, 12}));
  EXPECT_EQ(chats.at(1), (LocalChatRecord{"c1", "T", true, false, std::nullopt, 0}));
  const auto rows = runTask(_store->listChatMessages("c1"));
  ASSERT_EQ(rows.size(), 1);
  // The number 1.0 counts as true where the string "true" does not, and an empty search entry
  // stays an empty string instead of turning into none.
  EXPECT_EQ(rows.first(), (LocalMessageRecord{"m1", "c1", "null", "null", 0, false, true, QString("")}));
  // Odd rows do not make a file unreadable, so it stays where it was.
  EXPECT_TRUE(asideFiles().isEmpty());
}

TEST_F(DesktopStoreTest, UnreadableFilesAreMovedAsideAndTheStoreOpensEmpty) {
  const QByteArray key = LocalChatFile::keyFromPassphrase(kPassphrase);
  QByteArray badTag = LocalChatFile::encrypt(R"({"v":1})", key);
  // Flipping one bit of the last byte damages the authentication tag, which ends the file, and
  // leaves the encrypted text intact.
  badTag[badTag.size() - 1] = static_cast<char>(badTag.back() ^ 1);
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  // The cases fail at successive stages: too few bytes, failed authentication, text that decrypts
  // but does not parse, and valid JSON that is not an object.
  const Case cases[] = {
      {"27 bytes", QByteArray(27, 'x')},
      {"bad tag", badTag},
      {"28 bytes, wrong key", QByteArray(28, '\0')},
      {"not JSON", LocalChatFile::encrypt("{\"v\":1,", key)},
      {"not UTF-8", LocalChatFile::encrypt("{\"v\":\"\xff\"}", key)},
      {"not an object", LocalChatFile::encrypt("[1,2]", key)},
      {"other key", LocalChatFile::encrypt(R"({"v":1})", LocalChatFile::keyFromPassphrase("other"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case left, so that the count of one below belongs to this case.
    for (const QString& name : asideFiles()) QFile::remove(QFileInfo(_path).absoluteDir().filePath(name));
    writeFile(c.bytes);
    // The previous store is dropped without a close. It has nothing unsaved, so it does not write
    // over the bytes of this case.
    _store = DesktopLocalChatStore::create(kPassphrase, _clock);
    // Connected before the open, because the file is moved during it.
    QSignalSpy movedAside(_store.get(), &DesktopLocalChatStore::fileMovedAside);
    runTask(_store->open(_path));
    EXPECT_TRUE(runTask(_store->listChats()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(_path));
    const QStringList kept = asideFiles();
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(kept.first().startsWith("korvo_u1.enc.unreadable-"));
    // The kept file holds the same bytes as before, so nothing is lost by starting empty.
    EXPECT_EQ(readAll(QFileInfo(_path).absoluteDir().filePath(kept.first())), c.bytes);
    EXPECT_EQ(movedAside.count(), 1);
  }
  // The store fills again and writes a fresh file beside the kept one.
  _written = std::make_unique<QSignalSpy>(_store.get(), &DesktopLocalChatStore::fileWritten);
  runTask(_store->upsertChat({"c1", "t", false, false, {}, 1}));
  settle();
  EXPECT_TRUE(QFileInfo::exists(_path));
  EXPECT_EQ(asideFiles().size(), 1);
}

TEST_F(DesktopStoreTest, RowChanges) {
  runTask(_store->insertMessage(message("c1", "m1", 10)));
  runTask(_store->insertMessage(message("c1", "m2", 20)));
  // The same id in another chat replaces that row and moves it to the end.
  runTask(_store->insertMessage(message("c2", "m1", 5)));
  // A message id is unique across chats, so storing m1 under c2 takes it out of c1.
  EXPECT_EQ(runTask(_store->listChatMessages("c1")), QList<LocalMessageRecord>{message("c1", "m2", 20)});
  EXPECT_FALSE(runTask(_store->getChatMessage("c1", "m1")));
  EXPECT_EQ(runTask(_store->getChatMessage("c2", "m1")), message("c2", "m1", 5));

  // The flag separates "set the entry, perhaps to none" from "leave it alone". The next update has
  // no flag and keeps "s"; the later one has the flag but no value and clears it.
  runTask(_store->updateMessage("c2", "m1", {.searchIndex = QString("s"), .setSearchIndex = true}));
  runTask(_store->updateMessage("c2", "m1", {.ciphertext = QString("new")}));
  auto updated = runTask(_store->getChatMessage("c2", "m1"));
  EXPECT_EQ(updated->ciphertext, "new");
  EXPECT_EQ(updated->searchIndex, QString("s"));
  runTask(_store->updateMessage("c2", "m1", {.setSearchIndex = true}));
  EXPECT_FALSE(runTask(_store->getChatMessage("c2", "m1"))->searchIndex);

  settle();
  // Counted after settling, so writes caused by the changes above are not mistaken for new ones.
  const int writes = _written->count();
  runTask(_store->updateMessage("c1", "absent", {.ciphertext = QString("x")}));
  runTask(_store->updateMessage("c2", "m2", {.ciphertext = QString("x")}));  // wrong chat
  // An update that matches no row must not mark the store as changed, or it would cause a
  // pointless write.
  EXPECT_FALSE(_store->hasUnsavedChanges());
  settle();
  EXPECT_EQ(_written->count(), writes);
}

// A form replaced only while the row still holds the one it was made from:
// a write that came between is never undone.
TEST_F(DesktopStoreTest, AFormIsReplacedOnlyOverTheOneItWasMadeFrom) {
  runTask(_store->insertMessage(message("c1", "m1", 10)));
  const QString first = runTask(_store->getChatMessage("c1", "m1"))->ciphertext;
  struct Case {
    const char* name;
    QString chatId;
    QString messageId;
    QString expected;
    bool written;
    QString after;
  };
  // The order matters, since each case starts from the text the previous one left: the first
  // writes "merged", the second fails because it still expects the old form, and the third
  // succeeds because it expects "merged".
  const Case cases[] = {
      {"over the form it was made from", "c1", "m1", first, true, "merged"},
      {"over a form written since", "c1", "m1", first, false, "merged"},
      {"over the current form", "c1", "m1", "merged", true, "again"},
      {"a row of another chat", "c2", "m1", "again", false, "again"},
      {"no such row", "c1", "absent", "again", false, "again"},
  };
  for (const Case& c : cases) {
    // A refused call offers "lost", so a refusal that wrote anyway would be visible in the row.
    const QString next = c.written ? c.after : QStringLiteral("lost");
    EXPECT_EQ(runTask(_store->replaceMessageCiphertext(c.chatId, c.messageId, c.expected, next)), c.written)
        << c.name;
    // Reads c1/m1 even when the case names another row, to show that a miss leaves this one alone.
    EXPECT_EQ(runTask(_store->getChatMessage("c1", "m1"))->ciphertext, c.after) << c.name;
  }
}

TEST_F(DesktopStoreTest, FailedWriteStaysUnsavedAndIsRetried) {
  // A folder where the file should be makes the rename fail.
  ASSERT_TRUE(QDir().mkpath(_path));
  QSignalSpy failed(_store.get(), &DesktopLocalChatStore::writeFailed);
  runTask(_store->insertMessage(message("c1", "m1", 1)));
  _clock.advance(milliseconds(40));
  ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
  // The failed write must leave the change marked as unsaved, since nothing else would cause
  // another attempt.
  EXPECT_TRUE(_store->hasUnsavedChanges());
  // The way is cleared before the clock moves again, so the retry can succeed.
  ASSERT_TRUE(QDir(_path).removeRecursively());
  // No leftover temporary file beside it.
  EXPECT_EQ(QDir(QFileInfo(_path).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 0);
  // The retry is due 500 ms after the failure: nothing happens at 499, and the next millisecond
  // starts it.
  _clock.advance(milliseconds(499));
  lumex::test::processEvents();
  EXPECT_EQ(_written->count(), 0);
  _clock.advance(milliseconds(1));
  ASSERT_TRUE(waitUntil([&] { return _written->count() == 1; }));
  EXPECT_FALSE(_store->hasUnsavedChanges());
  reopen();
  EXPECT_EQ(runTask(_store->countChatMessages("c1")), 1);
}

TEST_F(DesktopStoreTest, PendingChangesAreFlushedAtQuitAndOnClose) {
  runTask(_store->insertMessage(message("c1", "m1", 1)));
  // The clock has not moved, so the 40 ms timer is still pending and only the flush can have
  // written m1.
  _store->flushBlocking();
  EXPECT_FALSE(_store->hasUnsavedChanges());
  EXPECT_TRUE(plaintextOf(_path, kPassphrase).contains("\"m1\""));

  runTask(_store->insertMessage(message("c1", "m2", 2)));
  _store.reset();  // a store that goes away writes what is unsaved
  EXPECT_TRUE(plaintextOf(_path, kPassphrase).contains("\"m2\""));

  _store = DesktopLocalChatStore::create(kPassphrase, _clock);
  runTask(_store->open(_path));
  runTask(_store->insertMessage(message("c1", "m3", 3)));
  runTask(_store->close());
  EXPECT_TRUE(plaintextOf(_path, kPassphrase).contains("\"m3\""));
}

TEST_F(DesktopStoreTest, AFlushAtQuitWaitsForTheWriteUnderWayAndKeepsEveryChange) {
  // A timed write is under way in a worker when the app quits with a newer
  // change: the flush waits for it, writes the newer state, and the older
  // write's end, arriving later, changes nothing on disk.
  runTask(_store->insertMessage(message("c1", "m1", 1)));
  // Brings the timed write due while m1 is the only row; m2 is added after it has been started.
  _clock.advance(milliseconds(40));
  lumex::test::processEvents();
  runTask(_store->insertMessage(message("c1", "m2", 2)));
  _store->flushBlocking();
  EXPECT_FALSE(_store->hasUnsavedChanges());
  const QByteArray flushed = plaintextOf(_path, kPassphrase);
  EXPECT_TRUE(flushed.contains("\"m1\"") && flushed.contains("\"m2\""));
  ASSERT_TRUE(waitUntil([&] { return _written->count() >= 1; }));
  lumex::test::processEvents();
  // Reads the disk once the older write's end has been handled. Had that write replaced the newer
  // file, one row would be counted instead of two.
  reopen();
  EXPECT_EQ(runTask(_store->countChatMessages("c1")), 2);
}

TEST_F(DesktopStoreTest, EveryOperationOnAClosedStoreFails) {
  runTask(_store->close());
  EXPECT_THROW(runTask(_store->listChats()), StateError);
  EXPECT_THROW(runTask(_store->listChatMessages("c1")), StateError);
  EXPECT_THROW(runTask(_store->insertMessage(message("c1", "m1", 1))), StateError);
  EXPECT_THROW(runTask(_store->upsertChat({"c1", "t", false, false, {}, 1})), StateError);
  EXPECT_THROW(runTask(_store->purgeChatsExcept({})), StateError);
  // Unlike the calls above, a flush on a closed store does not throw. It also writes nothing,
  // since the refused changes left nothing to save.
  _store->flushBlocking();
  EXPECT_FALSE(QFileInfo::exists(_path));
  runTask(_store->close());  // closing twice is harmless
}

TEST_F(DesktopStoreTest, CatchUpMarksTravelWithTheFileAndNeverOutliveIt) {
  runTask(_store->insertMessage(message("c1", "m1", 10)));
  runTask(_store->setChatSyncMark("c1", ChatSyncMark{10, false}));
  // The answer tells whether a flag changed: true here, then false for c2, which is already
  // flagged.
  EXPECT_TRUE(runTask(_store->markChatsNeedingCatchUp({"c2", "c1"})));
  EXPECT_FALSE(runTask(_store->markChatsNeedingCatchUp({"c2"})));
  // Written with the file by the flush, before any timer.
  runTask(_store->flush());
  const QString marks = DesktopLocalChatStore::companionPath(
      _path, QString::fromLatin1(DesktopLocalChatStore::syncMarksCompanion));
  ASSERT_TRUE(QFileInfo::exists(marks));
  reopen();
  // Flagging c1 kept its position of 10 and changed only the flag.
  EXPECT_EQ(runTask(_store->chatSyncMark("c1")), (ChatSyncMark{10, true}));
  EXPECT_EQ(runTask(_store->listChatsNeedingCatchUp()), (QStringList{"c1", "c2"}));

  // A deleted chat takes its mark along; an empty mark is none.
  runTask(_store->deleteChat("c2"));
  runTask(_store->setChatSyncMark("c1", ChatSyncMark{}));
  EXPECT_TRUE(runTask(_store->listChatsNeedingCatchUp()).isEmpty());
  // Puts a mark back on disk, so there is one to lose when the file turns out to be broken.
  runTask(_store->setChatSyncMark("c1", ChatSyncMark{20, true}));
  runTask(_store->flush());

  // A file that does not read is set aside, and the marks beside it go too:
  // they would claim messages the new file never had.
  runTask(_store->close());
  writeFile("broken");
  reopen();
  EXPECT_EQ(asideFiles().size(), 1);
  EXPECT_EQ(runTask(_store->chatSyncMark("c1")), ChatSyncMark{});
  EXPECT_FALSE(QFileInfo::exists(marks));
}

// A crash between a write's temporary file and its rename leaves the
// temporary beside the file, for the file itself and for each of its
// companions alike; the next open removes every one of them and nothing else.
TEST_F(DesktopStoreTest, OpeningRemovesTheTemporariesOfTheFileAndItsCompanionsThatACrashLeft) {
  runTask(_store->insertMessage(message("c1", "m1", 1)));
  runTask(_store->writeCompanion(QStringLiteral("merges"), QByteArray("memory")));
  runTask(_store->close());
  const QDir folder = QFileInfo(_path).absoluteDir();
  const QString name = QFileInfo(_path).fileName();
  struct Leftover {
    QString fileName;
    bool removed;
  };
  // A name that gets removed is a dot, the file's name, perhaps a lower-case companion name, and a
  // random part of six characters. The entries marked false each break one part of that pattern.
  const Leftover leftovers[] = {
      {"." + name + ".a1B2c3", true},         // the file's own write
      {"." + name + ".sync.Zx9Q0w", true},    // the catch-up marks' companion
      {"." + name + ".merges.kk42Lm", true},  // the merge memory's companion
      {"." + name + ".keep-me", false},       // not a name a write makes
      {"." + name + ".sync.abc", false},      // too short a random part
      {"." + name + ".Sync.Zx9Q0w", false},   // companions are lower case
      {".korvo_u2.enc.sync.Zx9Q0w", false},   // another user's file
      {name + ".merges", false},              // the companion itself
  };
  for (const Leftover& leftover : leftovers) {
    QFile file(folder.filePath(leftover.fileName));
    // The companion itself exists already and must keep its real content, which is read back at
    // the end.
    if (file.exists()) continue;
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << leftover.fileName.toStdString();
    file.write("half written");
  }

  reopen();

  for (const Leftover& leftover : leftovers) {
    EXPECT_EQ(QFileInfo::exists(folder.filePath(leftover.fileName)), !leftover.removed)
        << leftover.fileName.toStdString();
  }
  EXPECT_EQ(runTask(_store->countChatMessages("c1")), 1);
  EXPECT_EQ(runTask(_store->readCompanion(QStringLiteral("merges"))), QByteArray("memory"));
}
