// The facade's paths that need no server: dispatch of stored forms, key-id
// parsing, the checks before any request, and local copies.

#include "core/e2ee/e2ee_message_crypto.h"

#include <gtest/gtest.h>

#include "core/crypto/e2ee_encryption_exception.h"
#include "core/errors/state_error.h"
#include "features/auth/data/auth_session_repository.h"
#include "platform/completion.h"
#include "support/run_task.h"

namespace lumex {
namespace {

// A device nobody has signed in on; its server is never reached here.
struct OfflineFacade {
  InMemorySecureStorage storage;
  ManualClock clock;
  AuthSessionRepository auth{storage, clock};
  ApiClient client{QStringLiteral("http://127.0.0.1:9"), [] { return noToken(); }, clock};
  KorvoApi api{client, clock};
  DeviceIdentityService identity{storage};
  PreKeyRegistrationService registration{api, identity, clock};
  E2eeMessageCrypto crypto{
      auth, identity, api, registration, storage, {}, std::make_shared<E2eeSessionMemory>()};

  static QCoro::Task<std::optional<QString>> noToken() { co_return std::nullopt; }
};

QString sendReason(E2eeMessageCrypto& crypto, bool group, std::optional<QString> peer) {
  try {
    test::runTask(crypto.encryptForWire("c1", group, "m1", std::move(peer), "hi"));
  } catch (const E2eeEncryptionException& error) {
    return error.reason();
  }
  return QStringLiteral("(sent)");
}

TEST(E2eeMessageCrypto, ChecksBeforeAnyRequest) {
  OfflineFacade device;
  EXPECT_EQ(sendReason(device.crypto, false, std::nullopt), "peer_user_missing");
  EXPECT_EQ(sendReason(device.crypto, false, QString()), "peer_user_missing");
  EXPECT_EQ(sendReason(device.crypto, false, QString("bob")), "auth_missing");
  EXPECT_TRUE(sendReason(device.crypto, true, std::nullopt).startsWith("group_encrypt_failed:"));
}

TEST(E2eeMessageCrypto, DispatchesOnTheStoredForm) {
  OfflineFacade device;
  auto read = [&](const QString& stored) {
    return test::runTask(device.crypto.decryptMessage("c1", "m1", stored, QString("bob"), "bob"));
  };
  EXPECT_EQ(read("[plain]hello"), "hello");
  EXPECT_TRUE(device.storage.readAll().isEmpty());  // no key touched

  const QString copy =
      test::runTask(device.crypto.encryptLocalStoredCopy("c1", "m1", QString::fromUtf8("тест")));
  EXPECT_EQ(read(copy), QString::fromUtf8("тест"));
  // A stored payload under any other name (a server's text kept as it came)
  // never reads, neither as its text nor as the payload itself.
  for (const QString& refused :
       {QStringLiteral(R"({"alg":"local-aes-gcm-v1","kid":"local","iv":"local","ct":"x"})"),
        QStringLiteral(R"({"alg":"bot-plain-utf8-v1","kid":"bot","iv":"none","ct":"x"})"),
        QStringLiteral(R"({"alg":" sender-keys-v1 ","kid":"k","iv":"MA==","ct":"x"})"),
        QStringLiteral(R"({"alg":"12345","kid":"12345","iv":"12345","ct":"12345"})")}) {
    try {
      const QString shown = read(refused);
      ADD_FAILURE() << "read as " << shown.toStdString();
    } catch (const StateError& error) {
      EXPECT_EQ(error.message(), "decryption_failed") << refused.toStdString();
    }
  }
  EXPECT_EQ(read("just text"), "just text");

  // Pairwise payloads need a signed-in device.
  const QString wire = R"({"alg":"signal-ratchet-v1","kid":"me_d1","iv":"MQ==","ct":"{}"})";
  try {
    read(wire);
    FAIL() << "opened without an account";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "auth missing");
  }
  // Normalising never fails: the text stays as it was.
  EXPECT_EQ(test::runTask(device.crypto.normalizeInboundStoredCiphertext("c1", "m1", "bob", wire)), wire);
  EXPECT_EQ(test::runTask(device.crypto.normalizeInboundStoredCiphertext("c1", "m1", "bob", copy)), copy);
}

TEST(E2eeMessageCrypto, LocalCopyAloneNeedsNoAccount) {
  OfflineFacade device;
  const QString copy = test::runTask(
      device.crypto.encryptMessage("c1", false, "m1", QString("bob"), QString::fromUtf8("черновик")));
  EXPECT_EQ(test::runTask(device.crypto.decryptLocalStoredCopy("c1", "m1", copy)),
            QString::fromUtf8("черновик"));
  for (const QString& key : device.storage.readAll().keys())
    EXPECT_FALSE(key.startsWith("e2ee_")) << key.toStdString();
}

TEST(E2eeMessageCrypto, APeerIdentityRotationForgetsThePeer) {
  OfflineFacade device;
  test::runTask(device.auth.saveRemoteSession({"token", "dA1", "Анна", "+79990000001", "refresh", "alice"}));
  auto& sessions = device.crypto.sessionStore();
  auto& trusted = device.crypto.trustedSignKeys();
  auto seed = [&](const QString& user, const QString& dev) {
    sessions.save(sessions.ensureEmpty(dev, user, "alice").copyWith({.chainKey = QString(44, u'A')}),
                  "alice");
    trusted.save(dev, user, "key", "alice");
  };
  seed("bob", "dB1");
  seed("bob", "dB2");
  seed("carol", "dC1");

  test::runTask(device.crypto.applyPeerIdentityRotated(std::nullopt, "dB1", "bob"));
  EXPECT_FALSE(sessions.load("dB1", "bob", "alice"));
  EXPECT_FALSE(sessions.load("dB2", "bob", "alice"));
  EXPECT_FALSE(trusted.load("dB2", "bob", "alice"));
  EXPECT_TRUE(sessions.load("dC1", "carol", "alice"));
  EXPECT_TRUE(trusted.load("dC1", "carol", "alice"));

  // With a key, an empty session that expects it is seeded.
  test::runTask(device.crypto.applyPeerIdentityRotated(QString(" newKey= "), "dB1", "bob"));
  const auto seeded = sessions.load("dB1", "bob", "alice");
  ASSERT_TRUE(seeded);
  EXPECT_TRUE(seeded->chainKey.isEmpty());
  EXPECT_EQ(seeded->peerIdentityKeyPublic, QString("newKey="));
}

QCoro::Task<int> holdUntil(std::shared_ptr<Completion<bool>> release) {
  co_await *release;
  co_return 0;
}

QCoro::Task<> readNoting(E2eeMessageCrypto* crypto, QString stored, bool* finished) {
  try {
    co_await crypto->decryptMessage("c1", "m1", stored, QString("bob"), QString());
  } catch (...) {
  }
  *finished = true;
}

TEST(E2eeMessageCrypto, ABoxWithoutASenderWaitsForTheLockOfTheSessionItOpens) {
  OfflineFacade device;
  test::runTask(device.auth.saveRemoteSession({"token", "dA1", "Анна", "+79990000001", "refresh", "alice"}));
  // No sender, and a box naming a device other than this one: it is opened
  // with the session of the peer and the device its key id names.
  const Json box{
      {"sd", "dX"}, {"n", "AAAAAAAAAAAAAAAA"}, {"c", ""}, {"m", "AAAAAAAAAAAAAAAAAAAAAA=="}, {"mc", 1}};
  const QString stored = dumpJsonText(
      Json{{"alg", "signal-ratchet-v1"}, {"kid", "bob_dB1"}, {"iv", "MQ=="}, {"ct", dumpJson(box)}});

  auto release = std::make_shared<Completion<bool>>();
  auto holder = device.crypto.withLock<int>(E2eeMessageCrypto::sessionLockKey("alice", "bob", "dB1"),
                                            [release] { return holdUntil(release); });
  bool finished = false;
  auto reader = readNoting(&device.crypto, stored, &finished);
  test::processEvents();
  EXPECT_FALSE(finished) << "opened while the session's lock was held";
  release->set(true);
  test::runTask(std::move(holder));
  test::runTask(std::move(reader));
  EXPECT_TRUE(finished);
}

QString receiveReason(E2eeMessageCrypto& crypto, const QString& stored) {
  try {
    test::runTask(crypto.decryptMessage("c1", "m1", stored, QString("bob"), QString("bob")));
  } catch (const StateError& error) {
    return error.message();
  }
  return QStringLiteral("(opened)");
}

TEST(E2eeMessageCrypto, ABoxNothingCanOpenIsRefusedBeforeItsSignatureIsChecked) {
  OfflineFacade device;
  test::runTask(device.auth.saveRemoteSession({"token", "dA1", "Анна", "+79990000001", "refresh", "alice"}));
  // A signed box from a peer device this device has no session with. The
  // server is unreachable here, so a box whose signature is checked ends at
  // an unknown signing key.
  struct Case {
    const char* name;
    Json handshake;
    const char* reason;
  };
  const Case cases[] = {
      // A later box of a session whose opening was never read: nothing here
      // can open it, so no key is looked up for it.
      {"later box", Json::object(), "decryption_failed"},
      {"agreement without the identity key", Json{{"ek", "ZWs="}}, "decryption_failed"},
      // The opening itself carries the agreement: its signature is checked first.
      {"opening", Json{{"ek", "ZWs="}, {"ik", "aWs="}}, "sender_sign_key_unknown"},
  };
  for (const Case& c : cases) {
    Json box{{"sd", "dB1"}, {"n", "AAAAAAAAAAAAAAAA"}, {"c", "Y2lwaGVy"}, {"m", "AAAAAAAAAAAAAAAAAAAAAA=="},
             {"mc", 5},     {"sig", "c2lnbmF0dXJl"}};
    box.update(c.handshake);
    const QString stored = dumpJsonText(
        Json{{"alg", "signal-ratchet-v1"}, {"kid", "alice_dA1"}, {"iv", "NQ=="}, {"ct", dumpJson(box)}});
    EXPECT_EQ(receiveReason(device.crypto, stored), c.reason) << c.name;
    EXPECT_FALSE(device.crypto.sessionStore().load("dB1", "bob", "alice")) << c.name;
  }
}

TEST(E2eeMessageCrypto, APageOpenedAfterTheAccountChangedReadsTheAccountAgain) {
  OfflineFacade device;
  test::runTask(device.auth.saveRemoteSession({"token", "dA1", "Анна", "+79990000001", "refresh", "alice"}));
  const Json box{{"sd", "dB1"},     {"n", "AAAAAAAAAAAAAAAA"},
                 {"c", "Y2lwaGVy"}, {"m", "AAAAAAAAAAAAAAAAAAAAAA=="},
                 {"mc", 5},         {"sig", "c2lnbmF0dXJl"}};
  const QString stored = dumpJsonText(
      Json{{"alg", "signal-ratchet-v1"}, {"kid", "alice_dA1"}, {"iv", "NQ=="}, {"ct", dumpJson(box)}});

  const auto first = device.crypto.openReceivePage();
  EXPECT_EQ(receiveReason(device.crypto, stored), "decryption_failed");
  test::runTask(device.auth.clearSession());
  // The first page is still open; the next one belongs to whoever is signed in now.
  const auto next = device.crypto.openReceivePage();
  EXPECT_EQ(receiveReason(device.crypto, stored), "auth missing");
}

TEST(E2eeMessageCrypto, DeviceIdFromSessionKeyId) {
  struct Case {
    const char* keyId;
    const char* owner;
    const char* device;
  };
  const Case cases[] = {
      {"alice_d1", "alice", "d1"},
      {"alice_x_d1", "alice", "x_d1"},  // the owner's prefix wins over the last "_"
      {"bob_x_d1", "alice", "d1"},
      {"d1", "alice", "d1"},
      {"_d1", "alice", "_d1"},  // a "_" in first place does not split
      {"_d1", "", "d1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(E2eeMessageCrypto::deviceIdFromSessionKeyId(c.keyId, c.owner), c.device) << c.keyId;
  }
}

}  // namespace
}  // namespace lumex
