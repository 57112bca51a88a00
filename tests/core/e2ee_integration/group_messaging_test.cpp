// Group messages between real client stacks (identity, pre-keys, sessions,
// sender keys, the API client) against the loopback server: three users,
// one of them on two devices.

#include <gtest/gtest.h>

#include <QUuid>
#include <map>
#include <memory>
#include <vector>

#include "core/api/korvo_api.h"
#include "core/crypto/crypto_algorithms.h"
#include "core/crypto/e2ee_cipher_box.h"
#include "core/crypto/multi_device_cipher_payload.h"
#include "core/crypto/sender_key_cipher_box.h"
#include "core/crypto/sender_key_distribution_payload.h"
#include "core/crypto/sender_key_id.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/e2ee/sender_key_group_path.h"
#include "core/errors/state_error.h"
#include "e2ee_devices.h"
#include "platform/secure_storage.h"
#include "support/run_task.h"

namespace lumex {
namespace {

using test::runTask;

// A member device: the facade of a real installation with the sender-key
// path plugged in, and what it made of each message it fetched.
struct ClientDevice {
  // Ownership of the path passes to the facade, so the raw pointer is taken before the move and
  // stays valid only while that facade keeps the path. The other raw pointers also borrow from the
  // device and would dangle after a reinstall.
  explicit ClientDevice(std::unique_ptr<test::E2eeDevice> installed) : device(std::move(installed)) {
    auto path =
        std::make_unique<SenderKeyGroupPath>(*device->crypto, std::make_shared<ReceivedSenderKeyMemory>());
    group = path.get();
    device->crypto->setGroupPath(std::move(path));
    userId = device->userId;
    deviceId = device->deviceId;
    crypto = device->crypto.get();
    api = device->api.get();
    storage = device->storage.get();
  }
  std::unique_ptr<test::E2eeDevice> device;
  SenderKeyGroupPath* group = nullptr;
  E2eeMessageCrypto* crypto = nullptr;
  KorvoApi* api = nullptr;
  InMemorySecureStorage* storage = nullptr;
  QString userId;
  QString deviceId;
  // Holds key distributions only, whether handled or ignored; every other message lands in the map
  // below. A message id found in either map counts as seen.
  std::map<QString, RemoteMessageIngestResult> ingested;
  std::map<QString, QString> read;  // message id -> plaintext or receive code
};

// What the sender posted, kept so that a test can check the wire fields and look up the message by
// id on the receiving side.
struct SentMessage {
  QString id;
  MessageWirePayload payload;
};

// Alice and Carol have one device each and Bob has two, so a group of all three gives Alice three
// devices to serve. Clients and server are built anew for each test, so chain ids start over.
class GroupMessagingTest : public test::E2eeServerFixture {
 protected:
  void SetUp() override {
    E2eeServerFixture::SetUp();
    alice = member("+79990000001", 1).at(0);
    auto bobs = member("+79990000002", 2);
    bob1 = bobs.at(0);
    bob2 = bobs.at(1);
    carol = member("+79990000003", 1).at(0);
  }

  // With registerKeys false the devices are signed in but the server holds no bundle for them, so
  // a sender cannot yet give them a key.
  std::vector<std::shared_ptr<ClientDevice>> member(const QString& phone, int devices,
                                                    bool registerKeys = true) {
    std::vector<std::shared_ptr<ClientDevice>> result;
    for (auto& installed : seedUser(phone, devices)) {
      if (registerKeys) registerDevice(*installed);
      result.push_back(std::make_shared<ClientDevice>(std::move(installed)));
    }
    return result;
  }

  // The owner is the account behind the calling device; phones lists only the other members.
  QString createGroup(ClientDevice& owner, const QStringList& phones) {
    const Json chat = runTask(owner.api->createGroupChat(QStringLiteral("Группа"), phones, std::nullopt));
    return textForm(chat, "id");
  }

  // Encrypts and posts one message the way the chats repository does.
  SentMessage send(ClientDevice& from, const QString& chatId, const QString& text) {
    // The id is chosen before encryption because the same one goes into encryptForWire and into
    // the posted message, and receivers later decrypt under it. Key distributions are not posted
    // here: encryptForWire has sent any that are due by the time it returns, so they reach the
    // server ahead of the message that needs them.
    SentMessage sent{QUuid::createUuid().toString(QUuid::WithoutBraces), {}};
    sent.payload = runTask(from.crypto->encryptForWire(chatId, true, sent.id, std::nullopt, text));
    runTask(from.api->sendMessage(chatId, sent.payload.ciphertext, sent.payload.algorithm, sent.payload.keyId,
                                  sent.payload.iv, sent.id));
    return sent;
  }

