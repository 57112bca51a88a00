// Device compromise recovery and the wipe of local chat data and keys.

#include <gtest/gtest.h>

#include <QDir>
#include <QSignalSpy>
#include <QUuid>

#include "app/device_compromise_recovery_service.h"
#include "app_services_fixture.h"
#include "core/api/korvo_api.h"
#include "core/crypto/device_identity_service.h"
#include "core/e2ee/contact_verification_service.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/e2ee/sender_key_group_path.h"
#include "core/errors/state_error.h"
#include "core/realtime/realtime_client.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/settings/data/account_repository.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

// Runs two complete apps against one server, A with three devices and B with one, to check what
// recovery from a compromised device changes on the server, in A's local data and for a peer.
// Set-up signs both in and registers their keys, since group messages can't be encrypted between
// them otherwise. Tests send as A with sendGroup and read as B with readOnB, which goes through
// B's own crypto state. Recovery signs the other devices out before it wipes anything, and the
// failure tests hold it to that order.
class RecoveryTest : public AppServicesFixture {
 protected:
  void SetUp() override {
    // Must be set before the base set-up, which seeds A's devices. Three leave two others to sign
    // out besides the one in use.
    aDeviceCount = 3;
    AppServicesFixture::SetUp();
    bDevices = seedUser(bPhone, 1);
    // B runs the app too: its own registry on its own computer.
    ASSERT_TRUE(bRoot.isValid());
    bServices =
        std::make_unique<AppServices>(environmentFor(bStorage, bPreferences, bRoot.path()), bNavigator);
    RemoteSessionArgs session;
    session.accessToken = bDevices[0]->token;
    session.deviceId = bDevices[0]->deviceId;
    session.phone = bPhone;
    session.userId = bDevices[0]->userId;
    runTask(bServices->authSessionRepository().saveRemoteSession(session));
    runTask(bServices->activateSessionForStartup());
    // B never runs the heavy start-up tasks, which do this for A, so its keys are registered
    // explicitly.
    runTask(bServices->preKeyRegistrationService().ensureRegistered(session.deviceId, session.userId));
    signIn(*aDevices[0], aPhone);
    runTask(services->activateSessionForStartup());
    services->scheduleHeavyStartupTasksOnce();  // registers A's keys, lists A's devices
    settleHeavyStartup(*services);
  }

  QString sendGroup(const QString& chatId, const QString& text) {
    // The id is made here because encryption and sending both need the same one; returning it lets
    // readOnB find the message.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const MessageWirePayload payload =
        runTask(services->chatCryptoService().encryptForWire(chatId, true, id, std::nullopt, text));
    runTask(services->korvoApi().sendMessage(chatId, payload.ciphertext, payload.algorithm, payload.keyId,
                                             payload.iv, id));
    return id;
  }

  void TearDown() override {
    // B's registry is shut down before the base tear-down, while the server and clock it works
    // with still exist. The check covers a set-up that failed before B was built.
    if (bServices) runTask(bServices->stopRealtime());
    bServices.reset();
    AppServicesFixture::TearDown();
  }

  // B fetches the chat and reads the message with the id.
  QString readOnB(const QString& chatId, const QString& messageId) {
    // Stays empty when the message isn't on the server, so a lost message differs from one that
    // can't be read.
    QString read;
    E2eeMessageCrypto& crypto = bServices->chatCryptoService();
    for (const Json& message : runTask(bServices->korvoApi().getMessages(chatId))) {
      const QString id = textForm(message, "id");
      // Every message is taken in, not just the wanted one: key distributions travel in the same
      // list, and the wanted message can't be decrypted until its sender's key has been ingested.
      if (runTask(crypto.ingestRemoteMessage(chatId, message)).isKeyDistribution()) continue;
      if (id != messageId) continue;
      const QString sender = textForm(message, "senderUserId");
      try {
        read = runTask(crypto.decryptMessage(chatId, id, E2eeMessageCrypto::packRemoteCiphertext(message),
                                             sender, sender));
      } catch (const StateError& error) {
        // The error text becomes the result, so a failed comparison shows why B couldn't read the
        // message.
        read = error.message();
      }
    }
    return read;
  }

  qint64 signedPreKeyId() {
    return services->deviceIdentityService()
        .loadState(aDevices[0]->deviceId, aDevices[0]->userId)
        ->signedPreKeyId;
  }

  // Looks at the names of stored entries, not at their values.
  QStringList keysNaming(const QString& text) {
    QStringList found;
    for (const QString& key : storage.readAll().keys())
      if (key.contains(text)) found << key;
    return found;
  }

