// Keeping this device's pre-keys registered, and safety numbers computed from
// both sides against the loopback server.

#include <gtest/gtest.h>

#include "core/e2ee/prekey_bundles.h"
#include "e2ee_devices.h"
#include "support/run_task.h"
#include "testserver/server_core.h"

namespace lumex::test {
namespace {

using namespace std::chrono_literals;

const QString uploadPath = QStringLiteral("/v1/crypto/prekeys/bundle");

class RegistrationTest : public E2eeServerFixture {
 protected:
  void SetUp() override {
    E2eeServerFixture::SetUp();
    auto a = seedUser("+79990000001", 1);
    auto b = seedUser("+79990000002", 1);
    a1 = std::move(a[0]);
    b1 = std::move(b[0]);
  }

  bool ensure() { return runTask(a1->registration->ensureRegistered(a1->deviceId, a1->userId)); }
  int uploads() const { return requestCount("PUT", uploadPath); }
  qsizetype serverPool() const { return server->core().store.bundles.at(a1->deviceId).oneTimePreKeys.size(); }
  // The server reports `available` one-time keys for A1 from now on.
  void reportAvailable(int available) {
    clearFaults();
    testserver::FaultRule rule;
    rule.method = "GET";
    rule.path = QStringLiteral("/v1/crypto/prekeys/status");
    rule.remaining = 1000;
    rule.status = 200;
    rule.body = dumpJsonBytes(Json{{"status",
                                    {{"deviceId", a1->deviceId.toStdString()},
                                     {"hasIdentity", true},
                                     {"activeSignedPreKeyId", 1},
                                     {"availableOneTimePreKeys", available}}}});
    server->core().faults.add(rule);
  }

  std::unique_ptr<E2eeDevice> a1, b1;
};

TEST_F(RegistrationTest, TopsUpTwentyKeysAtMostEvery45Seconds) {
  EXPECT_FALSE(ensure());  // a new device: the server has no identity yet
  EXPECT_EQ(uploads(), 1);
  EXPECT_EQ(serverPool(), 20);

  // Peers take 11 keys; 9 left is below the mark.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(runTask(b1->api->fetchPreKeyBundle(a1->userId, a1->deviceId)));
  EXPECT_EQ(serverPool(), 9);
  clock.advance(45s);
  EXPECT_FALSE(ensure());
  EXPECT_EQ(uploads(), 2);
  EXPECT_EQ(serverPool(), 29);

  // With 10 left nothing happens; with 9, the spacing holds until 45 s.
  reportAvailable(10);
  clock.advance(44s);
  EXPECT_FALSE(ensure());
  EXPECT_EQ(uploads(), 2);
  reportAvailable(9);  // 44 s after the last top-up
  EXPECT_FALSE(ensure());
  EXPECT_EQ(uploads(), 2);
  clock.advance(1s);
  EXPECT_FALSE(ensure());
  EXPECT_EQ(uploads(), 3);
  EXPECT_EQ(serverPool(), 49);
}

TEST_F(RegistrationTest, UploadsAgainWhenTheServerHoldsAnotherIdentity) {
  EXPECT_FALSE(ensure());
  reportAvailable(9);
  clock.advance(45s);
  EXPECT_FALSE(ensure());  // a top-up
  EXPECT_EQ(uploads(), 2);

  // Another identity for this device reaches the server (lost state elsewhere).
  InMemorySecureStorage elsewhere;
  DeviceIdentityService other(elsewhere);
  runTask(a1->api->uploadPreKeyBundle(PreKeyBundles::buildUploadBundle(other, a1->deviceId, a1->userId)));
  a1->api->invalidateCryptoCache();
  clock.advance(1s);
  EXPECT_TRUE(ensure());  // 1 s after a top-up, still uploaded
  EXPECT_EQ(uploads(), 4);
  const auto own = a1->identity->loadState(a1->deviceId, a1->userId).value();
  EXPECT_EQ(server->core().store.bundles.at(a1->deviceId).identityKeyPublic, own.identityDhPublicKey);
  // The next call sees this device's own key again and respects the spacing.
  EXPECT_FALSE(ensure());
  EXPECT_EQ(uploads(), 4);
}

// The app has one registration service for the process, over the active
// account's token: a second account signed in right after the first one's
// top-up still registers its device, and each account keeps its own spacing.
TEST_F(RegistrationTest, EachAccountOfTheComputerRegistersItsOwnDeviceAtOnce) {
  QString token = a1->token;
  AccessTokenSource activeToken = [&token]() -> QCoro::Task<std::optional<QString>> {
    const std::optional<QString> current = token;
    co_return current;
  };
  ApiClient client(server->baseUrl().toString(), std::move(activeToken), clock);
  KorvoApi api(client, clock);
  InMemorySecureStorage storage;
  DeviceIdentityService identity(storage);
  PreKeyRegistrationService registration(api, identity, clock);
  auto ensureFor = [&](const E2eeDevice& device) {
    token = device.token;
    return runTask(registration.ensureRegistered(device.deviceId, device.userId));
  };

  EXPECT_FALSE(ensureFor(*a1));
  EXPECT_FALSE(ensureFor(*b1));  // on the same second
  EXPECT_EQ(uploads(), 2);
  ASSERT_EQ(server->core().store.bundles.count(b1->deviceId), 1u);
  EXPECT_EQ(server->core().store.bundles.at(b1->deviceId).identityKeyPublic,
            identity.loadState(b1->deviceId, b1->userId).value().identityDhPublicKey);

  // Back on the first account, its own spacing still holds.
  reportAvailable(9);
  clock.advance(44s);
  EXPECT_FALSE(ensureFor(*a1));
  EXPECT_EQ(uploads(), 2);
  clock.advance(1s);
  EXPECT_FALSE(ensureFor(*a1));
  EXPECT_EQ(uploads(), 3);
}

class VerificationTest : public E2eeServerFixture {
 protected:
  void SetUp() override {
    E2eeServerFixture::SetUp();
    auto a = seedUser("+79990000001", 1);
    auto b = seedUser("+79990000002", 2);
    a1 = std::move(a[0]);
    b1 = std::move(b[0]);
    b2 = std::move(b[1]);
    registerDevice(*a1);
    registerDevice(*b1);  // B2 has no keys yet
  }

