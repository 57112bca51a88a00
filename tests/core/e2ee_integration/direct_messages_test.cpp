// Direct-chat encryption end to end: user A on A1 and A2, user B on B1 and
// B2, each a real device against the loopback server.

#include <gtest/gtest.h>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_envelope.h"
#include "core/crypto/e2ee_encryption_exception.h"
#include "core/crypto/e2ee_session_crypto.h"
#include "core/crypto/message_signature.h"
#include "core/crypto/multi_device_cipher_payload.h"
#include "core/e2ee/prekey_bundles.h"
#include "core/errors/state_error.h"
#include "e2ee_devices.h"
#include "support/run_task.h"
#include "testserver/server_core.h"

namespace lumex::test {
namespace {

using namespace std::chrono_literals;

const QString chat = QStringLiteral("chat-ab");

class DirectMessagesTest : public E2eeServerFixture {
 protected:
  void SetUp() override {
    E2eeServerFixture::SetUp();
    auto a = seedUser("+79990000001", 2);
    auto b = seedUser("+79990000002", 2);
    a1 = std::move(a[0]);
    a2 = std::move(a[1]);
    b1 = std::move(b[0]);
    b2 = std::move(b[1]);
  }

  void registerAll() {
    for (auto* device : {a1.get(), a2.get(), b1.get(), b2.get()}) registerDevice(*device);
  }

  MessageWirePayload send(E2eeDevice& from, const QString& peerUserId, const QString& messageId,
                          const QString& text) {
    return runTask(from.crypto->encryptForWire(chat, false, messageId, peerUserId, text));
  }

  // Reads a message as `reader` would: the peer of the chat is the other user.
  QString read(E2eeDevice& reader, const QString& senderUserId, const QString& messageId,
               const QString& stored) {
    const QString peer = senderUserId == reader.userId ? otherUser(reader) : senderUserId;
    return runTask(reader.crypto->decryptMessage(chat, messageId, stored, peer, senderUserId));
  }

  QString readError(E2eeDevice& reader, const QString& senderUserId, const QString& messageId,
                    const QString& stored) {
    try {
      read(reader, senderUserId, messageId, stored);
    } catch (const StateError& error) {
      return error.message();
    }
    return QStringLiteral("(no error)");
  }

  QString sendError(E2eeDevice& from, const QString& peerUserId) {
    try {
      send(from, peerUserId, "m-fail", "x");
    } catch (const E2eeEncryptionException& error) {
      return error.reason();
    }
    return QStringLiteral("(no error)");
  }

  QString otherUser(const E2eeDevice& device) const {
    return device.userId == a1->userId ? b1->userId : a1->userId;
  }

  std::unique_ptr<E2eeDevice> a1, a2, b1, b2;
};

TEST_F(DirectMessagesTest, FansOutToEveryDeviceAndRepliesFlowBack) {
  registerAll();
  const auto payload = send(*a1, b1->userId, "m1", QString::fromUtf8("Привет, B"));
  EXPECT_EQ(payload.algorithm, "signal-ratchet-v1");
  EXPECT_EQ(payload.keyId, b1->userId + "_" + b1->deviceId);
  EXPECT_EQ(payload.iv, "MQ==");
  const auto json = parseJsonText(payload.ciphertext);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->begin().key(), "md");
  EXPECT_EQ((*json)["md"], 1);
  const auto boxes = MultiDeviceCipherPayload::parseBoxes(payload.ciphertext);
  ASSERT_TRUE(boxes);
  QStringList keys;
  for (const auto& [key, box] : *boxes) keys << key;
  EXPECT_EQ(keys, QStringList({b1->deviceId, b2->deviceId, "self:" + a2->deviceId}));
  // The local copy is this device's alone.
  EXPECT_EQ(runTask(a1->crypto->decryptLocalStoredCopy(chat, "m1", payload.localStoredCiphertext)),
            QString::fromUtf8("Привет, B"));

  const QString stored = storedForm(payload);
  EXPECT_EQ(read(*b1, a1->userId, "m1", stored), QString::fromUtf8("Привет, B"));
  EXPECT_EQ(read(*b2, a1->userId, "m1", stored), QString::fromUtf8("Привет, B"));
  EXPECT_EQ(read(*a2, a1->userId, "m1", stored), QString::fromUtf8("Привет, B"));
  // Read again (a second sync): the remembered key opens it once more.
  EXPECT_EQ(read(*b1, a1->userId, "m1", stored), QString::fromUtf8("Привет, B"));

