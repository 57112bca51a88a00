/*
 * Checks the layer that binds a user to a store, opens that store when a call first needs it, and
 * closes or wipes it on request. Each open asks a provider for the user's passphrase, and the
 * provider here can be held back or made to fail, which lets a test place a switch, a wipe or
 * further calls in the middle of an open. With no user bound, calls go to a file named default.
 * The other tests cover queries, removals, sealed companions, rows kept after a failed final
 * write, and reading chats ahead of the open.
 */
#include "features/chats/data/local_chats_database.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <coroutine>
#include <random>

#include "core/errors/state_error.h"
#include "local_store_support.h"
#include "support/run_task.h"

using namespace lumex;
using lumex::test::message;
using lumex::test::plaintextOf;
using lumex::test::runTask;
using lumex::test::waitUntil;

namespace {

// Hands out passphrases; a user listed in `held` waits until released.
class Passphrases {
 public:
  // Added to before the wait and before the failure, so its length counts attempts to open,
  // including those that failed.
  QStringList asked;
  QSet<QString> held;
  // Looked at after the wait, so a request that was held can still fail once it is released.
  QSet<QString> failing;

  LocalChatsDatabase::PassphraseProvider provider() {
    // The coroutine reaches `this` through the lambda object, so the provider must outlive the
    // tasks it returns. The user id comes by value, which keeps it valid while the task is
    // suspended.
    return [this](QString userId) -> QCoro::Task<QString> {
      asked.append(userId);
      if (held.contains(userId)) {
        Gate gate{this};
        co_await gate;
      }
      if (failing.contains(userId)) throw std::runtime_error("keyring locked");
      co_return QStringLiteral("pass-") + userId;
    };
  }
  void release() {
    // Emptied before anything resumes, so a request made by a resumed task is not held again.
    held.clear();
    // A resumed task may ask anew and add to _waiting, so the loop runs over a list that was moved
    // out first.
    for (auto handle : std::exchange(_waiting, {})) handle.resume();
  }

 private:
  // Never ready, so awaiting it suspends the task and leaves its handle with the owner until
  // release() resumes it.
  struct Gate {
    Passphrases* owner;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { owner->_waiting.push_back(handle); }
    void await_resume() const noexcept {}
  };
  std::vector<std::coroutine_handle<>> _waiting;
};

class LocalChatsDatabaseTest : public ::testing::Test {
 protected:
  QString pathOf(const QString& userId) {
    return DesktopLocalChatStore::filePathForUser(_dir.path(), userId);
  }

  QTemporaryDir _dir;
  ManualClock _clock;
  Passphrases _passphrases;
  // Built from the three members above, so it must stay below them. It is also destroyed first,
  // while the provider, the clock and the directory still exist.
  LocalChatsDatabase _db{_passphrases.provider(), _dir.path(), _clock};
};

// Starts a task without waiting; its outcome is read later.
template <typename T>
struct Started {
  std::optional<T> value;
  std::exception_ptr error;
  bool done = false;
};

// The result is shared, not referenced, so it stays valid whether the test or the task ends first.
// Errors are stored instead of thrown, and done is set in both cases, so a test waits for done and
// then looks at value or error.
template <typename T>
QCoro::Task<> startInto(QCoro::Task<T> task, std::shared_ptr<Started<T>> into) {
  try {
    into->value.emplace(co_await std::move(task));
  } catch (...) {
    into->error = std::current_exception();
  }
  into->done = true;
}

// Started<T> keeps an optional<T>, which cannot hold void, so a task without a result is given the
// value true.
QCoro::Task<bool> finished(QCoro::Task<> task) {
  co_await std::move(task);
  co_return true;
}

// Gives an empty text for no error and for an error of another type, so a comparison with the
// expected message fails in both cases.
QString stateErrorOf(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const StateError& state) {
    return state.message();
  } catch (...) {
  }
  return {};
}

}  // namespace

