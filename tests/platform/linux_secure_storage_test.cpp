/*
 * Drives an encrypted key-value store held in an SQLite database, with its master key in a file
 * beside it or in the desktop's keyring. The usual course is to fill the store, disturb it by
 * damaging files, killing a child or writing from elsewhere, and then compare what an instance
 * returns. Killed children report a number after each finished write, so the last report tells the
 * parent the least that must have survived. The checkpoint tests also read SQLite's shared log
 * index directly to learn when the log is being copied.
 */
#include "platform/linux_secure_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <thread>

#include "platform/legacy_secure_store_file.h"
#include "platform/master_key.h"
#include "platform/wal_checkpointer.h"
#include "platform/worker_threads.h"
#include "support/child_process.h"
#include "support/run_task.h"
#include "support/secure_store_damage.h"

using namespace lumex;
using lumex::test::ChildProcess;

namespace {

// The mask keeps the set-user-ID, set-group-ID and sticky bits along with the permissions, so an
// unexpected one fails the comparison. If the call fails, the zeroed structure yields 0.
mode_t modeOf(const QString& path) {
  struct stat info {};
  EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0) << path.toStdString();
  return info.st_mode & 07777;
}

QByteArray storedBytesOf(const QString& path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

// Truncating first means that shorter content leaves no tail of the old file. A failed ASSERT
// leaves only this helper; the calling test goes on.
void overwrite(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
}

// A value of `size` letters, the letter chosen by `i`.
QString letters(qsizetype size, qint64 i) { return QString(size, QChar(char16_t(u'a' + i % 26))); }

// The write-ahead log's pages and how many of them a checkpoint has copied
// into the database file, as SQLite's connections share them in the -shm
// file: the header's mxFrame at byte 16, the checkpoint's nBackfill at 96.
struct LogPages {
  // Falls back to a small number when the log starts over, so a difference between two readings
  // can be negative.
  quint32 written = 0;
  // Equal to `written` once the whole log has been copied.
  quint32 copied = 0;
};

// Both counters stay zero when the index is absent or shorter than the 100 bytes that reach the
// end of the second counter (96 + 4). Callers waiting for the log to grow therefore just keep
// waiting.
LogPages logPagesOf(const QString& databasePath) {
  QFile index(databasePath + "-shm");
  if (!index.open(QIODevice::ReadOnly)) return {};
  const QByteArray header = index.read(100);
  LogPages pages;
  if (header.size() < 100) return pages;
  // SQLite keeps this index in the machine's own byte order, so the bytes can be copied straight
  // into the integers.
  std::memcpy(&pages.written, header.constData() + 16, sizeof pages.written);
  std::memcpy(&pages.copied, header.constData() + 96, sizeof pages.copied);
  return pages;
}

// Bytes of a log of `pages` pages of 4 KiB (each with its 24-byte header).
qint64 logBytesOf(qint64 pages) { return 32 + pages * (4096 + 24); }

// Keeps every worker of the app's pool busy until it goes.
class HeldWorkers {
 public:
  // Queues one blocking task per pool thread. A task does not return before the release, so no
  // worker can take two of them: with four threads, four arrivals mean that all four are occupied.
  HeldWorkers() : _state(std::make_shared<State>(workerPool()->maxThreadCount())) {
    for (int i = 0; i < workerPool()->maxThreadCount(); ++i) {
      workerPool()->start([state = _state] {
        state->arrived.count_down();
        state->released.wait();
      });
    }
    // Without this wait the constructor could return while a worker was still free to run other
    // work.
    _state->arrived.wait();
  }
  // Lets the tasks go without waiting for them to finish. They hold their own references to the
  // state, so the latches outlive this object.
  ~HeldWorkers() { _state->released.count_down(); }
  // A copy would share the state and count `released` down a second time, below zero, which a
  // latch does not allow.
  HeldWorkers(const HeldWorkers&) = delete;
  HeldWorkers& operator=(const HeldWorkers&) = delete;

 private:
  struct State {
    explicit State(int workers) : arrived(workers) {}
    std::latch arrived;
    std::latch released{1};
  };
  std::shared_ptr<State> _state;
};

// Gives each test a new temporary root. The "support" folder inside it is not created here:
// opening a store has to make it, and tests that plant files before the first open create it
// themselves. The helpers are public because the damage cases call them through a reference to
// this base class.
class LinuxSecureStorageTest : public ::testing::Test {
 public:
  QString folder() const { return _root.path() + "/support"; }
  QString databasePath() const { return folder() + "/" + LinuxSecureStorage::databaseFileName; }
  QString legacyPath() const { return folder() + "/" + LinuxSecureStorage::legacyFileName; }
  QString keyPath() const { return folder() + "/" + LinuxSecureStorage::keyFileName; }
  QStringList files() const { return QDir(folder()).entryList(QDir::Files, QDir::Name); }
  // Matches `part` anywhere in the name, which finds files set aside under a suffix that the tests
  // do not know in advance.
  QStringList filesContaining(const QString& part) const { return files().filter(part); }

 private:
  QTemporaryDir _root;
};

}  // namespace