  QString bPhone = QStringLiteral("+79990000002");
  std::vector<std::unique_ptr<E2eeDevice>> bDevices;
  QTemporaryDir bRoot;
  InMemorySecureStorage bStorage;
  InMemoryPreferences bPreferences;
  RecordingNavigator bNavigator;
  // Declared after the storage, preferences, folder and navigator it is built with, so it is
  // destroyed before them even if the tear-down didn't reset it.
  std::unique_ptr<AppServices> bServices;
};

TEST_F(RecoveryTest, TwoOtherDevicesAreSignedOutLocalDataGoesAndGroupPeersReadTheNextMessage) {
  const QString userId = aDevices[0]->userId;
  const QString chatId = textForm(
      runTask(services->korvoApi().createGroupChat(QStringLiteral("Группа"), {bPhone}, std::nullopt)), "id");
  LocalChatRecord chat;
  chat.id = chatId;
  chat.title = QStringLiteral("Группа");
  chat.isGroup = true;
  runTask(services->localChatsDatabase().upsertChat(chat));
  // Storing a local copy is what creates the chat's key. The check that follows makes sure the key
  // exists, as its absence after recovery would otherwise prove nothing.
  runTask(services->chatCryptoService().encryptLocalStoredCopy(chatId, "m0", "до"));
  ASSERT_TRUE(storage.read(QStringLiteral("chat_key_v1_") + chatId));
  // B reads a message before recovery, so it holds A's old group key. Only then does reading the
  // later message show that B accepted a new one.
  const QString before = sendGroup(chatId, QStringLiteral("до восстановления"));
  ASSERT_EQ(readOnB(chatId, before), "до восстановления");
  runTask(bServices->startRealtimeIfLoggedIn());
  // B must be connected before recovery begins, or the notice of A's new identity would be sent
  // with nobody listening.
  ASSERT_TRUE(waitUntil([&] { return bServices->realtime() && bServices->realtime()->isConnected(); }));
  QSignalSpy bSynced(bServices.get(), &AppServices::chatSynced);

  const auto snapshot = runTask(services->contactVerificationService().buildForPeer(bDevices[0]->userId));
  ASSERT_TRUE(snapshot && !snapshot->errorText);
  // Marks B as verified so that recovery has exactly one verification to clear.
  runTask(services->contactVerificationService().markVerified(snapshot->peerDeviceId, bDevices[0]->userId,
                                                              snapshot->safetyNumber));
  const qint64 signedBefore = signedPreKeyId();
  ASSERT_FALSE(runTask(services->authSessionRepository().readDeviceId())->isEmpty());

  const DeviceCompromiseRecoveryResult result =
      runTask(services->deviceCompromiseRecoveryService().recover());

  // A has three devices and the one in use stays signed in: 3 - 1 = 2.
  EXPECT_EQ(result.revokedDevices, 2);
  EXPECT_EQ(result.clearedVerifications, 1);
  EXPECT_EQ(signedPreKeyId(), signedBefore + 1);
  EXPECT_FALSE(storage.read(QStringLiteral("chat_key_v1_") + chatId));
  // Starts at 1 because index 0 is this device, whose own entries remain. Nothing in storage may
  // still name the two that were signed out.
  for (int i = 1; i < 3; ++i) EXPECT_EQ(keysNaming(aDevices[i]->deviceId), QStringList()) << i;
  EXPECT_FALSE(services->localChatsDatabase().boundUserId());
  const auto after = runTask(services->contactVerificationService().buildForPeer(bDevices[0]->userId));
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, ContactVerificationStatus::unverified);
  // Still signed in on this device with the same session.
  EXPECT_EQ(runTask(services->authSessionRepository().readActiveUserId()), userId);

  // B's app hears of the new identity over realtime and drops what it
  // trusted of the old one.
  EXPECT_TRUE(waitUntil([&] { return bSynced.size() >= 1; }));
  // The signal can come before B has finished with the event; its remaining work is done here,
  // ahead of the next message.
  processEvents();
  const QString next = sendGroup(chatId, QStringLiteral("после восстановления"));
  EXPECT_EQ(readOnB(chatId, next), "после восстановления");
}

TEST_F(RecoveryTest, NoActiveAccountFailsBeforeAnyChange) {
  runTask(services->authSessionRepository().clearSession());
  // Compared again after the failure: a missing account must be noticed before the server is asked
  // to sign anyone out, and the identity keys must still load.
  const int revokes = requestCount("POST", "/v1/devices/revoke-all");
  try {
    runTask(services->deviceCompromiseRecoveryService().recover());
    FAIL() << "recovered without an account";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "auth_missing");
  }
  EXPECT_EQ(requestCount("POST", "/v1/devices/revoke-all"), revokes);
  EXPECT_TRUE(services->deviceIdentityService().loadState(aDevices[0]->deviceId, aDevices[0]->userId));
}