TEST_F(LocalChatsDatabaseTest, OpensTheDefaultFileUntilAUserIsBound) {
  runTask(_db.upsertChat({"c1", "t", false, false, {}, 1}));
  EXPECT_EQ(_passphrases.asked, QStringList{"default"});
  EXPECT_EQ(_db.openStore()->path(), pathOf("default"));

  // The file name is sanitised to u_1_x, but the provider is asked with the id exactly as given.
  runTask(_db.switchUser("u 1/x"));
  EXPECT_TRUE(plaintextOf(pathOf("default"), "pass-default").contains("\"c1\""));  // written at close
  EXPECT_TRUE(runTask(_db.listChats()).isEmpty());
  EXPECT_EQ(_db.openStore()->path(), _dir.filePath("databases/korvo_u_1_x.enc"));
  EXPECT_EQ(_passphrases.asked.last(), "u 1/x");

  const auto opens = _passphrases.asked.size();
  runTask(_db.switchUser("u 1/x"));  // same user, store open: nothing
  runTask(_db.listChats());
  EXPECT_EQ(_passphrases.asked.size(), opens);
}

TEST_F(LocalChatsDatabaseTest, CallersDuringAnOpenShareItAndRunInOrder) {
  // Holding the passphrase keeps the open pending while three calls line up behind it.
  _passphrases.held.insert("default");
  auto first = std::make_shared<Started<QList<LocalMessageRecord>>>();
  auto second = std::make_shared<Started<QList<LocalMessageRecord>>>();
  // Started before the two reads and not awaited. Each read finds one row, which shows that the
  // insert ran ahead of them.
  auto insert = _db.insertMessage(message("c1", "m1", 1));
  auto a = startInto(_db.listChatMessages("c1"), first);
  auto b = startInto(_db.listRecentChatMessages("c1"), second);
  _passphrases.release();
  runTask(std::move(insert));
  ASSERT_TRUE(waitUntil([&] { return first->done && second->done; }));
  EXPECT_EQ(_passphrases.asked, QStringList{"default"});
  EXPECT_EQ(first->value->size(), 1);
  EXPECT_EQ(second->value->size(), 1);
}

TEST_F(LocalChatsDatabaseTest, AnOpenSupersededByASwitchIsNeverServed) {
  _passphrases.held.insert("a");
  // Returns although the passphrase is held, because a switch only binds the user; the next call
  // is what opens the store.
  runTask(_db.switchUser("a"));
  auto stale = std::make_shared<Started<QList<LocalChatRecord>>>();
  auto pending = startInto(_db.listChats(), stale);
  runTask(_db.switchUser("b"));
  // The passphrase for "a" arrives when "b" is already bound, so the waiting call must fail and
  // not be served from either store.
  _passphrases.release();
  ASSERT_TRUE(waitUntil([&] { return stale->done; }));
  ASSERT_TRUE(stale->error);
  try {
    std::rethrow_exception(stale->error);
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "local_store_switched");
  }
  runTask(_db.upsertChat({"cb", "t", false, false, {}, 1}));
  EXPECT_EQ(_db.openStore()->path(), pathOf("b"));
  runTask(_db.wipeAndClose());
  // The abandoned open left no file behind for "a".
  EXPECT_FALSE(QFileInfo::exists(pathOf("a")));
}

TEST_F(LocalChatsDatabaseTest, AFailedOpenIsTriedAgain) {
  _passphrases.failing.insert("u1");
  runTask(_db.switchUser("u1"));
  EXPECT_THROW(runTask(_db.listChats()), std::runtime_error);
  runTask(_db.switchUser("u1"));  // still bound, no store: the next call opens again
  _passphrases.failing.clear();
  EXPECT_TRUE(runTask(_db.listChats()).isEmpty());
  // One request for each listChats() call; the repeated switch in between asked for nothing.
  EXPECT_EQ(_passphrases.asked, (QStringList{"u1", "u1"}));
}