TEST_F(LinuxSecureStorageTest, SurvivesRestartAndListsItsKeys) {
  {
    auto storage = LinuxSecureStorage::openWithKeyFile(folder());
    EXPECT_EQ(storage->read("auth.active_user_id"), std::nullopt);
    storage->write("auth.active_user_id", "user-with-a-long-id");
    storage->write("auth.u1.display_name", "Анна \"А\" 😀");
    // An empty value must stay distinct from an absent one: it later reads back as "" while "gone"
    // reads as no value.
    storage->write("empty", "");
    storage->write("gone", "x");
    storage->remove("gone");
    storage->remove("never-there");
    storage->write("auth.u1.display_name", "Анна Каренина");
  }
  EXPECT_EQ(modeOf(folder()), 0700u);
  EXPECT_EQ(modeOf(databasePath()), 0600u);
  EXPECT_EQ(modeOf(keyPath()), 0600u);
  // Neither names nor values are readable without the key.
  const QByteArray stored = storedBytesOf(databasePath());
  // The instance above has closed, and the last connection to close copies SQLite's log into the
  // database, so the bytes searched include the values just written.
  EXPECT_FALSE(stored.contains("auth.active_user_id"));
  EXPECT_FALSE(stored.contains("user-with-a-long-id"));
  EXPECT_FALSE(stored.contains(QString("Каренина").toUtf8()));

  auto reopened = LinuxSecureStorage::openWithKeyFile(folder());
  const QMap<QString, QString> expected = {{"auth.active_user_id", "user-with-a-long-id"},
                                           {"auth.u1.display_name", "Анна Каренина"},
                                           {"empty", ""}};
  EXPECT_EQ(reopened->readAll(), expected);
  EXPECT_EQ(reopened->read("empty"), QString(""));
  EXPECT_EQ(reopened->read("gone"), std::nullopt);
  // An open connection keeps the -wal and -shm files in the folder, so the instance has to go
  // before the listing.
  reopened.reset();
  // Only the database and its key are left behind once every instance closed.
  EXPECT_EQ(files(), (QStringList{LinuxSecureStorage::databaseFileName, LinuxSecureStorage::keyFileName}));
}