  // Fetches the chat and handles every message not seen before, in order.
  void fetch(ClientDevice& device, const QString& chatId) {
    // The server's default page (50) holds every message these cases send.
    for (const Json& message : runTask(device.api->getMessages(chatId))) {
      const QString id = textForm(message, "id");
      // The first outcome stands, even when it is a receive code: a message that failed once is
      // not tried again by a later fetch.
      if (device.ingested.contains(id) || device.read.contains(id)) continue;
      const auto result = runTask(device.crypto->ingestRemoteMessage(chatId, message));
      // A distribution ends here even if it was ignored, since it has no text to show. Handling
      // messages in list order matters, because the key must be taken in before the message
      // encrypted with it is decrypted.
      if (result.isKeyDistribution()) {
        device.ingested[id] = result;
        continue;
      }
      const QString sender = textForm(message, "senderUserId");
      try {
        device.read[id] = runTask(device.crypto->decryptMessage(
            chatId, id, E2eeMessageCrypto::packRemoteCiphertext(message), sender, sender));
      } catch (const StateError& error) {
        // The error's message is the receive code, such as "sender_key_unknown", and tests compare
        // it like a plaintext. Other exception types are not caught.
        device.read[id] = error.message();
      }
    }
  }

  // The key distribution messages the server holds for a chat, in order.
  std::vector<Json> distributions(const QString& chatId) const {
    // Reads the server's own store, so it sees the distributions for all devices, whereas a
    // client's fetch returns only those meant for that device.
    std::vector<Json> found;
    for (const Json& message : server->storedMessages(chatId)) {
      if (textForm(message, "messageType") == "key_distribution") found.push_back(message);
    }
    return found;
  }

  std::optional<ReceivedSenderKeyRecord> receivedRecord(ClientDevice& device, const QString& chatId,
                                                        const ClientDevice& sender, qint64 distributionId) {
    // A new store with empty memory over the device's secure storage shows what was really
    // persisted, not what the running client has cached. The result is empty if no such record was
    // saved.
    SenderKeyStore fresh(*device.storage, std::make_shared<ReceivedSenderKeyMemory>());
    return runTask(fresh.loadReceived(chatId, distributionId, sender.deviceId, sender.userId, device.userId));
  }

  std::shared_ptr<ClientDevice> alice, bob1, bob2, carol;
};

// Follows one chain from its first message to its second: three distributions go out, one for each
// of Bob's two devices and one for Carol's, and the second message adds none.
TEST_F(GroupMessagingTest, FirstMessageGivesEveryMemberDeviceTheKeyThenEveryoneReads) {
  const QString chatId = createGroup(*alice, {"+79990000002", "+79990000003"});
  const SentMessage first = send(*alice, chatId, "Всем привет");

  const auto given = distributions(chatId);
  ASSERT_EQ(given.size(), 3u);
  QStringList targets, ids;
  for (const Json& message : given) {
    EXPECT_EQ(textForm(message, "algorithm"), CryptoAlgorithms::signalRatchetV1);
    const QString ciphertext = textForm(message, "ciphertext");
    EXPECT_FALSE(MultiDeviceCipherPayload::parseBoxes(ciphertext));  // one bare box each
    EXPECT_TRUE(E2eeCipherBox::decode(ciphertext));
    targets << textForm(message, "keyId");
    ids << textForm(message, "id");
  }
  // Both lists are sorted because the order in which devices are served is not part of the check.
  targets.sort();
  QStringList expected{bob1->userId + "_" + bob1->deviceId, bob2->userId + "_" + bob2->deviceId,
                       carol->userId + "_" + carol->deviceId};
  expected.sort();
  EXPECT_EQ(targets, expected);
  EXPECT_EQ(QSet<QString>(ids.begin(), ids.end()).size(), 3);

  EXPECT_EQ(first.payload.algorithm, CryptoAlgorithms::senderKeysV1);
  // The last argument is the chain's distribution id: 1 for the first chain, 2 after a rotation,
  // as the tests below expect.
  EXPECT_EQ(first.payload.keyId, SenderKeyId::format(chatId, alice->userId, alice->deviceId, 1));
  EXPECT_EQ(first.payload.iv, "MA==");
  const auto box = SenderKeyCipherBox::decode(first.payload.ciphertext);
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->hasSenderSignature());
  // The first message of a chain carries spk; the second one, checked further down, leaves it out.
  EXPECT_TRUE(box->spk);
  EXPECT_EQ(box->sd, alice->deviceId);

  for (ClientDevice* member : {bob1.get(), bob2.get(), carol.get()}) {
    fetch(*member, chatId);
    EXPECT_EQ(member->ingested.size(), 1u);  // the server shows each device only its own
    for (const auto& [id, result] : member->ingested) EXPECT_TRUE(result.handled) << id.toStdString();
    EXPECT_EQ(member->read[first.id], "Всем привет");
  }

