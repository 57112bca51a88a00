#pragma once
// Helpers shared by the crypto tests: a real in-memory secure store that
// counts its reads, and an in-process device with its own identity.

#include <QStringList>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/device_identity_service.h"
#include "core/crypto/e2ee_session_crypto.h"
#include "platform/secure_storage.h"

namespace lumex::test {

class CountingStorage : public InMemorySecureStorage {
 public:
  std::optional<QString> read(const QString& key) override {
    ++reads;
    return InMemorySecureStorage::read(key);
  }
  QMap<QString, QString> readAll() override {
    ++readAlls;
    return InMemorySecureStorage::readAll();
  }
  int reads = 0;
  int readAlls = 0;
};

// One device of one user, with identity keys in its own storage.
struct TestDevice {
  TestDevice(QString user, QString device) : userId(std::move(user)), deviceId(std::move(device)) {}

  // The bundle a peer fetches for this device; with one fresh one-time key
  // when asked.
  X3dhBundleKeys bundle(bool withOneTimeKey) {
    const auto state = identity.ensureIdentity(deviceId, userId);
    X3dhBundleKeys keys{state.identityDhPublicKey, state.signedPreKeyId, state.signedPreKeyPublic,
                        std::nullopt};
    if (withOneTimeKey) {
      const auto generated = identity.generateOneTimePreKeys(deviceId, userId);
      keys.oneTimePreKey =
          X3dhBundleKeys::OneTimePreKey{generated.front().keyId, generated.front().publicKey};
    }
    return keys;
  }

  E2eeSessionState emptySessionWith(const TestDevice& peer) const {
    E2eeSessionState state;
    state.sessionId = peer.userId + u'_' + peer.deviceId;
    state.peerUserId = peer.userId;
    state.peerDeviceId = peer.deviceId;
    return state;
  }

  QString userId;
  QString deviceId;
  CountingStorage storage;
  DeviceIdentityService identity{storage};
};

inline QStringList jsonKeys(const Json& object) {
  QStringList keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.append(QString::fromStdString(it.key()));
  return keys;
}

}  // namespace lumex::test