TEST_F(LinuxSecureStorageTest, InstancesOverOneFileSeeEachOthersWrites) {
  // Both are opened before anything is written, so whatever one sees of the other's changes
  // arrives while it is open.
  auto first = LinuxSecureStorage::openWithKeyFile(folder());
  auto second = LinuxSecureStorage::openWithKeyFile(folder());
  first->write("a", "1");
  EXPECT_EQ(second->read("a"), QString("1"));
  EXPECT_EQ(second->read("b"), std::nullopt);
  second->write("b", "2");
  first->remove("a");
  // Values and absences read before are not served once the other wrote.
  EXPECT_EQ(second->read("a"), std::nullopt);
  EXPECT_EQ(first->read("b"), QString("2"));
  // An entry without a value is a removal, so this one call replaces "a" and deletes "b".
  second->apply({{"a", QString("3")}, {"b", std::nullopt}});
  EXPECT_EQ(first->read("a"), QString("3"));
  EXPECT_EQ(first->read("b"), std::nullopt);
  EXPECT_EQ(second->readAll(), (QMap<QString, QString>{{"a", "3"}}));
  EXPECT_EQ(first->readAll(), (QMap<QString, QString>{{"a", "3"}}));

  // Another process, and another thread of the same instance.
  {
    // The child opens an instance of its own, because an SQLite connection must not be carried
    // across a fork.
    ChildProcess child([&](const ChildProcess::Reporter&) {
      LinuxSecureStorage::openWithKeyFile(folder())->write("a", "4");
    });
    ASSERT_EQ(child.wait(), 0);
  }
  EXPECT_EQ(first->read("a"), QString("4"));
  // Joining first makes sure the write has finished before either instance reads.
  std::thread([&] { first->write("a", "5"); }).join();
  EXPECT_EQ(first->read("a"), QString("5"));
  EXPECT_EQ(second->read("a"), QString("5"));
}