TEST_F(LocalChatsDatabaseTest, WipeDeletesTheUsersFileAndReturnsToDefault) {
  runTask(_db.switchUser("u1"));
  runTask(_db.insertMessage(message("c1", "m1", 1)));
  // Puts the file on disk, so the wipe has something to delete.
  _db.openStore()->flushBlocking();
  // A file set aside earlier still holds this user's rows, so the wipe has to find it as well.
  QFile aside(pathOf("u1") + ".unreadable-5");
  ASSERT_TRUE(aside.open(QIODevice::WriteOnly));
  aside.close();
  runTask(_db.wipeAndClose());
  EXPECT_FALSE(QFileInfo::exists(pathOf("u1")));
  EXPECT_FALSE(QFileInfo::exists(aside.fileName()));
  EXPECT_FALSE(_db.boundUserId());
  // This call opens the default store, which knows nothing of the user's rows.
  EXPECT_TRUE(runTask(_db.listChatMessages("c1")).isEmpty());
  EXPECT_EQ(_db.openStore()->path(), pathOf("default"));

  // With no user bound nothing is deleted.
  runTask(_db.insertMessage(message("c1", "m1", 1)));
  _db.openStore()->flushBlocking();
  runTask(_db.wipeAndClose());
  EXPECT_TRUE(QFileInfo::exists(pathOf("default")));
}

TEST_F(LocalChatsDatabaseTest, ACompanionIsSealedPerUserSurvivesDamageAsNoneAndGoesWithTheWipe) {
  runTask(_db.switchUser("u1"));
  EXPECT_FALSE(runTask(_db.readCompanion("merges")));
  runTask(_db.writeCompanion("merges", "секрет u1"));
  const QString companion = DesktopLocalChatStore::companionPath(pathOf("u1"), "merges");
  QFile file(companion);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The text written contains "u1" in plain letters, so a companion stored as given would show it.
  EXPECT_FALSE(file.readAll().contains("u1"));
  file.close();
  EXPECT_EQ(runTask(_db.readCompanion("merges")), QByteArray("секрет u1"));

  // Another user reads only its own.
  runTask(_db.switchUser("u2"));
  EXPECT_FALSE(runTask(_db.readCompanion("merges")));
  runTask(_db.switchUser("u1"));
  EXPECT_TRUE(runTask(_db.readCompanion("merges")));

  // A damaged companion reads as none and is replaced by the next write.
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  file.seek(20);
  file.write("xx");
  file.close();
  EXPECT_FALSE(runTask(_db.readCompanion("merges")));
  runTask(_db.writeCompanion("merges", "снова"));
  EXPECT_EQ(runTask(_db.readCompanion("merges")), QByteArray("снова"));

  // The companion's name becomes part of a path, and one with separators in it is refused.
  EXPECT_THROW(runTask(_db.writeCompanion("../x", "y")), std::invalid_argument);
  runTask(_db.wipeAndClose());
  EXPECT_FALSE(QFileInfo::exists(companion));
}

TEST_F(LocalChatsDatabaseTest, Queries) {
  // The times run from 1000 for b0 down to 881 for b119, so a higher number means an older
  // message.
  for (int i = 0; i < 120; ++i) runTask(_db.insertMessage(message("big", QString("b%1").arg(i), 1000 - i)));
  for (int i = 0; i < 3; ++i) runTask(_db.insertMessage(message("small", QString("s%1").arg(i), i)));

  const auto recent = runTask(_db.listRecentChatMessages("big"));
  // The newest 50 of the 120 are chosen and then listed oldest first, which gives 951 to 1000.
  ASSERT_EQ(recent.size(), 50);
  EXPECT_EQ(recent.first().createdAtMillis, 951);
  EXPECT_EQ(recent.last().createdAtMillis, 1000);
  EXPECT_EQ(runTask(_db.listRecentChatMessages("small")).size(), 3);

  const auto before = runTask(_db.listChatMessagesBefore("big", 951));
  ASSERT_EQ(before.size(), 50);
  EXPECT_EQ(before.last().createdAtMillis, 950);  // 951 itself is left out
  EXPECT_EQ(before.first().createdAtMillis, 901);
  EXPECT_EQ(runTask(_db.countChatMessages("big")), 120);
  EXPECT_EQ(runTask(_db.countChatMessages("none")), 0);

  // s1 belongs to another chat, "nope" does not exist, and the repeated b5 counts once, so two
  // rows remain.
  const auto byIds = runTask(_db.listChatMessagesByIds("big", {"b5", "b1", "s1", "nope", "b5"}));
  ASSERT_EQ(byIds.size(), 2);
  EXPECT_EQ(byIds.at(0).id, "b5");  // oldest first
  EXPECT_TRUE(runTask(_db.listChatMessagesByIds("big", {})).isEmpty());

  // The row stays in its place with its time and loses only its text; the same call for an absent
  // id does nothing.
  runTask(_db.deleteMessageForAll("big", "b0"));
  runTask(_db.deleteMessageForAll("big", "absent"));
  const auto deleted = runTask(_db.getChatMessage("big", "b0"));
  EXPECT_TRUE(deleted->isDeletedForAll);
  EXPECT_FALSE(deleted->isDeletedForMe);
  EXPECT_EQ(deleted->ciphertext, "");
  EXPECT_EQ(deleted->createdAtMillis, 1000);
  runTask(_db.deleteMessageForMe("big", "b1"));
  EXPECT_TRUE(runTask(_db.getChatMessage("big", "b1"))->isDeletedForMe);

  // Search-index queries skip deleted rows and notices.
  runTask(_db.updateMessageSearchIndex("big", "b2", QString("x")));
  // With time 5000 this notice would head the newest-first list if notices were counted.
  runTask(_db.insertMessage(message("big", "notice", 5000, "system")));
  const auto missing = runTask(_db.listChatMessagesWithoutSearchIndex("big", 3));
  ASSERT_EQ(missing.size(), 3);
  EXPECT_EQ(missing.at(0).id, "b3");  // newest first, b0..b2 excluded
  const auto indexed = runTask(_db.listChatSearchEntries("big"));
  ASSERT_EQ(indexed.size(), 1);
  EXPECT_EQ(indexed.messageId(0), "b2");
  EXPECT_EQ(indexed.entry(0), "x");
}