  ContactVerificationSnapshot build(E2eeDevice& device, const QString& peer) {
    return runTask(device.verification->buildForPeer(peer)).value();
  }

  std::unique_ptr<E2eeDevice> a1, b1, b2;
};

TEST_F(VerificationTest, BothSidesSeeOneNumberAndAKeyChangeShows) {
  const auto fromA = build(*a1, b1->userId);
  const auto fromB = build(*b1, a1->userId);
  EXPECT_FALSE(fromA.errorText);
  EXPECT_EQ(fromA.peerDeviceId, b1->deviceId);
  EXPECT_EQ(fromB.peerDeviceId, a1->deviceId);
  EXPECT_EQ(fromA.safetyNumber, fromB.safetyNumber);
  ASSERT_EQ(fromA.safetyNumber.groups.size(), 12);
  for (const auto& group : fromA.safetyNumber.groups) EXPECT_EQ(group.size(), 5);
  EXPECT_EQ(fromA.status, ContactVerificationStatus::unverified);

  EXPECT_EQ(runTask(a1->verification->markVerified(fromA.peerDeviceId, b1->userId, fromA.safetyNumber)),
            ContactVerificationStatus::verified);
  EXPECT_EQ(build(*a1, b1->userId).status, ContactVerificationStatus::verified);

  // B1 comes back with new keys.
  b1->reinstall();
  registerDevice(*b1);
  clock.advance(301s);
  const auto changed = build(*a1, b1->userId);
  EXPECT_EQ(changed.peerDeviceId, b1->deviceId);
  EXPECT_NE(changed.safetyNumber, fromA.safetyNumber);
  EXPECT_EQ(changed.status, ContactVerificationStatus::keyChanged);
}

TEST_F(VerificationTest, ServerAnswersBecomeTexts) {
  seedUser("+79990000003", 0);
  const QString noDevicesUser = server->core().store.userByPhone("+79990000003")->id;
  EXPECT_EQ(build(*a1, noDevicesUser).errorText,
            QString::fromUtf8("У собеседника нет активных устройств. Попросите его открыть Lumex."));

  const QString identityPath = "/v1/crypto/identity/" + b1->userId + "/*";
  failPath("GET", identityPath, 403, "blocked");
  const auto blocked = build(*a1, b1->userId);
  EXPECT_EQ(blocked.errorText, QString::fromUtf8("Проверка недоступна: контакт заблокирован."));
  EXPECT_TRUE(blocked.safetyNumber.isEmpty());
  EXPECT_EQ(blocked.status, ContactVerificationStatus::unverified);

  clearFaults();
  clock.advance(121s);  // past the cached device list
  failPath("GET", "/v1/crypto/users/" + b1->userId + "/device-ids", 500, "internal");
  EXPECT_EQ(build(*a1, b1->userId).errorText,
            QString::fromUtf8("Не удалось загрузить данные. Проверьте интернет и попробуйте снова."));
  EXPECT_FALSE(runTask(a1->verification->buildForPeer(QString())));
}

}  // namespace
}  // namespace lumex::test