  // B1 answers: A1 and A2 get boxes, and so does B's other device.
  const auto reply = send(*b1, a1->userId, "m2", "hello A");
  EXPECT_EQ(reply.keyId, a1->userId + "_" + a1->deviceId);
  const QString replyStored = storedForm(reply);
  EXPECT_EQ(read(*a1, b1->userId, "m2", replyStored), "hello A");
  EXPECT_EQ(read(*a2, b1->userId, "m2", replyStored), "hello A");
  EXPECT_EQ(read(*b2, b1->userId, "m2", replyStored), "hello A");

  // And the conversation goes on over the established sessions.
  const auto next = send(*a1, b1->userId, "m3", "again");
  EXPECT_EQ(next.iv, "Mg==");
  const auto nextBox =
      E2eeCipherBox::decode(MultiDeviceCipherPayload::parseBoxes(next.ciphertext)->front().second);
  ASSERT_TRUE(nextBox);
  EXPECT_FALSE(nextBox->ek);  // no new agreement
  EXPECT_EQ(read(*b1, a1->userId, "m3", storedForm(next)), "again");
  EXPECT_EQ(read(*a2, a1->userId, "m3", storedForm(next)), "again");
}

TEST_F(DirectMessagesTest, PostedMessagesOpenFromTheServersCopy) {
  registerAll();
  // People are reached by phone; a user id opens only a bot.
  const QString chatId = textForm(runTask(a1->api->createDirectChat(QStringLiteral("+79990000002"))), "id");
  ASSERT_FALSE(chatId.isEmpty());
  const QString messageId = QStringLiteral("5b0e7a52-3f6e-4d6c-9a51-0c8f3f1d2e11");
  const auto payload =
      runTask(a1->crypto->encryptForWire(chatId, false, messageId, b1->userId, "через сервер"));
  runTask(a1->api->sendMessage(chatId, payload.ciphertext, payload.algorithm, payload.keyId, payload.iv,
                               messageId));

  // Every other device reads the message as the server serves it.
  for (E2eeDevice* reader : {b1.get(), b2.get(), a2.get()}) {
    const auto messages = runTask(reader->api->getMessages(chatId));
    const auto it = std::find_if(messages.begin(), messages.end(),
                                 [&](const Json& m) { return textForm(m, "id") == messageId; });
    ASSERT_NE(it, messages.end());
    EXPECT_EQ(textForm(*it, "keyId"), b1->userId + "_" + b1->deviceId);
    EXPECT_EQ(textForm(*it, "iv"), "MQ==");
    const QString stored = E2eeMessageCrypto::packRemoteCiphertext(*it);
    const QString sender = textForm(*it, "senderUserId");
    const QString peer = reader->userId == a1->userId ? b1->userId : a1->userId;
    EXPECT_EQ(runTask(reader->crypto->decryptMessage(chatId, messageId, stored, peer, sender)),
              QString::fromUtf8("через сервер"));
  }
  // Normalising turns B2's copy into a local one it opens with its chat key.
  const auto messages = runTask(b2->api->getMessages(chatId));
  const QString local = runTask(b2->crypto->normalizeInboundStoredCiphertext(
      chatId, messageId, a1->userId, E2eeMessageCrypto::packRemoteCiphertext(messages.back())));
  EXPECT_TRUE(ChatCryptoService::looksLikeLocalPayload(local));
  EXPECT_EQ(runTask(b2->crypto->decryptLocalStoredCopy(chatId, messageId, local)),
            QString::fromUtf8("через сервер"));
}

TEST_F(DirectMessagesTest, OneReachableDeviceGetsABareBox) {
  registerDevice(*a1);
  registerDevice(*b1);  // B2 and A2 never uploaded keys
  const auto payload = send(*a1, b1->userId, "m1", "solo");
  EXPECT_FALSE(MultiDeviceCipherPayload::parseBoxes(payload.ciphertext));
  const auto box = E2eeCipherBox::decode(payload.ciphertext);
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->ek && box->ik && box->isk && box->sig);
  EXPECT_EQ(box->mc, 1);
  EXPECT_EQ(payload.keyId, b1->userId + "_" + b1->deviceId);
  EXPECT_EQ(payload.iv, "MQ==");
  EXPECT_EQ(read(*b1, a1->userId, "m1", storedForm(payload)), "solo");
}

