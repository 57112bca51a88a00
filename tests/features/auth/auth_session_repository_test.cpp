/*
 * Checks how AuthSessionRepository lays saved accounts out over a key-value store: one active user
 * id, a JSON index of accounts, and a set of auth.<user>.* keys per account. The first fixture
 * runs it over in-memory storage with a manual clock and compares both its answers and the raw
 * keys beneath. Failures are injected into single storage calls, to tell a corrupted store, whose
 * auth keys are wiped, from an unavailable one, which throws and keeps its data. The second
 * fixture damages a real Linux store on disk between closing and reopening it. Repository calls
 * return tasks, which runTask drives to their end before the next expectation.
 */
#include "features/auth/data/auth_session_repository.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include "core/errors/state_error.h"
#include "platform/linux_secure_storage.h"
#include "support/run_task.h"
#include "support/secure_store_damage.h"

using namespace lumex;
using lumex::test::runTask;

namespace {

// Real in-memory storage whose next call of one kind fails once.
class FlakyStorage : public InMemorySecureStorage {
 public:
  enum class Op { read, write, remove, readAll };
  // Arms one failure, replacing any that has not fired yet. Calls of other kinds pass it by: with
  // Op::write armed, reads work until the first write throws.
  void failOnce(Op op, SecureStorageError::Kind kind) { _pending = {op, kind}; }
  std::optional<QString> read(const QString& key) override {
    maybeFail(Op::read);
    return InMemorySecureStorage::read(key);
  }
  void write(const QString& key, const QString& value) override {
    maybeFail(Op::write);
    InMemorySecureStorage::write(key, value);
  }
  void remove(const QString& key) override {
    maybeFail(Op::remove);
    InMemorySecureStorage::remove(key);
  }
  QMap<QString, QString> readAll() override {
    maybeFail(Op::readAll);
    return InMemorySecureStorage::readAll();
  }

 private:
  // Runs before the base class is reached, so an injected failure leaves the stored map as it was.
  void maybeFail(Op op) {
    if (_pending && _pending->first == op) {
      const auto kind = _pending->second;
      // Cleared before the throw, so the repository's own wipe or retry after the failure meets
      // working storage. The kind is copied out first because reset destroys the pair.
      _pending.reset();
      throw SecureStorageError(kind, "injected");
    }
  }
  std::optional<std::pair<Op, SecureStorageError::Kind>> _pending;
};

class AuthSessionRepositoryTest : public ::testing::Test {
 protected:
  // The clock is set in microseconds but account rows hold milliseconds, so 1234 goes in as
  // 1'234'000 and comes back as 1234.
  void setNowMillis(qint64 millis) { clock.setNowMicros(millis * 1000); }
  QMap<QString, QString> stored() { return storage.readAll(); }
  // Token, device id and refresh token are derived from the user id, so a value read back shows
  // whose it is: "u1" gives "token-u1", "device-u1" and "refresh-u1".
  void save(const QString& userId, const QString& phone, const QString& name = QString()) {
    runTask(repo.saveRemoteSession(
        {"token-" + userId, "device-" + userId, name, phone, "refresh-" + userId, userId}));
  }
  QList<SavedAccount> accounts() { return runTask(repo.listAccounts()); }

  // The repository is built from the storage and the clock, so both must stay declared above it:
  // members are constructed in this order and destroyed in reverse.
  FlakyStorage storage;
  ManualClock clock{5'000'000};
  AuthSessionRepository repo{storage, clock};
};

// The single-account keys, which carry no user id. A conversion has to remove every one of them.
const QStringList legacyKeyNames = {"auth.logged_in",     "auth.phone",     "auth.access_token",
                                    "auth.refresh_token", "auth.user_id",   "auth.display_name",
                                    "auth.device_id",     "auth.sync_since"};

}  // namespace

