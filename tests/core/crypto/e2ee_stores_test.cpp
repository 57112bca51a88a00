// Session store and trusted signing keys over a real in-memory secure store.

#include <gtest/gtest.h>

#include "core/crypto/e2ee_session_store.h"
#include "core/crypto/e2ee_trusted_sign_keys_store.h"
#include "crypto_test_support.h"

namespace lumex {
namespace {

using test::CountingStorage;

E2eeSessionState sessionWith(const QString& peerUserId, const QString& peerDeviceId,
                             const QString& chainKey = "a2V5") {
  E2eeSessionState state;
  state.sessionId = peerUserId + u'_' + peerDeviceId;
  state.peerUserId = peerUserId;
  state.peerDeviceId = peerDeviceId;
  state.chainKey = chainKey;
  return state;
}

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
  EXPECT_EQ(storage.reads, 1);

  const auto state = sessionWith("u2", "d2");
  store.save(state, "u1");
  EXPECT_EQ(storage.read("e2ee_session_u1_u2_d2"), dumpJsonText(state.toJson()));
  storage.reads = 0;
  E2eeSessionStore other(storage, memory);
  EXPECT_EQ(other.load("d2", "u2", "u1"), state);
  EXPECT_EQ(storage.reads, 0);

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
  EXPECT_TRUE(storage.readAll().isEmpty());
}

TEST_F(SessionStore, UnreadableStoredSessionsCountAsAbsent) {
  const char* stored[] = {
      R"({"sessionId":"u2_d2","peerUserId":"u2","peerDeviceId":"d2"})",  // no chain key
      R"({"sessionId":"u2_d2","peerUserId":"u2","peerDeviceId":"d2","chainKey":"","sendCounter":"3"})",
      R"(not json)",
      R"([1,2])",
  };
  for (const char* text : stored) {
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
  storage.write("e2ee_session_u1_u2_d2", dumpJsonText(sessionWith("u2", "d2").toJson()));
  EXPECT_TRUE(store.load("d2", "u2", "u1"));
}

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

TEST_F(SessionStore, ClearForPeerDeviceMatchesTheWholeDeviceId) {
  store.save(sessionWith("u2", "d2"), "u1");
  store.save(sessionWith("u5", "d2"), "u1");
  store.save(sessionWith("u2", "d22"), "u1");
  store.save(sessionWith("u2", "d2"), "u9");
  store.clearSessionsForPeerDevice("d2", "u1");
  EXPECT_EQ(storage.readAll().keys(), QStringList({"e2ee_session_u1_u2_d22", "e2ee_session_u9_u2_d2"}));
  EXPECT_FALSE(store.load("d2", "u5", "u1"));
  EXPECT_TRUE(store.load("d22", "u2", "u1"));
}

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

class TrustedSignKeys : public ::testing::Test {
 protected:
  CountingStorage storage;
  E2eeTrustedSignKeysStore store{storage};
};

TEST_F(TrustedSignKeys, SaveLoadAndFindAmongCandidates) {
  EXPECT_FALSE(store.load("d1", "u2", "u1"));
  store.save("d1", "u2", "a2V5MQ==", "u1");
  store.save("d4", "u2", "a2V5NA==", "u1");
  store.save("d3", "u20", "a2V5Mw==", "u1");
  EXPECT_EQ(store.load("d1", "u2", "u1"), "a2V5MQ==");
  EXPECT_EQ(storage.read("e2ee_trusted_sign_u1_u2_d4"), "a2V5NA==");
  EXPECT_EQ(store.findPeerDeviceId("u2", {"d3", "d4"}, "u1"), "d4");
  EXPECT_FALSE(store.findPeerDeviceId("u2", {"d3"}, "u1"));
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
  EXPECT_EQ(storage.readAll().keys(),
            QStringList({"e2ee_trusted_sign_u10_u2_d1", "e2ee_trusted_sign_u1_u20_d2",
                         "e2ee_trusted_sign_u1_u3_d22"}));
  store.clearForPeerDevice("d2", "u1");
  EXPECT_EQ(storage.readAll().keys(),
            QStringList({"e2ee_trusted_sign_u10_u2_d1", "e2ee_trusted_sign_u1_u3_d22"}));
  store.clearForUser("u1");
  EXPECT_EQ(storage.readAll().keys(), QStringList({"e2ee_trusted_sign_u10_u2_d1"}));
}

}  // namespace
}  // namespace lumex
