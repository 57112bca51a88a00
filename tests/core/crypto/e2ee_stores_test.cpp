// Session store and trusted signing keys over a real in-memory secure store.

#include <gtest/gtest.h>

#include <functional>

#include "core/crypto/chain_key_buckets.h"
#include "core/crypto/e2ee_session_store.h"
#include "core/crypto/e2ee_trusted_sign_keys_store.h"
#include "crypto_test_support.h"

namespace lumex {
namespace {

using test::CountingStorage;

// Builds the smallest state these cases need. The session id joins peer and device with an
// underscore, so u2 and d2 give u2_d2, the form ensureEmpty is also expected to produce. The
// default chain key is not empty, which keeps these states apart from a fresh one.
E2eeSessionState sessionWith(const QString& peerUserId, const QString& peerDeviceId,
                             const QString& chainKey = "a2V5") {
  E2eeSessionState state;
  state.sessionId = peerUserId + u'_' + peerDeviceId;
  state.peerUserId = peerUserId;
  state.peerDeviceId = peerDeviceId;
  state.chainKey = chainKey;
  return state;
}

// Storage and cache are declared before the store because members are built in that order and the
// store's initializer uses both. Cases that need a second view build another store on the same
// storage, either with this memory (another service in the same process) or with a new one
// (another run of the app).
class SessionStore : public ::testing::Test {
 protected:
  CountingStorage storage;
  // Each case has its own cache; the app shares the process-wide one.
  std::shared_ptr<E2eeSessionMemory> memory = std::make_shared<E2eeSessionMemory>();
  E2eeSessionStore store{storage, memory};
};

TEST_F(SessionStore, MissesAreRememberedAndSavesServeOtherInstances) {
  EXPECT_FALSE(store.load("d2", "u2", "u1"));
  EXPECT_FALSE(store.load("d2", "u2", "u1"));
  // Two loads cost one read: the first miss is kept in the cache and answers the second.
  EXPECT_EQ(storage.reads, 1);

  const auto state = sessionWith("u2", "d2");
  store.save(state, "u1");
  EXPECT_EQ(storage.read("e2ee_session_u1_u2_d2"), dumpJsonText(state.toJson()));
  // Starts the count afresh, so that the check below covers just the load through the second
  // instance, which the shared cache must answer.
  storage.reads = 0;
  E2eeSessionStore other(storage, memory);
  EXPECT_EQ(other.load("d2", "u2", "u1"), state);
  EXPECT_EQ(storage.reads, 0);

  // A deletion leaves a remembered miss, not a gap in the cache, so the first instance finds
  // nothing and still needs no read.
  other.deleteSession("d2", "u2", "u1");
  EXPECT_FALSE(store.load("d2", "u2", "u1"));
  EXPECT_EQ(storage.reads, 0);
  EXPECT_FALSE(storage.read("e2ee_session_u1_u2_d2"));
}

TEST_F(SessionStore, EnsureEmptyMakesANewStateWithoutStoringIt) {
  const auto fresh = store.ensureEmpty("d2", "u2", "u1");
  EXPECT_EQ(fresh.sessionId, "u2_d2");
  EXPECT_EQ(fresh.peerUserId, "u2");
  EXPECT_EQ(fresh.peerDeviceId, "d2");
  EXPECT_TRUE(fresh.chainKey.isEmpty());
  EXPECT_EQ(fresh.sendCounter, 0);
  EXPECT_EQ(fresh.receiveCounter, 0);
  EXPECT_TRUE(fresh.chainKeysBeforeReceive.isEmpty());
  // Until the caller saves the new state, storage holds no trace of it.
  EXPECT_TRUE(storage.readAll().isEmpty());
}

// The texts fail at different depths: a member is missing, a counter is a string beside an empty
// chain key, the text does not parse, the JSON is an array. Each counts as no session instead of
// throwing, unlike the storage errors of the next case.
TEST_F(SessionStore, UnreadableStoredSessionsCountAsAbsent) {
  const char* stored[] = {
      R"({"sessionId":"u2_d2","peerUserId":"u2","peerDeviceId":"d2"})",  // no chain key
      R"({"sessionId":"u2_d2","peerUserId":"u2","peerDeviceId":"d2","chainKey":"","sendCounter":"3"})",
      R"(not json)",
      R"([1,2])",
  };
  for (const char* text : stored) {
    // Each text needs a new cache. With a shared one the miss from the first text would be
    // remembered and the later texts would not be read.
    auto memoryForCase = std::make_shared<E2eeSessionMemory>();
    E2eeSessionStore fresh(storage, memoryForCase);
    storage.write("e2ee_session_u1_u2_d2", text);
    EXPECT_FALSE(fresh.load("d2", "u2", "u1")) << text;
    const auto replacement = fresh.ensureEmpty("d2", "u2", "u1");
    EXPECT_TRUE(replacement.chainKey.isEmpty()) << text;
    EXPECT_EQ(storage.read("e2ee_session_u1_u2_d2"), QString(text));  // left until overwritten
  }
}

TEST_F(SessionStore, StorageErrorsPassToTheCallerAndAreNotRemembered) {
  storage.failWith(SecureStorageError::Kind::unavailable);
  EXPECT_THROW(store.load("d2", "u2", "u1"), SecureStorageError);
  storage.failWith(std::nullopt);
  // Written straight to storage, so the cache learns nothing of it. Had the failed load been
  // remembered as a miss, the last load would return nothing.
  storage.write("e2ee_session_u1_u2_d2", dumpJsonText(sessionWith("u2", "d2").toJson()));
  EXPECT_TRUE(store.load("d2", "u2", "u1"));
}

// The id u1 is the beginning of u10, so matching on the bare user id would also remove the other
// user's session. The count covers the two sessions of u1, one of them with the user's own device
// d3. The access token also carries the user's id but is no session, so it stays.
TEST_F(SessionStore, ClearAllForUserSparesUsersWithALongerId) {
  store.save(sessionWith("u2", "d2"), "u1");
  store.save(sessionWith("u1", "d3"), "u1");
  store.save(sessionWith("u2", "d2"), "u10");
  storage.write("auth.u1.access_token", "t");
  EXPECT_EQ(store.clearAllForUser("u1"), 2);
  EXPECT_EQ(storage.readAll().keys(), QStringList({"auth.u1.access_token", "e2ee_session_u10_u2_d2"}));
  // Gone from the cache too: the next load reads storage again.
  storage.reads = 0;
  EXPECT_FALSE(store.load("d2", "u2", "u1"));
  EXPECT_EQ(storage.reads, 1);
  EXPECT_TRUE(store.load("d2", "u2", "u10"));
}

// Clearing d2 for u1 reaches across the peers u2 and u5. Device d22 merely begins with the same
// id, and u9 is another user with the same peer and device, so both entries stay.
TEST_F(SessionStore, ClearForPeerDeviceMatchesTheWholeDeviceId) {
  store.save(sessionWith("u2", "d2"), "u1");
  store.save(sessionWith("u5", "d2"), "u1");
  store.save(sessionWith("u2", "d22"), "u1");
  store.save(sessionWith("u2", "d2"), "u9");
  store.clearSessionsForPeerDevice("d2", "u1");
  EXPECT_EQ(storage.readAll().keys(), QStringList({"e2ee_session_u1_u2_d22", "e2ee_session_u9_u2_d2"}));
  // Cache and storage must be cleared together: a state left in the cache would make this load
  // succeed although its entry is gone.
  EXPECT_FALSE(store.load("d2", "u5", "u1"));
  EXPECT_TRUE(store.load("d22", "u2", "u1"));
}

// Peer u20 begins with u2, so the match has to take in the end of the peer id as well as its
// start.
TEST_F(SessionStore, ClearForPeerKeepsOtherPeers) {
  store.save(sessionWith("u2", "d2"), "u1");
  store.save(sessionWith("u2", "d3"), "u1");
  store.save(sessionWith("u20", "d2"), "u1");
  store.save(sessionWith("u1", "d4"), "u1");  // the user's own other device
  store.clearSessionsForPeer("u2", "u1");
  EXPECT_EQ(storage.readAll().keys(), QStringList({"e2ee_session_u1_u1_d4", "e2ee_session_u1_u20_d2"}));
  // Clearing the user's own devices touches only those, although the user's
  // id also stands in every key's prefix.
  store.clearSessionsForPeer("u1", "u1");
  EXPECT_EQ(storage.readAll().keys(), QStringList({"e2ee_session_u1_u20_d2"}));
}

// A session that has received many messages: counter 1 and the keys of
// `from`..`to` (every third skipped, as after gaps).
E2eeSessionState remembering(qint64 from, qint64 to, const QString& peerDeviceId = "d2") {
  E2eeSessionState state = sessionWith("u2", peerDeviceId);
  state.receiveCounter = to;
  state.chainKeysBeforeReceive.insert(1, "b25l");
  for (qint64 counter = from; counter <= to; ++counter) {
    if (counter % 3 != 0) state.chainKeysBeforeReceive.insert(counter, QStringLiteral("a2V5%1").arg(counter));
  }
  return state;
}

// Remembers the keys each batch touched.
class BatchRecordingStorage : public CountingStorage {
 public:
  // Notes the keys in the order of the change list, before passing the batch on, so a batch that
  // then fails is noted too. Writes and removals are not told apart here; cases that care compare
  // the stored contents.
  void apply(const QList<SecureStorageChange>& changes) override {
    QStringList keys;
    for (const auto& change : changes) keys.append(change.key);
    batches.append(keys);
    CountingStorage::apply(changes);
  }
  QList<QStringList> batches;
};

// Storage keys for buckets of session u1/u2/d2, in the order given. The order matters because
// batches are compared as lists.
QStringList bucketKeys(std::initializer_list<qint64> buckets) {
  QStringList keys;
  for (qint64 bucket : buckets) keys.append(ChainKeyBuckets::storageKey("e2ee_session_u1_u2_d2", bucket));
  return keys;
}

TEST_F(SessionStore, RememberedKeysAreStoredInBucketsBesideTheSessionAndReadBack) {
  const E2eeSessionState state = remembering(100, 3200);
  // The range 100 to 3200 has 2068 counters not divisible by 3, and counter 1 makes 2069. With the
  // bound of 2000, the 69 oldest after counter 1 are dropped, so the map holds 1 and then starts
  // at 203.
  ASSERT_EQ(state.chainKeysBeforeReceive.size(), RememberedChainKeys::maxEntries);
  store.save(state, "u1");

  const QMap<QString, QString> stored = storage.readAll();
  const QList<qint64> buckets = ChainKeyBuckets::bucketsOf(state.chainKeysBeforeReceive);
  EXPECT_EQ(stored.size(), 1 + buckets.size());
  const auto entry = parseJsonText(stored.value("e2ee_session_u1_u2_d2"));
  ASSERT_TRUE(entry);
  // The session entry carries just the list of its buckets. Keys left inside it would be written
  // again with each message, which the buckets are there to avoid.
  EXPECT_FALSE(entry->contains("chainKeysBeforeReceive"));
  EXPECT_EQ(ChainKeyBuckets::listedIn(*entry), buckets);

  // A new cache forces the load to put the state together from the entry and its buckets.
  E2eeSessionStore fresh(storage, std::make_shared<E2eeSessionMemory>());
  EXPECT_EQ(fresh.load("d2", "u2", "u1"), state);
}

TEST_F(SessionStore, AMessageRewritesOnlyTheBucketsItChanged) {
  BatchRecordingStorage recording;
  E2eeSessionStore sessions(recording, memory);
  E2eeSessionState state = remembering(100, 3200);
  sessions.save(state, "u1");
  // The first save may look at storage to learn what is there. From here on the cache knows, and
  // the check at the end demands that later saves read nothing.
  recording.reads = 0;

  // The next counter at the bound: its bucket, and the oldest bucket that
  // lost a key.
  const qint64 oldest = ChainKeyBuckets::bucketsOf(state.chainKeysBeforeReceive)[1];
  state.chainKeysBeforeReceive.insert(3201, "bmV3");
  sessions.save(state, "u1");
  EXPECT_EQ(recording.batches.last(),
            QStringList{"e2ee_session_u1_u2_d2"} + bucketKeys({oldest, ChainKeyBuckets::bucketOf(3201)}));
  // Only the counters change: the session entry alone.
  state.sendCounter = 7;
  sessions.save(state, "u1");
  EXPECT_EQ(recording.batches.last(), QStringList{"e2ee_session_u1_u2_d2"});
  EXPECT_EQ(recording.reads, 0);
}

// Compares two routes to the same final state: many saves that each write just the changes, and
// one save into an empty storage. Whole contents are compared, so a bucket left behind, missing or
// out of date on the incremental route shows up as a difference.
TEST_F(SessionStore, SavedStepByStepTheStoreHoldsWhatOneWholeSaveWrites) {
  // A run of messages with gaps, repeats, a replaced key and the bound, then
  // a new session that starts again from few keys.
  E2eeSessionState state = sessionWith("u2", "d2");
  auto step = [&](qint64 counter, const QString& key) {
    state.chainKeysBeforeReceive.insert(counter, key);
    store.save(state, "u1");
  };
  // Leaves gaps by jumping five ahead after each multiple of 7: after 7 comes 12, after 14 comes
  // 19.
  for (qint64 counter = 1; counter <= 2600; counter += (counter % 7 == 0) ? 5 : 1)
    step(counter, QStringLiteral("k%1").arg(counter));
  step(1500, "cmVwbGFjZWQ=");
  step(2600, "k2600");
  InMemorySecureStorage whole;
  E2eeSessionStore(whole, std::make_shared<E2eeSessionMemory>()).save(state, "u1");
  EXPECT_EQ(storage.readAll(), whole.readAll());

  // Replacing the whole map must also remove the buckets of the dropped counters. The second
  // storage is saved through a new cache, so there the old buckets have to be found without any
  // memory of them.
  state.chainKeysBeforeReceive = {{1, "Zmlyc3Q="}, {2, "c2Vjb25k"}};
  store.save(state, "u1");
  E2eeSessionStore(whole, std::make_shared<E2eeSessionMemory>()).save(state, "u1");
  EXPECT_EQ(storage.readAll(), whole.readAll());
  // One session entry and one bucket, which holds both counters.
  EXPECT_EQ(storage.readAll().size(), 2);
}

TEST_F(SessionStore, ASessionStoredWholeReadsAndMovesItsKeysIntoBuckets) {
  const E2eeSessionState state = remembering(5, 400);
  // This form keeps the remembered keys inside the session entry, with no buckets beside it. It
  // must stay readable, or sessions stored that way would lose their keys.
  storage.write("e2ee_session_u1_u2_d2", state.toJsonText());
  EXPECT_EQ(store.load("d2", "u2", "u1"), state);

  E2eeSessionState next = state;
  next.chainKeysBeforeReceive.insert(401, "bmV4dA==");
  // The first save after such a load has to write the old keys as well as 401. Writing just the
  // bucket that changed would lose the rest, since the entry no longer carries them.
  store.save(next, "u1");
  const auto entry = parseJsonText(*storage.read("e2ee_session_u1_u2_d2"));
  EXPECT_FALSE(entry->contains("chainKeysBeforeReceive"));
  EXPECT_EQ(storage.readAll().size(), 1 + ChainKeyBuckets::bucketsOf(next.chainKeysBeforeReceive).size());
  EXPECT_EQ(E2eeSessionStore(storage, std::make_shared<E2eeSessionMemory>()).load("d2", "u2", "u1"), next);
}

TEST_F(SessionStore, BucketsNotKnownToThisProcessAreFoundAndReplaced) {
  store.save(remembering(100, 2000), "u1");
  // Seven counters from 3991 to 4000 and counter 1: eight keys, far from the buckets stored
  // before.
  const E2eeSessionState small = remembering(3990, 4000);
  // Another run of the app (a cache that never read the session) saves a
  // session with few keys: the old buckets go.
  E2eeSessionStore(storage, std::make_shared<E2eeSessionMemory>()).save(small, "u1");
  EXPECT_EQ(storage.readAll().size(), 1 + ChainKeyBuckets::bucketsOf(small.chainKeysBeforeReceive).size());

  // A save that failed leaves this process unsure what is stored: the next
  // one writes everything again.
  E2eeSessionState next = remembering(100, 2000);
  storage.failWith(SecureStorageError::Kind::unavailable);
  EXPECT_THROW(store.save(next, "u1"), SecureStorageError);
  storage.failWith(std::nullopt);
  next.chainKeysBeforeReceive.insert(2001, "bGFzdA==");
  store.save(next, "u1");
  EXPECT_EQ(E2eeSessionStore(storage, std::make_shared<E2eeSessionMemory>()).load("d2", "u2", "u1"), next);
}

TEST_F(SessionStore, BucketsGoWithTheirSession) {
  // Device ids that look like the store's own key parts change nothing.
  for (const QString device : {"d2", "d22", "7_e2ee_session_u1_u2_d2", "d2_"})
    store.save(remembering(1, 300, device), "u1");
  store.save(remembering(1, 300), "u10");
  // Resembles a bucket key but belongs to no session, so it must survive each clearing below.
  storage.write("e2ee_chain_keys_unrelated", "x");
  // Collects the session's own entry and its buckets. Buckets are matched by the session key
  // parsed out of them, not by prefix, so d2 does not also collect those of d22.
  auto keysOfSession = [&](const QString& sessionKey) {
    QStringList keys;
    for (const QString& key : storage.readAll().keys()) {
      const auto bucket = ChainKeyBuckets::parseStorageKey(key);
      if (key == sessionKey || (bucket && bucket->first == sessionKey)) keys.append(key);
    }
    return keys;
  };
  const qsizetype perSession = keysOfSession("e2ee_session_u1_u2_d2").size();
  // More than two entries means at least two buckets beside the session entry, so a deletion that
  // removed just one bucket would be noticed.
  ASSERT_GT(perSession, 2);

  store.deleteSession("d2_", "u2", "u1");
  EXPECT_TRUE(keysOfSession("e2ee_session_u1_u2_d2_").isEmpty());
  store.clearSessionsForPeerDevice("d2", "u1");
  EXPECT_TRUE(keysOfSession("e2ee_session_u1_u2_d2").isEmpty());
  EXPECT_EQ(keysOfSession("e2ee_session_u1_u2_d22").size(), perSession);
  // The result counts sessions, not storage entries: d22 alone still had more than two entries.
  EXPECT_EQ(store.clearAllForUser("u1"), 1);
  QStringList left = storage.readAll().keys();
  EXPECT_EQ(left.size(), perSession + 1);
  EXPECT_EQ(keysOfSession("e2ee_session_u10_u2_d2").size(), perSession);
  EXPECT_TRUE(left.contains("e2ee_chain_keys_unrelated"));

  // Deleting without having read the session first still finds its buckets.
  E2eeSessionStore(storage, std::make_shared<E2eeSessionMemory>()).deleteSession("d2", "u2", "u10");
  EXPECT_EQ(storage.readAll().keys(), QStringList{"e2ee_chain_keys_unrelated"});
}

// The saves of a page of received messages land together at its end.
class SessionPages : public ::testing::Test {
 protected:
  BatchRecordingStorage storage;
  std::shared_ptr<E2eeSessionMemory> memory = std::make_shared<E2eeSessionMemory>();
  E2eeSessionStore store{storage, memory};