TEST_F(AuthSessionRepositoryTest, LegacySessionIsConvertedOnceOnFirstRead) {
  const QMap<QString, QString> legacy = {
      {"auth.logged_in", "true"},
      {"auth.phone", " +79990001122 "},
      {"auth.access_token", "acc"},
      {"auth.refresh_token", "ref"},
      {"auth.user_id", "u1"},
      {"auth.display_name", "Анна"},
      {"auth.device_id", "dev"},
      {"auth.sync_since", "cursor-7"},
      {"e2ee_identity_state_v1_u1_dev", "keys"},
  };
  for (auto it = legacy.cbegin(); it != legacy.cend(); ++it) storage.write(it.key(), it.value());
  // The conversion stamps the new index row with the current time, so the clock must be set before
  // the first read triggers it.
  setNowMillis(1234);

  EXPECT_EQ(runTask(repo.readActiveUserId()), QString("u1"));

  // Comparing the whole map also proves what is gone: no old key is left, and auth.logged_in gets
  // no successor. The index row keeps the phone with its spaces, while auth.u1.phone holds the
  // trimmed one. The e2ee key stays as it was.
  const QMap<QString, QString> expected = {
      {"auth.active_user_id", "u1"},
      {"auth.accounts_index",
       R"([{"userId":"u1","phone":" +79990001122 ","displayName":"Анна","avatarPreview":"","lastActiveAtMillis":1234}])"},
      {"auth.u1.phone", "+79990001122"},
      {"auth.u1.access_token", "acc"},
      {"auth.u1.refresh_token", "ref"},
      {"auth.u1.display_name", "Анна"},
      {"auth.u1.device_id", "dev"},
      {"auth.u1.sync_since", "cursor-7"},
      {"e2ee_identity_state_v1_u1_dev", "keys"},
  };
  EXPECT_EQ(stored(), expected);
  EXPECT_EQ(runTask(repo.readAccessToken()), QString("acc"));
  EXPECT_EQ(runTask(repo.readSyncSince()), QString("cursor-7"));

  // Legacy keys that reappear later are not converted again.
  storage.write("auth.user_id", "u2");
  // Token and user id are the pair a conversion needs, so both are put back; with one alone the
  // checks below would prove nothing.
  storage.write("auth.access_token", "other");
  EXPECT_EQ(runTask(repo.readActiveUserId()), QString("u1"));
  EXPECT_EQ(storage.read("auth.user_id"), QString("u2"));
  EXPECT_EQ(accounts().size(), 1);
}

TEST_F(AuthSessionRepositoryTest, LegacySessionWithoutNameUsesPhoneAndIncompleteOneIsLeftAlone) {
  storage.write("auth.access_token", "acc");
  storage.write("auth.user_id", "u1");
  storage.write("auth.phone", "+79990001122");
  // Here isLoggedIn is the first call, which shows that readActiveUserId is not the only one to
  // start the conversion.
  ASSERT_TRUE(runTask(repo.isLoggedIn()));
  const auto rows = accounts();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows[0].displayName, "+79990001122");
  // There was no old cursor, so the key must be absent, not present with an empty value.
  EXPECT_FALSE(storage.read("auth.u1.sync_since"));
  for (const QString& key : legacyKeyNames) EXPECT_FALSE(storage.read(key)) << key.toStdString();

  // Without a user id (or token) there is nothing to convert.
  FlakyStorage other;
  other.write("auth.access_token", "acc");
  other.write("auth.phone", "+79990001122");
  // A second repository over storage of its own, because the fixture's one has already converted
  // its session.
  AuthSessionRepository repo2(other, clock);
  EXPECT_EQ(runTask(repo2.readActiveUserId()), std::nullopt);
  EXPECT_FALSE(runTask(repo2.isLoggedIn()));
  EXPECT_EQ(other.readAll().size(), 2);
}

TEST_F(AuthSessionRepositoryTest, SaveRemoteSessionTrimsPhoneAndFallsBackToItForBlankName) {
  setNowMillis(777);
  save("u1", "  +79990001122 ", "  ");
  EXPECT_EQ(storage.read("auth.u1.phone"), QString("+79990001122"));
  EXPECT_EQ(storage.read("auth.u1.display_name"), QString("  "));  // the key keeps the name as given
  // The fields are user id, phone, display name, avatar and last activity. The name of two spaces
  // has become the trimmed phone in the third.
  EXPECT_EQ(accounts(), (QList<SavedAccount>{{"u1", "+79990001122", "+79990001122", "", 777}}));
  EXPECT_TRUE(runTask(repo.isLoggedIn()));
  EXPECT_EQ(runTask(repo.readLastPhone()), QString("+79990001122"));
  EXPECT_EQ(runTask(repo.readDeviceId()), QString("device-u1"));
  EXPECT_EQ(runTask(repo.readAccessTokenForUser("u1")), QString("token-u1"));
  // An empty id does not stand for the active account: u1 is signed in, yet no token comes back.
  EXPECT_EQ(runTask(repo.readAccessTokenForUser("")), std::nullopt);
}