TEST_F(LocalChatsDatabaseTest, ChatsMissingSearchIndexAndRemovals) {
  // Seven chats with unindexed rows; the first unindexed row of each decides
  // the order. Notices and deleted rows never count.
  runTask(_db.insertMessage(message("c0", "n0", 1, "system")));
  // Inserted from c6 down to c0, so c6 has the first row until it is deleted below. The early
  // notice in c0 would put that chat first if it counted.
  for (int c = 6; c >= 0; --c)
    runTask(_db.insertMessage(message(QString("c%1").arg(c), QString("m%1").arg(c), c)));
  runTask(_db.deleteMessageForMe("c6", "m6"));
  // Six chats still qualify, c5 down to c0, and the list stops at five, so c0 is left out.
  EXPECT_EQ(runTask(_db.listChatIdsMissingSearchIndex()), (QStringList{"c5", "c4", "c3", "c2", "c1"}));

  for (const char* chat : {"a", "b", "c"}) runTask(_db.upsertChat({chat, "t", false, false, {}, 1}));
  runTask(_db.insertMessage(message("a", "ma", 1)));
  runTask(_db.insertMessage(message("b", "mb", 1)));
  runTask(_db.clearChatMessages("a"));
  EXPECT_EQ(runTask(_db.countChatMessages("a")), 0);
  EXPECT_EQ(runTask(_db.listChats()).size(), 3);
  runTask(_db.deleteChat("b"));
  EXPECT_EQ(runTask(_db.countChatMessages("b")), 0);
  EXPECT_EQ(runTask(_db.listChats()).size(), 2);
  // Only removed chat rows are reported. b was deleted before, and c0 to c6 never had a chat row,
  // though their messages go too.
  EXPECT_EQ(runTask(_db.purgeChatsExcept({"c"})), (QStringList{"a"}));
  EXPECT_EQ(runTask(_db.countChatMessages("c3")), 0);  // messages without a chat row go too
  // A row stored after the caller's list was read stays with its
  // messages; one that list held goes, and so do messages without a row.
  runTask(_db.upsertChat({"d", "t", false, false, {}, 1}));
  runTask(_db.insertMessage(message("d", "md", 1)));
  runTask(_db.insertMessage(message("e", "me", 1)));
  // The second set limits the removal to rows the caller knew of: c is in it and goes, d is not
  // and stays.
  EXPECT_EQ(runTask(_db.purgeChatsExcept({}, QSet<QString>{"c"})), (QStringList{"c"}));
  EXPECT_EQ(runTask(_db.countChatMessages("d")), 1);
  EXPECT_EQ(runTask(_db.countChatMessages("e")), 0);
  EXPECT_EQ(runTask(_db.purgeChatsExcept({})), (QStringList{"d"}));
  EXPECT_TRUE(runTask(_db.listChats()).isEmpty());
  EXPECT_TRUE(runTask(_db.listChatIdsMissingSearchIndex()).isEmpty());
}