TEST_F(DirectMessagesTest, SendingFailuresCarryTheirReasons) {
  registerDevice(*a1);
  registerDevice(*a2);
  // No device of B has keys: the copy for A2 alone does not make a message.
  EXPECT_EQ(sendError(*a1, b1->userId), "prekey_bundle_not_found");
}

TEST_F(DirectMessagesTest, ABundleSignedOverItsTextStopsTheMessage) {
  registerDevice(*a1);
  // B1's upload carries a signed pre-key signed over its base64 text.
  auto upload = PreKeyBundles::buildUploadBundle(*b1->identity, b1->deviceId, b1->userId);
  const auto signer = b1->identity->identitySignKeyPair(b1->deviceId, b1->userId);
  upload.signedPreKey.signature = b64Encode(signer.sign(utf8Bytes(upload.signedPreKey.publicKey)));
  runTask(b1->api->uploadPreKeyBundle(upload));
  EXPECT_EQ(sendError(*a1, b1->userId), "encrypt_failed:Bad state: invalid_signed_pre_key");
}

TEST_F(DirectMessagesTest, SignaturesAreCheckedAgainstTrustedOrPublishedKeys) {
  registerDevice(*a1);
  registerDevice(*b1);
  const auto payload = send(*b1, a1->userId, "m1", "signed");
  auto box = E2eeCipherBox::decode(payload.ciphertext).value();

  auto unsignedBox = box;
  unsignedBox.sig.reset();
  MessageWirePayload stripped = payload;
  stripped.ciphertext = unsignedBox.encode();
  EXPECT_EQ(readError(*a1, b1->userId, "m1", storedForm(stripped)), "missing_sender_signature");

  // While the server publishes no identity for B1, its key is unknown...
  failPath("GET", "/v1/crypto/identity/" + b1->userId + "/" + b1->deviceId, 404, "identity_not_found");
  EXPECT_EQ(readError(*a1, b1->userId, "m1", storedForm(payload)), "sender_sign_key_unknown");
  // ...and once it does, the same message opens.
  clearFaults();
  EXPECT_EQ(read(*a1, b1->userId, "m1", storedForm(payload)), "signed");
}

TEST_F(DirectMessagesTest, AForgedCopyFromAnOwnDeviceIsRefused) {
  registerAll();
  // The server makes a first message "from A2" to A1 with keys of its own.
  const auto bundle = runTask(b1->api->fetchPreKeyBundle(a1->userId, a1->deviceId)).value();
  X3dhBundleKeys keys;
  keys.identityKeyPublic = bundle.identityKeyPublic;
  keys.signedPreKeyId = bundle.signedPreKey.keyId;
  keys.signedPreKeyPublic = bundle.signedPreKey.publicKey;
  E2eeSessionState empty;
  empty.sessionId = a1->userId + "_" + a1->deviceId;
  empty.peerUserId = a1->userId;
  empty.peerDeviceId = a1->deviceId;
  const QString aad = CryptoAad::forDirect(chat, a1->userId, a2->deviceId, "mf");
  const auto forgedSigner = Ed25519KeyPair::generate();
  const auto sealed = E2eeSessionCrypto().encryptAsInitiator(
      aad, keys, X25519KeyPair::generate(), utf8Bytes(QStringLiteral("forged")), a2->deviceId, empty);
  const auto signedBox = MessageSignature().attachToBox(aad, sealed.box, b64Encode(forgedSigner.publicKey()),
                                                        true, forgedSigner);
  auto unsignedBox = sealed.box;

  auto stored = [&](const E2eeCipherBox& box) {
    return StoredCryptoPayload{"signal-ratchet-v1", b1->userId + "_" + b1->deviceId, "MQ==",
                               MultiDeviceCipherPayload::encode({{"self:" + a1->deviceId, box.encode()}})}
        .encode();
  };
  EXPECT_EQ(readError(*a1, a1->userId, "mf", stored(signedBox)), "sender_sign_key_unknown");
  EXPECT_EQ(readError(*a1, a1->userId, "mf", stored(unsignedBox)), "missing_sender_signature");
}

