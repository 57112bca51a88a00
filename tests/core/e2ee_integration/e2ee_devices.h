#pragma once
// Real devices against the loopback test server: each has its own secure
// storage, session, API client, identity and facade, as an installation does.

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <vector>

#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "core/crypto/device_identity_service.h"
#include "core/crypto/stored_crypto_payload.h"
#include "core/e2ee/contact_verification_service.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/e2ee/prekey_registration_service.h"
#include "features/auth/data/auth_session_repository.h"
#include "platform/clock.h"
#include "platform/secure_storage.h"
#include "testserver/test_server.h"

namespace lumex::test {

struct E2eeDevice {
  E2eeDevice(const QUrl& baseUrl, ManualClock& clock, QString userId, QString deviceId, QString token);

  // A fresh installation on the same signed-in device: every local key and
  // session is gone.
  void reinstall();

  QString userId;
  QString deviceId;
  QString token;
  QUrl baseUrl;
  ManualClock& clock;
  std::unique_ptr<InMemorySecureStorage> storage;
  std::unique_ptr<AuthSessionRepository> auth;
  std::unique_ptr<ApiClient> client;
  std::unique_ptr<KorvoApi> api;
  std::unique_ptr<DeviceIdentityService> identity;
  std::unique_ptr<PreKeyRegistrationService> registration;
  std::unique_ptr<E2eeMessageCrypto> crypto;
  std::unique_ptr<ContactVerificationService> verification;

 private:
  void build();
};

// The wire fields as the receiving side keeps them.
QString storedForm(const MessageWirePayload& payload);

class E2eeServerFixture : public ::testing::Test {
 protected:
  void SetUp() override;

  // Seeds a user with `devices` signed-in devices (phone "+7999000000<n>").
  std::vector<std::unique_ptr<E2eeDevice>> seedUser(const QString& phone, int devices);
  // Registers the device's bundle on the server.
  void registerDevice(E2eeDevice& device);
  // Answers every request of the path with the status and error code, `count` times.
  void failPath(const QString& method, const QString& path, int status, const QString& error,
                int count = 1000);
  void clearFaults();
  int requestCount(const QString& method, const QString& path) const;

  ManualClock clock;
  std::unique_ptr<testserver::TestServer> server;
};

}  // namespace lumex::test