TEST_F(LinuxSecureStorageTest, DamagedStoreIsKeptAsideAndAnEmptyStoreStarts) {
  struct Case {
    const char* name;
    std::function<void(LinuxSecureStorageTest&)> damage;
  };
  const Case cases[] = {
      {"flipped byte in the key check",
       [](LinuxSecureStorageTest& t) {
         test::flipByteOfStoredBlobs(t.databasePath(), "SELECT value FROM meta WHERE name='check'");
       }},
      {"not a database",
       [](LinuxSecureStorageTest& t) { overwrite(t.databasePath(), QByteArray(8192, 'x')); }},
      {"truncated",
       [](LinuxSecureStorageTest& t) {
         overwrite(t.databasePath(), storedBytesOf(t.databasePath()).left(4096));
       }},
      {"another key", [](LinuxSecureStorageTest& t) { overwrite(t.keyPath(), generateMasterKey()); }},
      {"key file lost", [](LinuxSecureStorageTest& t) { QFile::remove(t.keyPath()); }},
      {"key file damaged", [](LinuxSecureStorageTest& t) { overwrite(t.keyPath(), "short"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from nothing, so files set aside by the case before cannot be counted in
    // this one.
    QDir(folder()).removeRecursively();
    // The temporary instance closes at the end of the statement, so the damage is done to files
    // that nobody has open.
    LinuxSecureStorage::openWithKeyFile(folder())->write("auth.u1.access_token", "secret");
    c.damage(*this);
    // Taken after the damage but before the next open, which may move these files away and create
    // a new key.
    const QByteArray damagedStore = storedBytesOf(databasePath());
    const bool hadKey = QFile::exists(keyPath());
    const QByteArray damagedKey = hadKey ? storedBytesOf(keyPath()) : QByteArray();

    auto storage = LinuxSecureStorage::openWithKeyFile(folder());
    // Damage found on the way surfaces once, as corrupted; the store is
    // empty from then on.
    try {
      EXPECT_EQ(storage->read("auth.u1.access_token"), std::nullopt);
    } catch (const SecureStorageError& error) {
      EXPECT_TRUE(error.isCorrupted()) << error.what();
    }
    EXPECT_EQ(storage->read("auth.u1.access_token"), std::nullopt);
    EXPECT_TRUE(storage->readAll().isEmpty());
    storage->write("auth.u1.access_token", "new");
    // Opened while `storage` is still open: the replacement store and its new key must also work
    // for a second instance.
    EXPECT_EQ(LinuxSecureStorage::openWithKeyFile(folder())->read("auth.u1.access_token"), QString("new"));

    // The damaged store and its key are kept, byte for byte.
    const QStringList asideStores = filesContaining(LinuxSecureStorage::databaseFileName + ".damaged-");
    // Exactly one, although the store was read several times and opened again: a store already
    // replaced must not be set aside once more.
    ASSERT_EQ(asideStores.size(), 1) << files().join(' ').toStdString();
    EXPECT_EQ(storedBytesOf(folder() + "/" + asideStores[0]), damagedStore);
    const QStringList asideKeys = filesContaining(LinuxSecureStorage::keyFileName + ".damaged-");
    // The key moves aside even when only the database was damaged. In the lost-key case there was
    // none to keep, so no such file may appear.
    ASSERT_EQ(asideKeys.size(), hadKey ? 1 : 0);
    if (hadKey) {
      EXPECT_EQ(storedBytesOf(folder() + "/" + asideKeys[0]), damagedKey);
    }
  }
}

TEST_F(LinuxSecureStorageTest, AnEntryThatDoesNotDecryptIsSetAsideAlone) {
  struct Case {
    const char* name;
    const char* column;
    bool listFirst;
  };
  // The last member decides which call meets the damage first, since a single read and a full
  // listing must both be able to set the entry aside.
  const Case cases[] = {
      {"flipped byte in a value, found by a read", "value", false},
      {"flipped byte in a name, found by a read", "name", false},
      {"flipped byte in a value, found by a listing", "value", true},
      {"flipped byte in a name, found by a listing", "name", true},
  };
  const QMap<QString, QString> kept = {
      {"auth.active_user_id", "u1"}, {"auth.u1.access_token", "token"}, {"auth.u2.access_token", "other"}};
  const QString damagedKey = QStringLiteral("e2ee_identity_state_v1_u1_d1");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(folder()).removeRecursively();
    {
      auto storage = LinuxSecureStorage::openWithKeyFile(folder());
      for (auto it = kept.cbegin(); it != kept.cend(); ++it) storage->write(it.key(), it.value());
      storage->write(damagedKey, "identity");
    }
    // The text begins at its FROM, so it can follow a chosen column for the damage and also fetch
    // the row before and after. It needs the key file because names are not stored readably.
    const QString where = test::entryRowWhere(keyPath(), damagedKey);
    test::flipByteOfStoredBlobs(databasePath(), QStringLiteral("SELECT ") + c.column + where);
    const QList<QByteArray> damagedRow = test::storedRows(databasePath(), where);
    // Guards the comparison with set_aside further down: two empty lists would be equal and prove
    // nothing.
    ASSERT_EQ(damagedRow.size(), 3);

    auto storage = LinuxSecureStorage::openWithKeyFile(folder());
    // No error reaches the caller: the entry reads as absent, and nothing
    // else is lost.
    if (c.listFirst) {
      EXPECT_EQ(storage->readAll(), kept);
      EXPECT_EQ(storage->read(damagedKey), std::nullopt);
    } else {
      EXPECT_EQ(storage->read(damagedKey), std::nullopt);
      EXPECT_EQ(storage->readAll(), kept);
    }
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) EXPECT_EQ(storage->read(it.key()), it.value());
    // One bad entry must not send the whole store aside, as damage to the key check does.
    EXPECT_TRUE(filesContaining(".damaged-").isEmpty()) << files().join(' ').toStdString();

    // The damaged bytes are kept, out of the entries.
    EXPECT_EQ(test::storedRows(databasePath(), " FROM set_aside"), damagedRow);
    EXPECT_TRUE(test::storedRows(databasePath(), where).isEmpty());

    // The name can be written again, and another instance sees the same.
    storage->write(damagedKey, "new identity");
    auto other = LinuxSecureStorage::openWithKeyFile(folder());
    EXPECT_EQ(other->read(damagedKey), QString("new identity"));
    // The three untouched entries and the rewritten one make four; the copy in set_aside must not
    // be listed.
    EXPECT_EQ(other->readAll().size(), kept.size() + 1);
  }
}

TEST_F(LinuxSecureStorageTest, UnreachableKeyringIsAnErrorAndLeavesTheStoreAlone) {
  {
    // A store keyed through the keyring: no key file beside it.
    LinuxSecureStorage::openWithKeyFile(folder())->write("k", "v");
    // With the database left but no key file, the store looks like one whose key is in the
    // keyring, which is what chooseKeyLocation answers below.
    QFile::remove(keyPath());
  }
  const QByteArray before = storedBytesOf(databasePath());
  const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  // No bus listens at this path, so the keyring cannot be reached. The variable belongs to the
  // whole process and is put back afterwards for later tests.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  EXPECT_EQ(test::runTask(LinuxSecureStorage::chooseKeyLocation(folder(), "lumex-test", "master")),
            LinuxSecureStorage::KeyLocation::keyring);
  try {
    test::runTask(LinuxSecureStorage::openWithKeyring(folder(), "lumex-test", "master"));
    ADD_FAILURE() << "expected an error";
  } catch (const SecureStorageError& error) {
    // The distinction matters because a corrupted store gets replaced by an empty one, whereas
    // here the data is intact and only its key is out of reach for now.
    EXPECT_FALSE(error.isCorrupted()) << error.what();
  }
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
  EXPECT_EQ(storedBytesOf(databasePath()), before);
  EXPECT_TRUE(filesContaining(".damaged-").isEmpty());
}