TEST_F(AuthSessionRepositoryTest, SavingTheSameUserTwiceKeepsOneRowItsAvatarAndItsCursor) {
  setNowMillis(100);
  save("u1", "+79990001122", "Анна");
  runTask(repo.updateAccountSummary("u1", "Анна", QString("img:/a.png")));
  runTask(repo.writeSyncSince("c1"));
  // The later time shows what a second save refreshes: phone, name and activity time take the new
  // values. Avatar and cursor are not part of the session data passed in, so they must survive
  // from before.
  setNowMillis(200);
  save("u1", "+79990003344", "Аня");
  EXPECT_EQ(accounts(), (QList<SavedAccount>{{"u1", "+79990003344", "Аня", "img:/a.png", 200}}));
  EXPECT_EQ(storage.read("auth.u1.sync_since"), QString("c1"));
}

TEST_F(AuthSessionRepositoryTest, RemovingAccountsMovesTheActiveOneToTheMostRecentRemaining) {
  setNowMillis(100);
  save("a", "+70000000001");
  setNowMillis(200);
  // Saved in the order a, c, b so that recency and alphabet disagree: once b is gone, c (200) has
  // to win over a (100), though a sorts first.
  save("c", "+70000000003");
  setNowMillis(300);
  save("b", "+70000000002");
  ASSERT_EQ(runTask(repo.readActiveUserId()), QString("b"));

  runTask(repo.removeAccount("b"));
  EXPECT_EQ(runTask(repo.readActiveUserId()), QString("c"));
  for (const QString& key : stored().keys()) EXPECT_FALSE(key.startsWith("auth.b.")) << key.toStdString();

  // Removing an account that is not active keeps the active one.
  runTask(repo.removeAccount("a"));
  EXPECT_EQ(runTask(repo.readActiveUserId()), QString("c"));

  // c is the last account left, so afterwards there is no active user, and the index stays behind
  // as an empty array instead of being deleted.
  runTask(repo.clearSession());
  EXPECT_EQ(runTask(repo.readActiveUserId()), std::nullopt);
  EXPECT_EQ(stored(), (QMap<QString, QString>{{"auth.accounts_index", "[]"}}));
  EXPECT_FALSE(runTask(repo.isLoggedIn()));
}

TEST_F(AuthSessionRepositoryTest, SyncCursorNeedsAnActiveAccountAndEmptyDeletesIt) {
  // The cursor is stored under the active user's id. Without one the write is dropped quietly and
  // creates no key.
  runTask(repo.writeSyncSince("c0"));
  EXPECT_TRUE(stored().isEmpty());
  save("u1", "+79990001122");
  runTask(repo.writeSyncSince("c1"));
  EXPECT_EQ(runTask(repo.readSyncSince()), QString("c1"));
  runTask(repo.writeSyncSince(""));
  EXPECT_FALSE(storage.read("auth.u1.sync_since"));
}