TEST_F(RecoveryTest, AServerThatCannotSignOutTheOtherDevicesStopsItBeforeAnythingHereIsWiped) {
  const QString chatId = QStringLiteral("kept-chat");
  LocalChatRecord chat;
  chat.id = chatId;
  chat.title = QStringLiteral("Чат");
  runTask(services->localChatsDatabase().upsertChat(chat));
  runTask(services->chatCryptoService().encryptLocalStoredCopy(chatId, "m", "текст"));
  const qint64 signedBefore = signedPreKeyId();
  // A new key bundle would be uploaded with PUT, so an unchanged count shows that recovery stopped
  // before renewing the identity.
  const int uploads = requestCount("PUT", "/v1/crypto/prekeys/bundle");
  failPath("POST", "/v1/devices/revoke-all", 503, "unavailable");

  // Only the failure matters here, not its type. The checks after it cover each thing recovery
  // would have changed: chat key, bound account, signed pre-key, uploaded bundle and device list.
  EXPECT_ANY_THROW(runTask(services->deviceCompromiseRecoveryService().recover()));

  EXPECT_TRUE(storage.read(QStringLiteral("chat_key_v1_") + chatId));
  EXPECT_EQ(services->localChatsDatabase().boundUserId(), aDevices[0]->userId);
  EXPECT_EQ(signedPreKeyId(), signedBefore);
  EXPECT_EQ(requestCount("PUT", "/v1/crypto/prekeys/bundle"), uploads);
  EXPECT_EQ(services->accountRepository().devices().size(), 3);
}

TEST_F(RecoveryTest, WithNoOtherDeviceLeftTheServerIsStillAskedAndNoneIsReported) {
  ASSERT_EQ(runTask(services->deviceCompromiseRecoveryService().recover()).revokedDevices, 2);
  // Nothing else is listed here now; the server still decides.
  const int revokes = requestCount("POST", "/v1/devices/revoke-all");

  const DeviceCompromiseRecoveryResult again = runTask(services->deviceCompromiseRecoveryService().recover());

  // Zero is the server's answer and not a shortcut taken here, as the extra request on the next
  // line shows.
  EXPECT_EQ(again.revokedDevices, 0);
  EXPECT_EQ(requestCount("POST", "/v1/devices/revoke-all"), revokes + 1);
}

TEST_F(RecoveryTest, TheWipeKeepsChatKeysThatAnotherSignedInAccountUses) {
  // B signs in on this computer too and shares a chat with A.
  const QString chatId = textForm(runTask(services->korvoApi().createDirectChat(bPhone)), "id");
  const QString onlyA = QStringLiteral("only-a");
  // Both chats get a record and a key under A. Only the first will also be listed by B, so the two
  // differ in nothing but that.
  for (const QString& id : {chatId, onlyA}) {
    LocalChatRecord chat;
    chat.id = id;
    chat.title = QStringLiteral("Чат");
    runTask(services->localChatsDatabase().upsertChat(chat));
    runTask(services->chatCryptoService().encryptLocalStoredCopy(id, "m", "текст"));
  }
  signIn(*bDevices[0], bPhone);
  // B's record of the shared chat has to be written while B is the active account, as each account
  // has its own file. Secure storage is common to both, so the chat key made under A is the one B
  // relies on.
  runTask(services->switchToAccount(bDevices[0]->userId));
  LocalChatRecord shared;
  shared.id = chatId;
  shared.title = QStringLiteral("Чат");
  runTask(services->localChatsDatabase().upsertChat(shared));
  // The wipe works on the active account, so A must be active again before it.
  runTask(services->switchToAccount(aDevices[0]->userId));

  runTask(services->clearLocalSensitiveData());

  EXPECT_TRUE(storage.read(QStringLiteral("chat_key_v1_") + chatId));
  // The counterpart to the check above: a wipe that kept every key would pass that one but fail
  // here.
  EXPECT_FALSE(storage.read(QStringLiteral("chat_key_v1_") + onlyA));
  // B's file still opens and lists its chat.
  runTask(services->switchToAccount(bDevices[0]->userId));
  const auto chats = runTask(services->localChatsDatabase().listChats());
  ASSERT_EQ(chats.size(), 1);
  EXPECT_EQ(chats.at(0).id, chatId);
}

}  // namespace
}  // namespace lumex::test