TEST_F(LinuxSecureStorageTest, OlderSingleFileStoreMovesIntoTheDatabase) {
  QDir().mkpath(folder());
  // The key file has to exist before the old store is encoded, so that opening finds the same key
  // and can decrypt it.
  const QByteArray key = readOrCreateMasterKeyFile(keyPath());
  QMap<QString, QString> old;
  for (int i = 0; i < 300; ++i)
    old.insert(QStringLiteral("e2ee_session_u1_peer%1_dev").arg(i), letters(500, i));
  old.insert("auth.active_user_id", "u1");
  old.insert("empty", "");
  old.insert("Имя", "Значение 😀");
  const QByteArray legacy = LegacySecureStoreFile::encode(key, old);
  overwrite(legacyPath(), legacy);
  // What a writer of the old file killed mid-write left, and files that only
  // look alike.
  overwrite(legacyPath() + ".tmp-Ab12Cd", "partial");
  // The names differ in one respect each: this suffix has five characters instead of six, and the
  // next file has another base name. Both must survive the cleanup.
  overwrite(legacyPath() + ".tmp-other", "not ours");
  overwrite(folder() + "/notes.tmp-Ab12Cd", "not ours");

  {
    auto storage = LinuxSecureStorage::openWithKeyFile(folder());
    EXPECT_EQ(storage->readAll(), old);
    for (auto it = old.cbegin(); it != old.cend(); ++it) EXPECT_EQ(storage->read(it.key()), it.value());
    // Changed after the move so that the two sources disagree: the old file still says "u1", and a
    // second import would show.
    storage->write("auth.active_user_id", "u2");
  }
  EXPECT_FALSE(QFile::exists(legacyPath()));
  EXPECT_FALSE(QFile::exists(legacyPath() + ".tmp-Ab12Cd"));
  EXPECT_TRUE(QFile::exists(legacyPath() + ".tmp-other"));
  EXPECT_TRUE(QFile::exists(folder() + "/notes.tmp-Ab12Cd"));

  // The old file found again after the move committed (removing it was cut
  // short) never brings old values back.
  overwrite(legacyPath(), legacy);
  auto reopened = LinuxSecureStorage::openWithKeyFile(folder());
  EXPECT_EQ(reopened->read("auth.active_user_id"), QString("u2"));
  // The same count as before, so the returned old file neither added nor removed entries.
  EXPECT_EQ(reopened->readAll().size(), old.size());
  EXPECT_FALSE(QFile::exists(legacyPath()));
}

TEST_F(LinuxSecureStorageTest, OlderFileThatDoesNotDecryptIsKeptAside) {
  QDir().mkpath(folder());
  readOrCreateMasterKeyFile(keyPath());
  // Encoded under a newly generated key, not the one in the key file, so the content is well
  // formed but cannot be decrypted.
  const QByteArray legacy = LegacySecureStoreFile::encode(generateMasterKey(), {{"k", "v"}});
  overwrite(legacyPath(), legacy);
  auto storage = LinuxSecureStorage::openWithKeyFile(folder());
  EXPECT_TRUE(storage->readAll().isEmpty());
  const QStringList aside = filesContaining(LinuxSecureStorage::legacyFileName + ".damaged-");
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(storedBytesOf(folder() + "/" + aside[0]), legacy);
}