TEST_F(AuthSessionRepositoryTest, IndexIsReadTolerantly) {
  setNowMillis(999);
  struct Case {
    const char* stored;
    QList<SavedAccount> expected;
  };
  // A missing or null phone reads as the text "null", and so does a missing name. A time given as
  // the text "12345" is accepted, but a missing one or 2.5 falls back to the clock's 999. A
  // numeric id 7 becomes "7". Array entries that are not objects are skipped, and rows come newest
  // first, so b (2) precedes a (1). Anything but a JSON array gives an empty list.
  const Case cases[] = {
      {R"([{"userId":"u1"}])", {{"u1", "null", "null", "", 999}}},
      {R"([{"userId":"u1","phone":null,"avatarPreview":null,"lastActiveAtMillis":"12345"}])",
       {{"u1", "null", "null", "", 12345}}},
      {R"([{"userId":7,"displayName":"x","lastActiveAtMillis":2.5}])", {{"7", "null", "x", "", 999}}},
      {R"([1,"x",{"userId":"a","lastActiveAtMillis":1},{"userId":"b","lastActiveAtMillis":2}])",
       {{"b", "null", "null", "", 2}, {"a", "null", "null", "", 1}}},
      {R"({"userId":"u1"})", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // One repository serves all the cases, so a right answer also shows that the index is read
    // from storage again and not remembered from the case before.
    storage.write("auth.accounts_index", QString::fromUtf8(c.stored));
    EXPECT_EQ(accounts(), c.expected) << c.stored;
  }
}

TEST_F(AuthSessionRepositoryTest, AccountSummaryAndDisplayNameUpdateOnlyExistingRows) {
  // No row exists for this id, and the update must not create one.
  runTask(repo.updateAccountSummary("ghost", "Имя", QString("x")));
  EXPECT_TRUE(stored().isEmpty());

  setNowMillis(10);
  save("u1", "+79990001122", "Анна");
  runTask(repo.updateAccountSummary("u1", "Анна", QString("img:/a.png")));
  setNowMillis(20);
  // Trims the name, writes it to both the key and the index row, and moves the activity time to
  // 20, leaving the avatar alone.
  runTask(repo.updateDisplayName("  Аня "));
  EXPECT_EQ(storage.read("auth.u1.display_name"), QString("Аня"));
  EXPECT_EQ(accounts(), (QList<SavedAccount>{{"u1", "+79990001122", "Аня", "img:/a.png", 20}}));
  // A name that is blank after trimming is ignored, so the earlier one stays.
  runTask(repo.updateDisplayName("   "));
  EXPECT_EQ(storage.read("auth.u1.display_name"), QString("Аня"));
  // Unlike updateDisplayName, the summary takes an empty name as given. The avatar argument is
  // left out, which keeps the stored avatar.
  runTask(repo.updateAccountSummary("u1", ""));
  EXPECT_EQ(accounts().constFirst().displayName, "");
  EXPECT_EQ(accounts().constFirst().avatarPreview, "img:/a.png");
}

TEST_F(AuthSessionRepositoryTest, SetActiveAccountRebuildsMissingRowOrFailsWithoutChange) {
  setNowMillis(100);
  save("u1", "+79990001122", "Анна");
  save("u2", "+79990003344", "");
  // Empties only the index. The auth.u1.* keys remain, and the missing row is rebuilt from them.
  storage.write("auth.accounts_index", "[]");

  setNowMillis(500);
  runTask(repo.setActiveAccount("u1"));
  EXPECT_EQ(runTask(repo.readActiveUserId()), QString("u1"));
  // Only the chosen account returns to the index; u2 still has its keys but gets no row. The
  // rebuilt row has no avatar and carries the time of the switch.
  EXPECT_EQ(accounts(), (QList<SavedAccount>{{"u1", "+79990001122", "Анна", "", 500}}));

  // A snapshot of the whole store, to show that the failing switch changes nothing, the active id
  // included.
  const auto before = stored();
  try {
    runTask(repo.setActiveAccount("nobody"));
    FAIL() << "expected account_not_found";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "account_not_found");
    EXPECT_STREQ(error.what(), "Bad state: account_not_found");
  }
  EXPECT_EQ(stored(), before);
}

TEST_F(AuthSessionRepositoryTest, CorruptedStoreWipesAuthKeysOnlyAndUnavailableWipesNothing) {
  save("u1", "+79990001122");
  storage.write("e2ee_identity_state_v1_u1_dev", "keys");

  storage.failOnce(FlakyStorage::Op::read, SecureStorageError::Kind::unavailable);
  EXPECT_THROW(runTask(repo.readActiveUserId()), SecureStorageError);
  // u1 must be signed in here: without an active account the cursor write would be dropped before
  // it reached the storage, and the armed failure would stay pending.
  storage.failOnce(FlakyStorage::Op::write, SecureStorageError::Kind::unavailable);
  EXPECT_THROW(runTask(repo.writeSyncSince("c")), SecureStorageError);
  storage.failOnce(FlakyStorage::Op::remove, SecureStorageError::Kind::unavailable);
  EXPECT_THROW(runTask(repo.removeAccount("u1")), SecureStorageError);
  EXPECT_EQ(stored().value("auth.active_user_id"), "u1");
  EXPECT_EQ(stored().value("e2ee_identity_state_v1_u1_dev"), "keys");

  // This time the read does not throw. The repository removes the auth keys and answers as if
  // nobody were signed in, while the e2ee key survives.
  storage.failOnce(FlakyStorage::Op::read, SecureStorageError::Kind::corrupted);
  EXPECT_EQ(runTask(repo.readActiveUserId()), std::nullopt);
  EXPECT_EQ(stored(), (QMap<QString, QString>{{"e2ee_identity_state_v1_u1_dev", "keys"}}));
  EXPECT_FALSE(runTask(repo.isLoggedIn()));
}

