// Own and received sender-key records over a real in-memory secure storage.

#include "core/crypto/sender_key_store.h"

#include <gtest/gtest.h>

#include "core/crypto/crypto_bytes.h"
#include "tests/support/run_task.h"

namespace lumex {
namespace {

using test::runTask;

// Runs SenderKeyStore against a storage that the tests can also fill, read and make fail directly.
// Own records are created by ensureOwn and replaced by rotateOwn, under distribution ids that keep
// rising. Received records are answered from a ReceivedSenderKeyMemory, which several stores may
// share and which also remembers that a record was not found. Each call is run to its end through
// runTask before the next check.
class SenderKeyStoreTest : public testing::Test {
 protected:
  InMemorySecureStorage storage;
  std::shared_ptr<ReceivedSenderKeyMemory> memory = std::make_shared<ReceivedSenderKeyMemory>();
  // Declared last because it is built from the two members above, which are initialised first.
  SenderKeyStore store{storage, memory};

  static ReceivedSenderKeyRecord received(const QString& chat, qint64 distribution) {
    return {chat, "u2", "d2", distribution, "Y2s=", 0, -1, "Y2s=", 0, {}};
  }
};

TEST_F(SenderKeyStoreTest, EnsureOwnMakesOneChainAndKeepsIt) {
  const auto first = runTask(store.ensureOwn("g1", "u1"));
  EXPECT_EQ(first.chatId, "g1");
  EXPECT_EQ(first.distributionId, 1);
  EXPECT_EQ(first.messageCounter, 0);
  EXPECT_TRUE(first.distributedTo.isEmpty());
  EXPECT_EQ(b64Decode(first.chainKeyB64).size(), 32);
  EXPECT_EQ(runTask(store.ensureOwn("g1", "u1")), first);
  // Pins the storage key, user before chat: under another name, records already stored would not
  // be found.
  EXPECT_EQ(storage.read("sender_own_key_u1_g1"), dumpJsonText(first.toJson()));
  EXPECT_NE(runTask(store.ensureOwn("g2", "u1")).chainKeyB64, first.chainKeyB64);
}

TEST_F(SenderKeyStoreTest, RotationTakesTheNextIdWithAFreshEmptyChain) {
  auto first = runTask(store.ensureOwn("g1", "u1"));
  // Gives the chain a counter of 7 and one recipient, so that the reset by the rotation can be
  // seen.
  first = first.withDistributedTo("u2:d2").copyWith(first.chainKeyB64, 7,
                                                    first.withDistributedTo("u2:d2").distributedTo);
  runTask(store.saveOwn(first, "u1"));
  const auto rotated = runTask(store.rotateOwn(first, "u1"));
  EXPECT_EQ(rotated.distributionId, 2);
  EXPECT_EQ(rotated.messageCounter, 0);
  EXPECT_TRUE(rotated.distributedTo.isEmpty());
  EXPECT_NE(rotated.chainKeyB64, first.chainKeyB64);
  EXPECT_EQ(runTask(store.loadOwn("g1", "u1")), rotated);
}

// Peers never replace a received chain of a distribution id they hold, so a
// chain made after the own records were lost must take an id never used.
TEST_F(SenderKeyStoreTest, ANewChainAfterLosingTheRecordNeverReusesAnId) {
  auto own = runTask(store.ensureOwn("g1", "u1"));
  own = runTask(store.rotateOwn(own, "u1"));
  ASSERT_EQ(own.distributionId, 2);

  // Only the own record counts as deleted. Ids 1 and 2 were handed out, and the next one is 3, so
  // the highest id has to outlive the clearing.
  EXPECT_EQ(runTask(store.clearAllForUser("u1")), 1);
  own = runTask(store.ensureOwn("g1", "u1"));
  EXPECT_EQ(own.distributionId, 3);

  storage.write("sender_own_key_u1_g1", "{not json");
  own = runTask(store.ensureOwn("g1", "u1"));
  EXPECT_EQ(own.distributionId, 4);

  // A rotation from a stale record still goes above every id handed out.
  const OwnSenderKeyRecord stale{"g1", 1, "a2V5", 3, {}};
  // Counting on from the stale record alone would give 2, an id that peers may already hold.
  EXPECT_EQ(runTask(store.rotateOwn(stale, "u1")).distributionId, 5);
}

TEST_F(SenderKeyStoreTest, AnUnavailableStorageNeverReplacesTheChain) {
  const auto own = runTask(store.ensureOwn("g1", "u1"));
  storage.failWith(SecureStorageError::Kind::unavailable);
  // The failure has to surface: taken for a missing record, it would lead to a new chain in place
  // of the stored one.
  EXPECT_THROW(runTask(store.ensureOwn("g1", "u1")), SecureStorageError);
  EXPECT_THROW(runTask(store.loadReceived("g1", 1, "d2", "u2", "u1")), SecureStorageError);
  storage.failWith(std::nullopt);
  EXPECT_EQ(runTask(store.ensureOwn("g1", "u1")), own);
}

TEST_F(SenderKeyStoreTest, UnreadableOwnRecordsLoadAsNone) {
  // Empty text, JSON that is no object, and a record whose distribution id is below 1.
  for (const char* stored :
       {"", "[]", R"({"chatId":"g1","distributionId":0,"chainKeyB64":"k","messageCounter":0})"}) {
    storage.write("sender_own_key_u1_g1", stored);
    EXPECT_FALSE(runTask(store.loadOwn("g1", "u1"))) << stored;
  }
}

TEST_F(SenderKeyStoreTest, ReceivedRecordsAreReadFromStorageOncePerMemory) {
  const auto record = received("g1", 1);
  EXPECT_FALSE(runTask(store.loadReceived("g1", 1, "d2", "u2", "u1")));
  // Written behind the store's back: the remembered "none" still answers.
  storage.write(SenderKeyStore::receivedKey("u1", "g1", "u2", "d2", 1), dumpJsonText(record.toJson()));
  EXPECT_FALSE(runTask(store.loadReceived("g1", 1, "d2", "u2", "u1")));
  // A store with a fresh memory reads it; one sharing the memory does not.
  SenderKeyStore fresh(storage, std::make_shared<ReceivedSenderKeyMemory>());
  EXPECT_EQ(runTask(fresh.loadReceived("g1", 1, "d2", "u2", "u1")), record);
  SenderKeyStore sharing(storage, memory);
  EXPECT_FALSE(runTask(sharing.loadReceived("g1", 1, "d2", "u2", "u1")));

  // Saving through one store updates the shared memory, so the other stops answering "none" at
  // once.
  runTask(store.saveReceived(record, "u1"));
  EXPECT_EQ(runTask(sharing.loadReceived("g1", 1, "d2", "u2", "u1")), record);
  EXPECT_EQ(storage.read("sender_recv_key_u1_g1_u2_d2_1"), dumpJsonText(record.toJson()));
  EXPECT_FALSE(runTask(store.loadReceived("g1", 2, "d2", "u2", "u1")));  // each distribution on its own
}

TEST_F(SenderKeyStoreTest, AFailedSaveLeavesTheMemoryInStepWithStorage) {
  const auto record = received("g1", 1);
  storage.failWith(SecureStorageError::Kind::unavailable);
  EXPECT_THROW(runTask(store.saveReceived(record, "u1")), SecureStorageError);
  storage.failWith(std::nullopt);
  // Had the failed save reached the memory, this would return a record that storage never
  // received.
  EXPECT_FALSE(runTask(store.loadReceived("g1", 1, "d2", "u2", "u1")));
}

TEST_F(SenderKeyStoreTest, ClearAllForUserDeletesByPrefixAndForgetsTheMemory) {
  runTask(store.ensureOwn("g1", "u1"));
  runTask(store.saveReceived(received("g1", 1), "u1"));
  runTask(store.saveReceived(received("g2", 3), "u1"));
  // The prefix for "u1" ends in "_", and the key for "u1_x" begins with the same characters.
  runTask(store.ensureOwn("g1", "u1_x"));  // matched too: keys join ids with "_"
  runTask(store.ensureOwn("g1", "u2"));
  runTask(store.saveReceived(received("g1", 1), "u2"));
  storage.write("e2ee_session_u1_u2_d2", "kept");

  // Two own records, those of u1 and u1_x, and two received ones make 4.
  EXPECT_EQ(runTask(store.clearAllForUser("u1")), 4);
  EXPECT_FALSE(runTask(store.loadOwn("g1", "u1")));
  // The memory held this record since the save, so it must be emptied together with the storage.
  EXPECT_FALSE(runTask(store.loadReceived("g1", 1, "d2", "u2", "u1")));
  EXPECT_TRUE(runTask(store.loadOwn("g1", "u2")));
  EXPECT_TRUE(runTask(store.loadReceived("g1", 1, "d2", "u2", "u2")));
  EXPECT_EQ(storage.read("e2ee_session_u1_u2_d2"), "kept");
  // Nothing under the prefix is left, so a second clearing is harmless and counts 0.
  EXPECT_EQ(runTask(store.clearAllForUser("u1")), 0);
}

}  // namespace
}  // namespace lumex