TEST_F(LinuxSecureStorageTest, MigrationKilledAtAnyPointLosesNothing) {
  QDir().mkpath(folder());
  const QByteArray key = readOrCreateMasterKeyFile(keyPath());
  QMap<QString, QString> old;
  for (int i = 0; i < 2000; ++i) old.insert(QStringLiteral("key-%1").arg(i), letters(300, i));
  const QByteArray legacy = LegacySecureStoreFile::encode(key, old);
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    // The key file stays, because the old store written next is encoded under it.
    QFile::remove(databasePath());
    overwrite(legacyPath(), legacy);
    {
      ChildProcess child([&](const ChildProcess::Reporter& reporter) {
        // Sent before the store is opened, so the delay below is counted from just before the move
        // begins.
        reporter.report(0);
        LinuxSecureStorage::openWithKeyFile(folder());
        reporter.report(1);
      });
      ASSERT_TRUE(child.nextReport());
      // Kills at a different point of the move each round.
      QElapsedTimer elapsed;
      elapsed.start();
      // The delay grows by 3 ms a round, from none in round 0 to 21 ms in round 7. The loop spins
      // instead of sleeping, so the scheduler's wake-up time is not added.
      while (elapsed.nsecsElapsed() < round * 3'000'000) {
      }
      child.kill();
    }
    // Wherever the kill landed, the entries must be complete: from the old file if the move had
    // not committed, from the database if it had.
    EXPECT_EQ(LinuxSecureStorage::openWithKeyFile(folder())->readAll(), old);
    EXPECT_FALSE(QFile::exists(legacyPath()));
  }
}

TEST_F(LinuxSecureStorageTest, ProcessKilledMidWriteKeepsEveryCommittedEntry) {
  LinuxSecureStorage::openWithKeyFile(folder())->write("before", "x");
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ChildProcess child([&](const ChildProcess::Reporter& reporter) {
      auto storage = LinuxSecureStorage::openWithKeyFile(folder());
      for (int i = 0;; ++i) {
        storage->write(QStringLiteral("r%1-%2").arg(round).arg(i), letters(2000, i));
        // Reported only after write() has returned, so a reported number stands for a committed
        // entry.
        reporter.report(i);
      }
    });
    // Let it commit a number of writes, then kill it inside the next one.
    for (int i = 0; i <= 20 + round * 7; ++i) ASSERT_TRUE(child.nextReport());
    child.kill();
    // The child may have reported more than was read so far; without draining, `committed` would
    // be too low and the last entries would go unchecked.
    child.drainReports();
    const std::int64_t committed = *child.lastReport();
    auto storage = LinuxSecureStorage::openWithKeyFile(folder());
    const QMap<QString, QString> all = storage->readAll();
    // The check stops at the last report and does not count entries, since a write may have
    // committed just before the kill without being reported.
    for (std::int64_t i = 0; i <= committed; ++i)
      ASSERT_EQ(all.value(QStringLiteral("r%1-%2").arg(round).arg(i)), letters(2000, i)) << i;
    EXPECT_EQ(all.value("before"), QString("x"));
  }
  EXPECT_TRUE(filesContaining(".damaged-").isEmpty());
  EXPECT_TRUE(filesContaining(".tmp-").isEmpty());
}