TEST_F(AuthSessionRepositoryTest, CorruptedWriteIsRetriedOnceAfterTheWipe) {
  save("u1", "+79990001122");
  storage.failOnce(FlakyStorage::Op::write, SecureStorageError::Kind::corrupted);
  save("u2", "+79990003344");
  // The first write of u2 wiped u1; the rest of the sign-in went through.
  EXPECT_EQ(runTask(repo.readActiveUserId()), QString("u2"));
  EXPECT_FALSE(storage.read("auth.u1.access_token"));
  EXPECT_EQ(accounts().size(), 1);

  // A delete that hits a corrupted store wipes and reports nothing.
  storage.failOnce(FlakyStorage::Op::remove, SecureStorageError::Kind::corrupted);
  // An empty cursor is a delete, so this call reaches the armed remove; u2 being active is what
  // lets it get that far.
  EXPECT_NO_THROW(runTask(repo.writeSyncSince("")));
  EXPECT_TRUE(stored().isEmpty());

  // A recovery that itself fails is swallowed; the read still yields none.
  FlakyStorage broken;
  broken.write("auth.active_user_id", "u9");
  // Unlike failOnce, this failure lasts: the read, its recovery and the later sign-in all meet it.
  // The active id is therefore written beforehand.
  broken.failWith(SecureStorageError::Kind::corrupted);
  AuthSessionRepository repo2(broken, clock);
  EXPECT_EQ(runTask(repo2.readActiveUserId()), std::nullopt);
  // A sign-in that could not be stored must not look successful, so once the retry fails as well
  // the error reaches the caller.
  EXPECT_THROW(runTask(repo2.saveRemoteSession({"t", "d", "n", "+70000000000", "r", "u9"})),
               SecureStorageError);
}

namespace {

// Collects the warnings of lumex.auth that reach Qt's message handler while it lives.
class AuthLog {
 public:
  AuthLog() {
    // The list is static and outlives the object, so lines from an earlier AuthLog are dropped
    // first.
    lines().clear();
    _previous = qInstallMessageHandler(&AuthLog::capture);
  }
  ~AuthLog() { qInstallMessageHandler(_previous); }
  // A copy would restore the previous handler when it died, ending the capture while the original
  // still lives.
  AuthLog(const AuthLog&) = delete;
  AuthLog& operator=(const AuthLog&) = delete;
  // Static because Qt's message handler is a plain function pointer, with no object passed along
  // to hold the lines.
  static QStringList& lines() {
    static QStringList captured;
    return captured;
  }

 private:
  static void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (QLatin1String(context.category) == QLatin1String("lumex.auth") && type == QtWarningMsg)
      lines() << message;
  }
  QtMessageHandler _previous = nullptr;
};

}  // namespace

TEST_F(AuthSessionRepositoryTest, ADamagedStoreSignsOutWithAWarningThatHoldsNoSessionData) {
  save("u1", "+79990001122");
  // Installed after the sign-in, so only warnings from the damaged reads are collected.
  const AuthLog log;
  storage.failOnce(FlakyStorage::Op::read, SecureStorageError::Kind::corrupted);
  EXPECT_EQ(runTask(repo.readActiveUserId()), std::nullopt);
  EXPECT_EQ(AuthLog::lines().filter("the secure store is damaged").size(), 1)
      << AuthLog::lines().join('\n').toStdString();

  // A recovery that cannot even list the store says that too.
  FlakyStorage broken;
  broken.failWith(SecureStorageError::Kind::corrupted);
  AuthSessionRepository brokenRepo(broken, clock);
  EXPECT_EQ(runTask(brokenRepo.readActiveUserId()), std::nullopt);
  EXPECT_FALSE(AuthLog::lines().filter("list the damaged store failed: lumex::SecureStorageError").isEmpty())
      << AuthLog::lines().join('\n').toStdString();
  // The log has lived through both repositories, so this covers the warnings of each.
  for (const QString& line : AuthLog::lines()) {
    // The phone is searched for without its +7, so it is found with or without the prefix.
    EXPECT_FALSE(line.contains("9990001122") || line.contains("token-u1")) << line.toStdString();
  }
}