  // What plain saves of the same states leave in a store of their own.
  QMap<QString, QString> savedOneByOne(const QList<E2eeSessionState>& states) {
    InMemorySecureStorage whole;
    E2eeSessionStore plain(whole, std::make_shared<E2eeSessionMemory>());
    for (const E2eeSessionState& state : states) plain.save(state, "u1");
    return whole.readAll();
  }
};

TEST_F(SessionPages, APageWritesItsSessionsInOneBatchAtItsEnd) {
  E2eeSessionState first = remembering(1, 300);
  E2eeSessionState second = remembering(1, 40, "d3");
  {
    // While this handle is open, saveWithPage updates the shared cache and leaves the storage
    // write owed. The session d2 is saved twice here, but just its last state should be written.
    const auto page = store.openPage();
    store.saveWithPage(first, "u1");
    store.saveWithPage(second, "u1");
    first.chainKeysBeforeReceive.insert(301, "bmV4dA==");
    first.receiveCounter = 301;
    store.saveWithPage(first, "u1");
    // Nothing written yet, but every instance reads the newest state.
    EXPECT_TRUE(storage.batches.isEmpty());
    EXPECT_EQ(E2eeSessionStore(storage, memory).load("d2", "u2", "u1"), first);
    page->commit();
  }
  // Still one batch after the page object is gone: after a successful commit its end has nothing
  // left to write.
  ASSERT_EQ(storage.batches.size(), 1);
  EXPECT_EQ(storage.readAll(), savedOneByOne({first, second}));

  // Without an open page a save is written at once.
  second.receiveCounter = 41;
  store.saveWithPage(second, "u1");
  EXPECT_EQ(storage.batches.size(), 2);
  EXPECT_EQ(storage.readAll(), savedOneByOne({first, second}));
}

TEST_F(SessionPages, WhatHappensToAnOwedSessionBeforeThePageEnds) {
  // Each case: what is done to session u2/d2 while its save waits; then what
  // the store holds for it after the page's end.
  struct Case {
    const char* name;
    std::function<void(E2eeSessionStore&, const E2eeSessionState&)> meanwhile;
    bool storedAfter;
  };
  const QList<Case> cases = {
      {"deleted", [](E2eeSessionStore& s, const E2eeSessionState&) { s.deleteSession("d2", "u2", "u1"); },
       false},
      {"cleared for the peer",
       [](E2eeSessionStore& s, const E2eeSessionState&) { s.clearSessionsForPeer("u2", "u1"); }, false},
      {"cleared for the user", [](E2eeSessionStore& s, const E2eeSessionState&) { s.clearAllForUser("u1"); },
       false},
      {"saved at once (a send)",
       [](E2eeSessionStore& s, const E2eeSessionState& state) {
         E2eeSessionState sent = state;
         sent.sendCounter = 9;
         s.save(sent, "u1");
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These locals hide the fixture's members on purpose of isolation: each case starts with empty
    // storage, an empty cache and no batches.
    BatchRecordingStorage storage;
    auto memory = std::make_shared<E2eeSessionMemory>();
    E2eeSessionStore store(storage, memory);
    const E2eeSessionState state = remembering(1, 50);
    const auto page = store.openPage();
    store.saveWithPage(state, "u1");
    // Another instance, as other services hold their own.
    E2eeSessionStore other(storage, memory);
    c.meanwhile(other, state);
    // Counted after the action, since the action may itself write. What follows measures the
    // commit alone.
    const qsizetype batches = storage.batches.size();
    page->commit();
    // The end writes nothing for it: deleted stays deleted, a save at once
    // was already written.
    EXPECT_EQ(storage.batches.size(), batches);
    const auto stored =
        E2eeSessionStore(storage, std::make_shared<E2eeSessionMemory>()).load("d2", "u2", "u1");
    EXPECT_EQ(stored.has_value(), c.storedAfter);
    if (stored) {
      // The value 9 comes from the immediate save. The waiting state never set it, so another
      // value would mean the page had written its older state over the newer one.
      EXPECT_EQ(stored->sendCounter, 9);
    }
  }
}

TEST_F(SessionPages, AFailedEndKeepsTheSessionsOwedUntilTheNextEnd) {
  E2eeSessionState state = remembering(1, 100);
  {
    const auto page = store.openPage();
    store.saveWithPage(state, "u1");
    storage.failWith(SecureStorageError::Kind::unavailable);
    EXPECT_THROW(page->commit(), SecureStorageError);
    storage.failWith(std::nullopt);
  }
  // Storage works again before the page object goes, yet nothing is written: after a failed commit
  // the page's end does not try again by itself.
  EXPECT_TRUE(storage.readAll().isEmpty());
  const auto page = store.openPage();
  state.receiveCounter = 101;
  state.chainKeysBeforeReceive.insert(101, "bmV4dA==");
  store.saveWithPage(state, "u1");
  // Must write the whole session. If the failed commit had been taken as done, just the bucket
  // with counter 101 would follow.
  page->commit();
  EXPECT_EQ(storage.readAll(), savedOneByOne({state}));
}

TEST_F(SessionPages, OverlappingPagesAndPagesThatEndWithoutACommit) {
  const E2eeSessionState first = remembering(1, 10);
  const E2eeSessionState second = remembering(1, 10, "d3");
  auto outer = store.openPage();
  {
    const auto inner = store.openPage();
    store.saveWithPage(first, "u1");
    // Ends without a commit: its end still writes.
  }
  // The end of the inner page writes what is owed even though the outer one is still open.
  EXPECT_EQ(storage.batches.size(), 1);
  // The outer page is still open: this one waits for it.
  store.saveWithPage(second, "u1");
  EXPECT_EQ(storage.batches.size(), 1);
  // Dropping the handle ends the page just as leaving a scope does.
  outer.reset();
  EXPECT_EQ(storage.readAll(), savedOneByOne({first, second}));

  // A page that outlives its store does nothing at its end.
  auto orphan = std::make_unique<E2eeSessionStore>(storage, memory)->openPage();
  orphan->commit();
}

class TrustedSignKeys : public ::testing::Test {
 protected:
  CountingStorage storage;
  E2eeTrustedSignKeysStore store{storage};
};

// The store's calls take the device before the peer and the owning user last, while the storage
// key runs user, peer, device.
TEST_F(TrustedSignKeys, SaveLoadAndFindAmongCandidates) {
  EXPECT_FALSE(store.load("d1", "u2", "u1"));
  store.save("d1", "u2", "a2V5MQ==", "u1");
  store.save("d4", "u2", "a2V5NA==", "u1");
  store.save("d3", "u20", "a2V5Mw==", "u1");
  EXPECT_EQ(store.load("d1", "u2", "u1"), "a2V5MQ==");
  EXPECT_EQ(storage.read("e2ee_trusted_sign_u1_u2_d4"), "a2V5NA==");
  // Device d3 has a trusted key, but under peer u20. For u2 it therefore counts as unknown, and d4
  // is the match.
  EXPECT_EQ(store.findPeerDeviceId("u2", {"d3", "d4"}, "u1"), "d4");
  EXPECT_FALSE(store.findPeerDeviceId("u2", {"d3"}, "u1"));
  // Saving again for the same device replaces the key.
  store.save("d1", "u2", "bmV3", "u1");
  EXPECT_EQ(store.load("d1", "u2", "u1"), "bmV3");
}

TEST_F(TrustedSignKeys, ClearingByPeerDeviceAndUser) {
  store.save("d1", "u2", "k", "u1");
  store.save("d2", "u2", "k", "u1");
  store.save("d2", "u20", "k", "u1");
  store.save("d22", "u3", "k", "u1");
  store.save("d1", "u2", "k", "u10");
  store.clearForPeer("u2", "u1");
  // Keys are listed in character order, and 0 sorts before the underscore, so u10 comes ahead of
  // u1.
  EXPECT_EQ(storage.readAll().keys(),
            QStringList({"e2ee_trusted_sign_u10_u2_d1", "e2ee_trusted_sign_u1_u20_d2",
                         "e2ee_trusted_sign_u1_u3_d22"}));
  // Device d2 of u2 went with its peer already, so this removes the one under u20 and leaves d22.
  store.clearForPeerDevice("d2", "u1");
  EXPECT_EQ(storage.readAll().keys(),
            QStringList({"e2ee_trusted_sign_u10_u2_d1", "e2ee_trusted_sign_u1_u3_d22"}));
  store.clearForUser("u1");
  EXPECT_EQ(storage.readAll().keys(), QStringList({"e2ee_trusted_sign_u10_u2_d1"}));
}

}  // namespace
}  // namespace lumex