TEST_F(LocalChatsDatabaseTest, MissingSearchEntriesAreAddedOnlyToRowsStillInTheFormTheyWereBuiltFrom) {
  for (const char* id : {"kept", "rewritten", "indexed"}) runTask(_db.insertMessage(message("c", id, 1)));
  // Changes the text after the form that the entry below claims to be built from, so that entry is
  // out of date.
  runTask(_db.updateMessageCiphertext("c", "rewritten", "ct-edited"));
  runTask(_db.updateMessageSearchIndex("c", "indexed", QString("earlier")));

  // Each entry built from the form the row had when it was listed.
  QList<LocalSearchEntryWrite> writes;
  // message() gives a row the text "ct-" plus its id, so the second field matches "kept" and
  // "indexed" but no longer "rewritten".
  for (const char* id : {"kept", "rewritten", "indexed", "absent"})
    writes.append(LocalSearchEntryWrite{id, QString("ct-%1").arg(id), QString("entry-%1").arg(id)});
  runTask(_db.addMissingSearchEntries("c", writes));

  const struct {
    const char* id;
    std::optional<QString> entry;
  } cases[] = {
      {"kept", QString("entry-kept")},
      // Changed since the entry was built: its old words must not find it.
      {"rewritten", std::nullopt},
      // Another step indexed it first.
      {"indexed", QString("earlier")},
  };
  for (const auto& expected : cases)
    EXPECT_EQ(runTask(_db.getChatMessage("c", expected.id))->searchIndex, expected.entry) << expected.id;
  // A write for an unknown id is skipped and does not create a row.
  EXPECT_FALSE(runTask(_db.getChatMessage("c", "absent")).has_value());
}

TEST_F(LocalChatsDatabaseTest, AWaiterResumedAfterASwitchIsNotHandedTheClosedStore) {
  _passphrases.held.insert("a");
  runTask(_db.switchUser("a"));
  auto write = std::make_shared<Started<bool>>();
  auto pending = startInto(finished(_db.insertMessage(message("c1", "m1", 1))), write);
  _passphrases.release();
  // The open has finished; its waiter resumes only on a later turn.
  ASSERT_TRUE(_db.openStore());
  ASSERT_FALSE(write->done);
  // Started but not awaited, so the waiting insert resumes while the store it waited for is being
  // closed.
  auto switching = _db.switchUser("b");
  ASSERT_TRUE(waitUntil([&] { return write->done; }));
  runTask(std::move(switching));
  EXPECT_EQ(stateErrorOf(write->error), "local_store_switched");
  // The refused insert reached no store, so no file was written for "a".
  EXPECT_FALSE(QFileInfo::exists(pathOf("a")));
}

TEST_F(LocalChatsDatabaseTest, AFailedFinalWriteKeepsTheRowsForTheNextOpen) {
  runTask(_db.switchUser("u1"));
  runTask(_db.insertMessage(message("c1", "m1", 1)));
  // A folder where the file should be makes every write fail.
  ASSERT_TRUE(QDir().mkpath(pathOf("u1")));
  // The switch closes u1's store, and the error of that last write is passed on to the caller.
  EXPECT_THROW(runTask(_db.switchUser("u2")), std::runtime_error);
  ASSERT_TRUE(QDir(pathOf("u1")).removeRecursively());

  runTask(_db.switchUser("u1"));
  // No file for u1 exists at this point, so the row can only come from what was kept in memory.
  EXPECT_EQ(runTask(_db.countChatMessages("c1")), 1);
  // The clock is not advanced here: the kept rows are written without waiting for the usual delay.
  ASSERT_TRUE(waitUntil([&] { return QFileInfo(pathOf("u1")).isFile(); }));
  EXPECT_TRUE(plaintextOf(pathOf("u1"), "pass-u1").contains("\"m1\""));
}