namespace {

// A Linux store in a folder of its own, holding the saved sessions of the
// given accounts and the key material "identity_<user>" of the last one.
class AuthSessionRepositoryOverTheLinuxStore : public ::testing::Test {
 protected:
  // The storage and repository are locals, so the store is let go of before a test alters its
  // file. The list must not be empty, and the last user saved becomes the active one.
  void saveSessions(const QStringList& userIds) {
    auto storage = LinuxSecureStorage::openWithKeyFile(folder);
    AuthSessionRepository repo(*storage, clock);
    for (const QString& userId : userIds) {
      // The last character tells the accounts apart: "u1" gives "token-1" and "+79990000001". Ids
      // ending alike would share their values.
      const QString n = userId.right(1);
      runTask(repo.saveRemoteSession(
          {"token-" + n, "device-" + n, "Имя " + n, "+7999000000" + n, "refresh-" + n, userId}));
    }
    storage->write("identity_" + userIds.last(), "key material");
  }

  // Declared first because the paths below are derived from it. The folder and its contents are
  // deleted when the fixture is destroyed.
  QTemporaryDir root;
  const QString folder = root.path() + "/support";
  const QString databasePath = folder + "/" + LinuxSecureStorage::databaseFileName;
  const QString keyPath = folder + "/" + LinuxSecureStorage::keyFileName;
  ManualClock clock{5'000'000};
};

}  // namespace

TEST_F(AuthSessionRepositoryOverTheLinuxStore, OneDamagedEntryLosesOnlyThatEntry) {
  saveSessions({"u1", "u2"});
  // The query selects only the row with u1's access token. u2 was saved last and is active, so the
  // damage lies outside the account in use.
  test::flipByteOfStoredBlobs(databasePath,
                              "SELECT value" + test::entryRowWhere(keyPath, "auth.u1.access_token"));

  auto storage = LinuxSecureStorage::openWithKeyFile(folder);
  AuthSessionRepository repo(*storage, clock);
  // The active account and every other entry stay; only the one token is gone.
  EXPECT_EQ(runTask(repo.readActiveUserId()), QString("u2"));
  EXPECT_EQ(runTask(repo.readAccessToken()), QString("token-2"));
  EXPECT_EQ(runTask(repo.readAccessTokenForUser("u1")), std::nullopt);
  EXPECT_EQ(runTask(repo.listAccounts()).size(), 2);
  EXPECT_EQ(storage->read("identity_u2"), QString("key material"));
  // No file was set aside: losing one entry does not count as losing the store.
  EXPECT_TRUE(QDir(folder).entryList({"*.damaged-*"}, QDir::Files).isEmpty());
}

TEST_F(AuthSessionRepositoryOverTheLinuxStore, DamagedStoreSignsOutAndTheUserCanSignInAgain) {
  saveSessions({"u1"});
  // The check that the key opens the store fails: the store as a whole is lost.
  test::flipByteOfStoredBlobs(databasePath, "SELECT value FROM meta WHERE name='check'");

  auto storage = LinuxSecureStorage::openWithKeyFile(folder);
  AuthSessionRepository repo(*storage, clock);
  EXPECT_FALSE(runTask(repo.isLoggedIn()));
  EXPECT_EQ(runTask(repo.readActiveUserId()), std::nullopt);
  // The same user signs in with a different token, so reading "token-2" shows that the value comes
  // from the new store.
  runTask(repo.saveRemoteSession({"token-2", "device-2", "Анна", "+79990000001", "refresh-2", "u1"}));
  EXPECT_TRUE(runTask(repo.isLoggedIn()));
  EXPECT_EQ(runTask(repo.readAccessToken()), QString("token-2"));
  // The damaged store is kept beside the new one, never deleted.
  EXPECT_EQ(QDir(folder).entryList({LinuxSecureStorage::databaseFileName + ".damaged-*"}, QDir::Files).size(),
            1);
  // The key file is set aside along with its database, and only once, though several calls
  // followed the damage.
  EXPECT_EQ(QDir(folder).entryList({LinuxSecureStorage::keyFileName + ".damaged-*"}, QDir::Files).size(), 1);
}