  const SentMessage second = send(*alice, chatId, "Второе");
  EXPECT_EQ(distributions(chatId).size(), 3u);  // nothing new to give out
  EXPECT_EQ(second.payload.iv, "MQ==");
  EXPECT_FALSE(SenderKeyCipherBox::decode(second.payload.ciphertext)->spk);
  for (ClientDevice* member : {bob1.get(), bob2.get(), carol.get()}) {
    fetch(*member, chatId);
    EXPECT_EQ(member->read[second.id], "Второе");
  }
  // Stored messages read again.
  EXPECT_EQ(
      runTask(carol->crypto->decryptMessage(chatId, first.id,
                                            E2eeMessageCrypto::packRemoteCiphertext(
                                                Json{{"algorithm", "sender-keys-v1"},
                                                     {"keyId", first.payload.keyId.toStdString()},
                                                     {"iv", first.payload.iv.toStdString()},
                                                     {"ciphertext", first.payload.ciphertext.toStdString()}}),
                                            alice->userId, alice->userId)),
      "Всем привет");
}

// Two distributions serve Bob's devices before Carol joins. Her arrival starts chain 2, which goes
// to all three devices, so the total is 2 + 3 = 5.
TEST_F(GroupMessagingTest, AJoiningMemberRotatesTheChain) {
  const QString chatId = createGroup(*alice, {"+79990000002"});
  const SentMessage before = send(*alice, chatId, "до");
  ASSERT_EQ(distributions(chatId).size(), 2u);

  runTask(alice->api->addGroupMember(chatId, "+79990000003"));
  const SentMessage after = send(*alice, chatId, "после");
  const auto given = distributions(chatId);
  ASSERT_EQ(given.size(), 5u);  // the new chain to all three devices
  EXPECT_EQ(after.payload.keyId, SenderKeyId::format(chatId, alice->userId, alice->deviceId, 2));
  // The same iv as on the very first message shows that the new chain counts from its start again.
  EXPECT_EQ(after.payload.iv, "MA==");
  EXPECT_TRUE(SenderKeyCipherBox::decode(after.payload.ciphertext)->spk);

  fetch(*carol, chatId);
  EXPECT_EQ(carol->read[after.id], "после");
  // She was given chain 2 only, so the message from chain 1 stays unreadable to her.
  EXPECT_EQ(carol->read[before.id], "sender_key_unknown");  // sent before she joined
  // This is Bob's first fetch on this device, so both chains and both messages arrive together;
  // taking in chain 2 must not displace chain 1.
  fetch(*bob2, chatId);
  EXPECT_EQ(bob2->read[before.id], "до");
  EXPECT_EQ(bob2->read[after.id], "после");
}

// A member device with no bundle must not block the send: the others get the key, and the missing
// device is served once it has registered.
TEST_F(GroupMessagingTest, ADeviceWithoutABundleIsServedWithTheNextMessage) {
  auto dora = member("+79990000004", 1, /*registerKeys=*/false).at(0);
  const QString chatId = createGroup(*alice, {"+79990000002", "+79990000004"});
  const SentMessage first = send(*alice, chatId, "раз");
  EXPECT_EQ(distributions(chatId).size(), 2u);  // both of Bob's devices, not Dora's
  fetch(*dora, chatId);
  EXPECT_EQ(dora->read[first.id], "sender_key_unknown");

  registerDevice(*dora->device);
  // Registering alone delivers nothing; it is this next send that notices the device and gives it
  // a key.
  const SentMessage second = send(*alice, chatId, "два");
  fetch(*dora, chatId);
  EXPECT_EQ(dora->read[second.id], "два");
  fetch(*bob1, chatId);
  EXPECT_EQ(bob1->read[first.id], "раз");
  EXPECT_EQ(bob1->read[second.id], "два");
}

TEST_F(GroupMessagingTest, ReplayedAndForgedDistributionsChangeNothing) {
  const QString chatId = createGroup(*alice, {"+79990000002", "+79990000003"});
  const SentMessage first = send(*alice, chatId, "раз");
  fetch(*bob1, chatId);
  ASSERT_EQ(bob1->read[first.id], "раз");
  // Reading one message has moved the stored chain to iteration 1. This is the state that neither
  // the replay nor the forgeries may alter.
  const auto held = receivedRecord(*bob1, chatId, *alice, 1);
  ASSERT_TRUE(held);
  ASSERT_EQ(held->iteration, 1);

  // The same distribution again: still consumed, the chain in use untouched.
  for (const Json& message : runTask(bob1->api->getMessages(chatId))) {
    if (textForm(message, "messageType") != "key_distribution") continue;
    // Goes straight to the group path, because fetch would skip an id it has already seen.
    EXPECT_TRUE(runTask(bob1->group->ingestRemoteMessage(chatId, message)).handled);
  }
  // Compares the whole record; a chain reset by the replay would no longer stand at iteration 1.
  EXPECT_EQ(receivedRecord(*bob1, chatId, *alice, 1), held);

  // Carol hands Bob chains under Alice's name, for another chat, and under
  // another device's name: none is consumed and nothing is stored.
  auto signer = std::make_shared<LocalSigningIdentity>(
      carol->crypto->loadLocalSigningIdentity(carol->deviceId, carol->userId));
  // Carol signs with her real identity and uses a real chain key, so only the claims inside each
  // payload are false. The ids 7, 8 and 9 differ from Alice's 1, so a record found under one of
  // them could only come from these messages.
  const std::vector<SenderKeyDistributionPayload> forged = {
      {chatId, alice->userId, alice->deviceId, 7, held->chainKeyB64, 0},
      {"другой", carol->userId, carol->deviceId, 8, held->chainKeyB64, 0},
      {chatId, carol->userId, "чужое-устройство", 9, held->chainKeyB64, 0},
  };
  for (const auto& payload : forged) {
    const QString messageId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const auto sent =
        runTask(carol->crypto->encryptToDevice(chatId, messageId, bob1->userId, bob1->deviceId, carol->userId,
                                               carol->deviceId, payload.encode(), signer));
    ASSERT_TRUE(sent);
    // The message type is what sends these to ingestion on Bob's side; without it they would be
    // treated as ordinary messages.
    runTask(carol->api->sendMessage(chatId, sent->boxJson, CryptoAlgorithms::signalRatchetV1, sent->sessionId,
                                    sent->iv, messageId, "key_distribution"));
  }
  const auto seenBefore = bob1->ingested.size();
  fetch(*bob1, chatId);
  ASSERT_EQ(bob1->ingested.size(), seenBefore + 3);
  int ignored = 0;
  // Bob now has four results: Alice's genuine distribution and the three forgeries. Exactly three
  // may be ignored.
  for (const auto& [id, result] : bob1->ingested) ignored += result.ignored ? 1 : 0;
  EXPECT_EQ(ignored, 3);
  EXPECT_FALSE(receivedRecord(*bob1, chatId, *alice, 7));
  EXPECT_FALSE(receivedRecord(*bob1, "другой", *carol, 8));
  // The helper takes the device id from a ClientDevice, and no such object exists for the made-up
  // device, so this lookup is written out.
  SenderKeyStore fresh(*bob1->storage, std::make_shared<ReceivedSenderKeyMemory>());
  EXPECT_FALSE(runTask(fresh.loadReceived(chatId, 9, "чужое-устройство", carol->userId, bob1->userId)));

  // An ordinary message never goes through ingestion.
  EXPECT_FALSE(
      runTask(bob1->group->ingestRemoteMessage(chatId, Json{{"messageType", "text"}})).isKeyDistribution());
  // A message with no type at all counts as ordinary too.
  EXPECT_FALSE(runTask(bob1->group->ingestRemoteMessage(chatId, Json::object())).isKeyDistribution());
}

// Losing the sender's stored chains must cost the group nothing: Alice starts a new chain, and
// messages from the old one stay readable.
TEST_F(GroupMessagingTest, AfterTheSendersKeysAreWipedTheGroupReadsItsNextMessage) {
  const QString chatId = createGroup(*alice, {"+79990000002", "+79990000003"});
  const SentMessage first = send(*alice, chatId, "раз");
  fetch(*bob1, chatId);
  fetch(*carol, chatId);

  // A count above zero proves that there were keys to wipe; otherwise the rest of the test would
  // show nothing.
  EXPECT_GT(runTask(alice->group->store().clearAllForUser(alice->userId)), 0);
  const SentMessage second = send(*alice, chatId, "два");
  // The new chain gets id 2 although the local keys are gone. Receivers still hold the old chain
  // under id 1, so using that id again would make it name two different chains.
  EXPECT_EQ(second.payload.keyId, SenderKeyId::format(chatId, alice->userId, alice->deviceId, 2));
  for (ClientDevice* member : {bob1.get(), bob2.get(), carol.get()}) {
    fetch(*member, chatId);
    EXPECT_EQ(member->read[second.id], "два");
    // For bob1 and carol this was read before the wipe. bob2 fetches here for the first time and
    // reads it from the distribution still held by the server.
    EXPECT_EQ(member->read[first.id], "раз");
  }
}

}  // namespace
}  // namespace lumex
