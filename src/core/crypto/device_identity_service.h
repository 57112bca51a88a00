#pragma once
// The long-term key material of this computer for each (signed-in user,
// device id): an X25519 identity key, an Ed25519 signing key, a signed
// pre-key with its signature and any number of one-time pre-keys, all in
// secure storage under keys that name the user and the device.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>

#include "core/crypto/device_identity_state.h"
#include "core/crypto/ed25519_key_pair.h"
#include "core/crypto/x25519_key_pair.h"
#include "platform/secure_storage.h"

namespace lumex {

// A one-time pre-key just made: its id and base64 public key.
struct GeneratedPreKey {
  qint64 keyId = 0;
  QString publicKey;
  bool operator==(const GeneratedPreKey&) const = default;
};

class DeviceIdentityService {
 public:
  static constexpr int oneTimePreKeyBatch = 20;
  static constexpr std::uint32_t registrationIdRange = 16379;

  explicit DeviceIdentityService(SecureStorage& storage);

  // None when the entry is absent or not a valid state.
  std::optional<DeviceIdentityState> loadState(const QString& deviceId, const QString& userId);
  // The stored state, or a new identity (signed pre-key 1, next one-time id 2).
  DeviceIdentityState ensureIdentity(const QString& deviceId, const QString& userId);

  // For this device: ensure the identity when the key is absent; a state
  // error when it is still absent afterwards (a state without its key).
  X25519KeyPair identityDhKeyPair(const QString& deviceId, const QString& userId);
  Ed25519KeyPair identitySignKeyPair(const QString& deviceId, const QString& userId);
  // State error "signed pre-key missing" when absent.
  X25519KeyPair signedPreKeyDhKeyPair(const QString& deviceId, const QString& userId);

  // For the receiving side, which tries other local device ids too: never
  // creates anything; none when the entry is absent or empty.
  std::optional<X25519KeyPair> readIdentityDhKeyPair(const QString& deviceId, const QString& userId);
  std::optional<X25519KeyPair> readSignedPreKeyDhKeyPair(const QString& deviceId, const QString& userId);
  // None only when the entry is absent; a stored value that is not a key fails.
  std::optional<X25519KeyPair> oneTimeDhKeyPair(const QString& deviceId, qint64 oneTimeKeyId,
                                                const QString& userId);

  // Makes and stores the next 20 one-time pre-keys, in ascending id order.
  QList<GeneratedPreKey> generateOneTimePreKeys(const QString& deviceId, const QString& userId);

  // Device ids with an identity state for the user on this computer, in
  // storage order; cached per user until an identity of the user is created.
  QStringList listLocalDeviceIds(const QString& userId);

  // Replaces the device's identity; ids continue from the old state so no id
  // names two different keys.
  DeviceIdentityState rotateIdentity(const QString& deviceId, const QString& userId);
  // Deletes the device's identity state and every private key of it.
  void purgeLocalSecrets(const QString& deviceId, const QString& userId);

  static QString scoped(const QString& prefix, const QString& userId, const QString& deviceId);

 private:
  DeviceIdentityState createIdentityLocked(const QString& deviceId, const QString& userId,
                                           qint64 signedPreKeyId, qint64 nextOneTimePreKeyId);
  DeviceIdentityState ensureIdentityLocked(const QString& deviceId, const QString& userId);
  std::optional<DeviceIdentityState> loadStateLocked(const QString& deviceId, const QString& userId);
  void persistState(const DeviceIdentityState& state, const QString& deviceId, const QString& userId);
  void purgeLocked(const QString& deviceId, const QString& userId);
  std::optional<QByteArray> readKeyBytes(const QString& key);
  QByteArray ownPrivateKey(const QString& prefix, const QString& deviceId, const QString& userId,
                           const QString& missing);
  // None when the entry is absent or empty.
  std::optional<X25519KeyPair> readKeyPair(const QString& prefix, const QString& deviceId,
                                           const QString& userId);
  // The pair of the private key stored under `key`, made once per key.
  X25519KeyPair keyPairFor(const QString& key, const QByteArray& privateKey);

  SecureStorage& _storage;
  // Creation, one-time key batches and rotation of one identity never
  // interleave: the private keys must always belong to the stored state, and
  // two batches would hand out the same ids.
  std::recursive_mutex _mutex;
  QHash<QString, QStringList> _localDeviceIds;
  static constexpr qsizetype maxKnownKeyPairs = 64;
  QHash<QString, X25519KeyPair> _keyPairs;
};

}  // namespace lumex