TEST_F(LinuxSecureStorageTest, ABatchIsAppliedWholeOrNotAtAllWhenTheProcessIsKilled) {
  // Each batch writes generation i into keys k0..k7 and removes the key of
  // the generation before: after a kill every key holds one generation.
  constexpr int keys = 8;
  auto batch = [](std::int64_t i) {
    QList<SecureStorageChange> changes;
    for (int k = 0; k < keys; ++k)
      changes.append({QStringLiteral("k%1").arg(k), QString::number(i) + letters(3000, k)});
    // In batch 0 this names "gone--1", which was never written, so removing an absent key has to
    // be harmless inside a batch.
    changes.append({QStringLiteral("gone-%1").arg(i - 1), std::nullopt});
    changes.append({QStringLiteral("gone-%1").arg(i), QStringLiteral("x")});
    return changes;
  };
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    QDir(folder()).removeRecursively();
    ChildProcess child([&](const ChildProcess::Reporter& reporter) {
      auto storage = LinuxSecureStorage::openWithKeyFile(folder());
      for (std::int64_t i = 0;; ++i) {
        storage->apply(batch(i));
        reporter.report(i);
      }
    });
    for (int i = 0; i <= 10 + round * 5; ++i) ASSERT_TRUE(child.nextReport());
    child.kill();
    child.drainReports();
    const std::int64_t committed = *child.lastReport();
    const QMap<QString, QString> all = LinuxSecureStorage::openWithKeyFile(folder())->readAll();
    // Eight k-keys and a single "gone" key. A batch applied in part could leave two "gone" keys or
    // none.
    ASSERT_EQ(all.size(), keys + 1);
    // Dropping the 3000 letters leaves the number in front: generation 17 is stored as "17"
    // followed by the letters, and gives "17".
    const QString generation = all.value("k0").chopped(3000);
    // May be greater than the last report when the kill fell between a commit and its report.
    ASSERT_GE(generation.toLongLong(), committed);
    for (int k = 0; k < keys; ++k)
      EXPECT_EQ(all.value(QStringLiteral("k%1").arg(k)), generation + letters(3000, k)) << k;
    EXPECT_EQ(all.value("gone-" + generation), QString("x"));
  }
}

TEST_F(LinuxSecureStorageTest, TwoProcessesWritingDisjointKeysLoseNone) {
  // Creates the database and the key before either child starts, so both open an existing store.
  LinuxSecureStorage::openWithKeyFile(folder());
  constexpr int perProcess = 300;
  auto writer = [&](const QString& prefix) {
    // Captures by copy because `prefix` refers to a temporary that is gone once writer() returns;
    // `this` is needed for folder().
    return [=, this](const ChildProcess::Reporter&) {
      auto storage = LinuxSecureStorage::openWithKeyFile(folder());
      for (int i = 0; i < perProcess; ++i) {
        storage->write(prefix + QString::number(i), QString::number(i));
        // Read-modify-write across processes: every listing is current.
        if (i % 50 == 0 && storage->readAll().value(prefix + QString::number(i)) != QString::number(i))
          ::_exit(4);
      }
    };
  };
  ChildProcess first(writer("a"));
  ChildProcess second(writer("b"));
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(second.wait(), 0);
  const QMap<QString, QString> all = LinuxSecureStorage::openWithKeyFile(folder())->readAll();
  EXPECT_EQ(all.size(), 2 * perProcess);
  for (int i = 0; i < perProcess; ++i) {
    EXPECT_EQ(all.value("a" + QString::number(i)), QString::number(i));
    EXPECT_EQ(all.value("b" + QString::number(i)), QString::number(i));
  }
}

TEST_F(LinuxSecureStorageTest, ProcessKilledWhileItsLogIsCheckpointedKeepsEveryCommittedEntry) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    QDir(folder()).removeRecursively();
    ChildProcess child([&](const ChildProcess::Reporter& reporter) {
      auto storage = LinuxSecureStorage::openWithKeyFile(folder());
      for (int i = 0;; ++i) {
        storage->write(QStringLiteral("k%1").arg(i), letters(3000, i));
        reporter.report(i);
      }
    });
    // Killed a few commits after the one that started the log's checkpoint,
    // while it copies.
    while (logPagesOf(databasePath()).written < WalCheckpointer::checkpointPages)
      ASSERT_TRUE(child.nextReport());
    // Zero, two, four or six further commits, depending on the round, move the kill to a later
    // point of the copying.
    for (int i = 0; i < round * 2; ++i) ASSERT_TRUE(child.nextReport());
    child.kill();
    child.drainReports();
    const std::int64_t committed = *child.lastReport();
    const QMap<QString, QString> all = LinuxSecureStorage::openWithKeyFile(folder())->readAll();
    for (std::int64_t i = 0; i <= committed; ++i)
      ASSERT_EQ(all.value(QStringLiteral("k%1").arg(i)), letters(3000, i)) << i;
    EXPECT_TRUE(filesContaining(".damaged-").isEmpty());
  }
}