TEST_F(DirectMessagesTest, APeerReinstallRestartsTheSession) {
  registerDevice(*a1);
  registerDevice(*b1);
  EXPECT_EQ(read(*b1, a1->userId, "m1", storedForm(send(*a1, b1->userId, "m1", "before"))), "before");
  EXPECT_EQ(read(*a1, b1->userId, "m2", storedForm(send(*b1, a1->userId, "m2", "reply"))), "reply");

  // B1 loses everything and comes back with a new identity.
  b1->reinstall();
  EXPECT_TRUE(runTask(b1->registration->ensureRegistered(b1->deviceId, b1->userId)));
  clock.advance(301s);  // A1's cached view of B1 runs out

  const auto restart = send(*b1, a1->userId, "m3", "new me");
  const auto box = E2eeCipherBox::decode(restart.ciphertext).value();
  EXPECT_EQ(box.mc, 1);
  EXPECT_TRUE(box.ek && box.ik);
  EXPECT_EQ(read(*a1, b1->userId, "m3", storedForm(restart)), "new me");
  const auto session = a1->crypto->sessionStore().load(b1->deviceId, b1->userId, a1->userId).value();
  EXPECT_EQ(session.sendCounter, 0);

  // The conversation goes on over the new session, both ways.
  EXPECT_EQ(read(*b1, a1->userId, "m4", storedForm(send(*a1, b1->userId, "m4", "welcome back"))),
            "welcome back");
  EXPECT_EQ(read(*a1, b1->userId, "m5", storedForm(send(*b1, a1->userId, "m5", "thanks"))), "thanks");
}

TEST_F(DirectMessagesTest, AHugeStoredReceiveCounterCostsNoChainWalkOnARestart) {
  registerDevice(*a1);
  registerDevice(*b1);
  EXPECT_EQ(read(*b1, a1->userId, "m1", storedForm(send(*a1, b1->userId, "m1", "before"))), "before");
  EXPECT_EQ(read(*a1, b1->userId, "m2", storedForm(send(*b1, a1->userId, "m2", "reply"))), "reply");
  // A session as an agreement box at counter 2^62 once left it.
  auto& sessions = a1->crypto->sessionStore();
  const auto stored = sessions.load(b1->deviceId, b1->userId, a1->userId).value();
  sessions.save(stored.copyWith({.receiveCounter = qint64(1) << 62}), a1->userId);

  b1->reinstall();
  EXPECT_TRUE(runTask(b1->registration->ensureRegistered(b1->deviceId, b1->userId)));
  clock.advance(301s);
  // The restart cannot walk 2^62 steps to compare chains: the peer's new
  // session is taken at once.
  EXPECT_EQ(read(*a1, b1->userId, "m3", storedForm(send(*b1, a1->userId, "m3", "new me"))), "new me");
  EXPECT_EQ(sessions.load(b1->deviceId, b1->userId, a1->userId)->receiveCounter, 1);
}

TEST_F(DirectMessagesTest, ANewIdentityOnTheServerStartsAFreshSession) {
  registerDevice(*a1);
  registerDevice(*b1);
  EXPECT_EQ(read(*b1, a1->userId, "m1", storedForm(send(*a1, b1->userId, "m1", "one"))), "one");
  b1->reinstall();
  registerDevice(*b1);
  clock.advance(301s);
  // A1 sees the published key change and opens a new session from a bundle.
  const auto payload = send(*a1, b1->userId, "m2", "two");
  const auto box = E2eeCipherBox::decode(payload.ciphertext).value();
  EXPECT_TRUE(box.ek && box.isk);
  EXPECT_EQ(payload.iv, "MQ==");
  EXPECT_EQ(read(*b1, a1->userId, "m2", storedForm(payload)), "two");
}

TEST_F(DirectMessagesTest, ALocalCopyMovesNoCounter) {
  registerDevice(*a1);
  registerDevice(*b1);
  EXPECT_EQ(read(*b1, a1->userId, "m1", storedForm(send(*a1, b1->userId, "m1", "sent"))), "sent");
  const auto before = a1->crypto->sessionStore().load(b1->deviceId, b1->userId, a1->userId).value();
  const QString copy = runTask(a1->crypto->encryptMessage(chat, false, "m-local", b1->userId, "kept here"));
  EXPECT_EQ(runTask(a1->crypto->decryptLocalStoredCopy(chat, "m-local", copy)), "kept here");
  EXPECT_EQ(a1->crypto->sessionStore().load(b1->deviceId, b1->userId, a1->userId).value(), before);
  // B1's reply is sealed where A1's chain still stands.
  EXPECT_EQ(read(*a1, b1->userId, "m2", storedForm(send(*b1, a1->userId, "m2", "got it"))), "got it");
}