TEST_F(LocalChatsDatabaseTest, AWipeUnbindsEvenWhenTheFolderCannotBeMade) {
  runTask(_db.switchUser("u1"));
  // Binding a user makes no folder, so the name is still free for this file.
  QFile blocker(_dir.filePath("databases"));  // a file where the folder belongs
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  runTask(_db.wipeAndClose());
  EXPECT_FALSE(_db.boundUserId());
}

TEST_F(LocalChatsDatabaseTest, AWipeAfterAFailedFinalWriteWritesNothingBack) {
  runTask(_db.switchUser("u1"));
  runTask(_db.insertMessage(message("c1", "m1", 1)));
  ASSERT_TRUE(QDir().mkpath(pathOf("u1")));
  EXPECT_THROW(runTask(_db.switchUser("u2")), std::runtime_error);
  runTask(_db.switchUser("u1"));  // the kept rows serve again; their write fails again
  // With the folder gone a write would succeed again, so rows written back by mistake would show
  // up as a file.
  ASSERT_TRUE(QDir(pathOf("u1")).removeRecursively());
  runTask(_db.wipeAndClose());
  EXPECT_FALSE(QFileInfo::exists(pathOf("u1")));
  EXPECT_EQ(runTask(_db.countChatMessages("c1")), 0);
  // Forces out whatever is still pending; u1's file must not come back even then.
  _db.openStore()->flushBlocking();
  EXPECT_FALSE(QFileInfo::exists(pathOf("u1")));
}

TEST_F(LocalChatsDatabaseTest, ChatsReadAheadComeFromTheBoundUsersFileAndLeaveItAsItWas) {
  runTask(_db.switchUser("u1"));
  runTask(_db.upsertChat({"c1", "Один", false, false, {}, 1}));
  runTask(_db.insertMessage(message("c1", "m1", 1)));
  runTask(_db.switchUser("u2"));                               // u1's file is written as its store closes
  EXPECT_EQ(runTask(_db.readChatsAhead("u1")), std::nullopt);  // another user is bound
  EXPECT_EQ(runTask(_db.readChatsAhead("u2")), std::nullopt);  // no file yet

  // A switch while the passphrase is asked for: the answer belongs to no one.
  _passphrases.held.insert("u1");
  runTask(_db.switchUser("u1"));
  auto superseded = std::make_shared<Started<std::optional<QList<LocalChatRecord>>>>();
  auto pending = startInto(_db.readChatsAhead("u1"), superseded);
  runTask(_db.switchUser("u2"));
  // The same user is bound again when the passphrase arrives, so comparing user ids would miss
  // that two switches happened in between.
  runTask(_db.switchUser("u1"));
  _passphrases.release();
  ASSERT_TRUE(waitUntil([&] { return superseded->done; }));
  // The outer optional says the task ended without an error, the inner one that it had no list to
  // give.
  ASSERT_TRUE(superseded->value);
  EXPECT_EQ(*superseded->value, std::nullopt);

  // The messages at the tail are not needed: damaged, the chats still read,
  // and neither the store nor the file is touched.
  QByteArray bytes = lumex::test::readAll(pathOf("u1"));
  const qsizetype last = bytes.size() - LocalChatFile::tagSize - 1;
  bytes[last] = static_cast<char>(bytes[last] ^ 1);
  LocalChatFile::writeAtomically(pathOf("u1"), bytes);
  const auto ahead = runTask(_db.readChatsAhead("u1"));
  ASSERT_TRUE(ahead);
  ASSERT_EQ(ahead->size(), 1);
  EXPECT_EQ(ahead->first().title, "Один");
  // Reading ahead did not open the store; that is left to the first ordinary call.
  EXPECT_FALSE(_db.openStore());
  EXPECT_EQ(lumex::test::readAll(pathOf("u1")), bytes);
  // Hidden files are counted too, so a leftover temporary would be noticed. The one file is u1's,
  // since no store was opened for u2.
  EXPECT_EQ(QDir(_dir.filePath("databases")).entryList(QDir::Files | QDir::Hidden).size(), 1);

  // The store's own reading decides: it sets the damaged file aside, and
  // once it is open its listing answers.
  EXPECT_TRUE(runTask(_db.listChats()).isEmpty());
  EXPECT_EQ(runTask(_db.readChatsAhead("u1")), std::nullopt);
}