TEST_F(LinuxSecureStorageTest, LogIsCheckpointedBesideTheCommitsAndStartsOver) {
  auto storage = LinuxSecureStorage::openWithKeyFile(folder());
  // Counts entries over all rounds. It also numbers the next name, so no entry overwrites an
  // earlier one and the final count must match.
  qint64 written = 0;
  // Commits of new entries that add a checkpoint's worth of pages to the log
  // (counted from its start again once it starts over).
  auto writeACheckpointsWorth = [&] {
    qint64 added = 0;
    quint32 before = logPagesOf(databasePath()).written;
    while (added < WalCheckpointer::checkpointPages) {
      storage->write(QStringLiteral("entry-%1").arg(written), letters(3000, written));
      ++written;
      const quint32 now = logPagesOf(databasePath()).written;
      // When the log has started over, `now` is below `before` and is itself the number of new
      // pages. Going from 900 to 902 adds 2, while going from 900 to 3 adds 3.
      added += now >= before ? now - before : now;
      before = now;
    }
  };
  // Waits for the log to be copied in full, since SQLite can start it over from the beginning only
  // after that.
  auto checkpointed = [&] {
    return test::waitUntil(
        [&] {
          const LogPages log = logPagesOf(databasePath());
          return log.copied == log.written;
        },
        std::chrono::seconds(60));
  };
  {
    // No commit copies the log into the database file, not even the one
    // that reached the size (SQLite's own checkpoint would): with every
    // worker held, the file is left as it was.
    const HeldWorkers held;
    // Measured once the workers are held, so no checkpoint on the pool can change the size between
    // the two readings.
    const qint64 stored = QFileInfo(databasePath()).size();
    writeACheckpointsWorth();
    EXPECT_EQ(QFileInfo(databasePath()).size(), stored);
  }
  // The workers were released at the end of the block above, so the checkpoint that became due in
  // it can now run.
  ASSERT_TRUE(checkpointed());
  for (int round = 1; round < 6; ++round) {
    SCOPED_TRACE(round);
    writeACheckpointsWorth();
    ASSERT_TRUE(checkpointed());
  }
  // The log started over after each checkpoint instead of growing by each
  // round: its file keeps about one round's size (a commit that came just as
  // a checkpoint ended adds a round once).
  EXPECT_LT(QFileInfo(databasePath() + "-wal").size(), logBytesOf(3 * WalCheckpointer::checkpointPages));
  // Closes the store so that the entries are read back by a new instance, after the log has been
  // started over several times.
  storage.reset();
  const QMap<QString, QString> all = LinuxSecureStorage::openWithKeyFile(folder())->readAll();
  ASSERT_EQ(all.size(), written);
  for (qint64 i = 0; i < written; ++i)
    ASSERT_EQ(all.value(QStringLiteral("entry-%1").arg(i)), letters(3000, i));
}

TEST(MasterKeyFile, IsCreatedOnceAndNeverReplaced) {
  QTemporaryDir root;
  const QString path = root.path() + "/key";
  // Reading alone reports a missing key as no value; creating one is left to the call below.
  EXPECT_EQ(readMasterKeyFile(path), std::nullopt);
  const QByteArray first = readOrCreateMasterKeyFile(path);
  EXPECT_EQ(first.size(), masterKeySize);
  EXPECT_EQ(readOrCreateMasterKeyFile(path), first);
  // Two generated keys must differ; otherwise the equality above would hold even if the file were
  // replaced on the second call.
  EXPECT_NE(generateMasterKey(), first);
}