// Both ends of the chat write before either has read the other: the crossed
// messages and every later one open on every device, both ways.
struct CrossedSendCase {
  const char* name;
  int devicesPerUser;
  bool establishedFirst;           // the session has carried a message each way before
  bool crossEveryRound;            // the later rounds cross as well, else they alternate
  bool everyDeviceWrites = false;  // each user's second device writes at once too
};

void PrintTo(const CrossedSendCase& param, std::ostream* out) { *out << param.name; }

class CrossedSendsTest : public E2eeServerFixture, public ::testing::WithParamInterface<CrossedSendCase> {
 protected:
  struct Posted {
    E2eeDevice* from;
    QString messageId;
    QString stored;
    QString text;
  };

  void SetUp() override {
    E2eeServerFixture::SetUp();
    const int count = GetParam().devicesPerUser;
    a = seedUser("+79990000001", count);
    b = seedUser("+79990000002", count);
    for (auto* side : {&a, &b}) {
      for (auto& device : *side) {
        registerDevice(*device);
        devices.push_back(device.get());
      }
    }
  }

  Posted post(E2eeDevice& from, const QString& text) {
    const QString peer = from.userId == a[0]->userId ? b[0]->userId : a[0]->userId;
    const QString messageId = QStringLiteral("m%1").arg(++sent);
    const auto payload = runTask(from.crypto->encryptForWire(chat, false, messageId, peer, text));
    return {&from, messageId, storedForm(payload), text};
  }

  // Every device but the sender reads the messages in the order they were
  // posted, as a sync would hand them over.
  void deliver(const std::vector<Posted>& messages) {
    for (E2eeDevice* reader : devices) {
      for (const Posted& message : messages) {
        if (message.from == reader) continue;
        const QString sender = message.from->userId;
        const QString peer =
            sender == reader->userId ? (sender == a[0]->userId ? b[0]->userId : a[0]->userId) : sender;
        QString opened;
        try {
          opened =
              runTask(reader->crypto->decryptMessage(chat, message.messageId, message.stored, peer, sender));
        } catch (const StateError& error) {
          opened = QStringLiteral("(failed: ") + error.message() + u')';
        }
        EXPECT_EQ(opened, message.text) << "read on " << reader->deviceId.toStdString();
      }
    }
  }

  std::vector<std::unique_ptr<E2eeDevice>> a, b;
  std::vector<E2eeDevice*> devices;
  int sent = 0;
};

TEST_P(CrossedSendsTest, EveryMessageOpensOnEveryDevice) {
  E2eeDevice& alice = *a[0];
  E2eeDevice& bob = *b[0];
  if (GetParam().establishedFirst) {
    deliver({post(alice, "hello")});
    deliver({post(bob, "hi")});
  }
  std::vector<E2eeDevice*> writers{&alice, &bob};
  if (GetParam().everyDeviceWrites) writers = devices;
  auto atOnce = [&](const QString& label) {
    std::vector<Posted> messages;
    for (E2eeDevice* writer : writers) messages.push_back(post(*writer, label + " from " + writer->deviceId));
    deliver(messages);
    return messages;
  };
  // Written at once: nobody has the others' messages yet.
  const auto crossed = atOnce("crossed");
  for (int round = 0; round < 10; ++round) {
    const QString label = QStringLiteral("round %1").arg(round);
    if (GetParam().crossEveryRound) {
      atOnce(label);
    } else {
      for (E2eeDevice* writer : writers) deliver({post(*writer, label + " from " + writer->deviceId)});
    }
  }
  // A second sync hands the crossed messages over again: they still open,
  // and the sessions in force stay.
  deliver(crossed);
  atOnce("after the second sync");
}

const CrossedSendCase crossedSendCases[] = {
    {"FirstMessages", 1, false, false},
    {"EstablishedSession", 1, true, false},
    {"FirstMessagesCrossingEveryRound", 1, false, true},
    {"EstablishedSessionCrossingEveryRound", 1, true, true},
    {"TwoDevicesEach", 2, false, false},
    {"TwoDevicesEachEstablished", 2, true, false},
    {"TwoDevicesEachCrossingEveryRound", 2, true, true},
    {"EveryDeviceAtOnce", 2, false, false, true},
    {"EveryDeviceAtOnceEveryRound", 2, true, true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, CrossedSendsTest, ::testing::ValuesIn(crossedSendCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lumex::test
