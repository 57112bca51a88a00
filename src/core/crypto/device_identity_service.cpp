/*
 * Keeps a device's end-to-end identity in secure storage: a JSON state with the public halves and
 * counters, and one base64 entry per private key. Every storage key ends in the user and device
 * ids, which is how a purge finds a device's entries. Asking for an own identity key or for new
 * one-time keys creates a missing identity first, while the methods that answer an optional only
 * report what is stored. One mutex covers the caches and the steps that create, rotate or purge;
 * methods ending in Locked expect their caller to hold it.
 */
#include "core/crypto/device_identity_service.h"

#include <algorithm>

#include "base/json/json.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"

namespace lumex {

namespace {

const QString kStatePrefix = QStringLiteral("e2ee_identity_state_v1");
const QString kIdentityDhPrefix = QStringLiteral("e2ee_identity_dh_private_v1");
const QString kIdentitySignPrefix = QStringLiteral("e2ee_identity_sign_private_v1");
const QString kSignedPreKeyPrefix = QStringLiteral("e2ee_signed_prekey_private_v1");
const QString kOneTimePrefix = QStringLiteral("e2ee_otk_private");

QString oneTimePrefix(qint64 keyId) { return kOneTimePrefix + u'_' + QString::number(keyId); }

// Writes a private key as base64 and wipes the raw bytes.
void writeSecret(SecureStorage& storage, const QString& key, QByteArray secret) {
  storage.write(key, b64Encode(secret));
  wipeBytes(secret);
}

// One of this device's own key entries: "e2ee_otk_private_<digits>" or a
// fixed prefix, then exactly "_<userId>_<deviceId>".
bool isOwnKeyEntry(const QString& key, const QString& scope) {
  // For user "b" and device "d1" the scope is "_b_d1". "e2ee_otk_private_7_b_d1" leaves the head
  // "e2ee_otk_private_7" and matches; "e2ee_identity_state_v1_a_b_d1" of user "a_b" has the same
  // ending, but its head "e2ee_identity_state_v1_a" equals no prefix, so that entry stays.
  if (!key.endsWith(scope)) return false;
  const QStringView head = QStringView(key).left(key.size() - scope.size());
  if (head == kStatePrefix || head == kIdentityDhPrefix || head == kIdentitySignPrefix ||
      head == kSignedPreKeyPrefix) {
    return true;
  }
  const QString otk = kOneTimePrefix + u'_';
  if (!head.startsWith(otk)) return false;
  const QStringView digits = head.mid(otk.size());
  return !digits.isEmpty() &&
         std::all_of(digits.begin(), digits.end(), [](QChar ch) { return ch.isDigit(); });
}

}  // namespace

DeviceIdentityService::DeviceIdentityService(SecureStorage& storage) : _storage(storage) {}

// Takes the user id before the device id, the reverse of the public methods. Both are strings, so
// a swapped call compiles and addresses another entry.
QString DeviceIdentityService::scoped(const QString& prefix, const QString& userId, const QString& deviceId) {
  return prefix + u'_' + userId + u'_' + deviceId;
}

std::optional<DeviceIdentityState> DeviceIdentityService::loadState(const QString& deviceId,
                                                                    const QString& userId) {
  std::lock_guard lock(_mutex);
  return loadStateLocked(deviceId, userId);
}

std::optional<DeviceIdentityState> DeviceIdentityService::loadStateLocked(const QString& deviceId,
                                                                          const QString& userId) {
  const auto text = _storage.read(scoped(kStatePrefix, userId, deviceId));
  if (!text) return std::nullopt;
  const auto json = parseJsonObject(text->toUtf8());
  // Text that does not parse as a JSON object counts as no state, so ensureIdentityLocked then
  // creates a new identity over the stored keys.
  return json ? DeviceIdentityState::fromJson(*json) : std::nullopt;
}

DeviceIdentityState DeviceIdentityService::ensureIdentity(const QString& deviceId, const QString& userId) {
  std::lock_guard lock(_mutex);
  return ensureIdentityLocked(deviceId, userId);
}

DeviceIdentityState DeviceIdentityService::ensureIdentityLocked(const QString& deviceId,
                                                                const QString& userId) {
  if (auto state = loadStateLocked(deviceId, userId)) return *state;
  // Signed pre-key ids start at 1 and one-time ids at 2; rotateIdentity falls back to the same
  // pair of numbers when it finds no old state.
  return createIdentityLocked(deviceId, userId, 1, 2);
}

DeviceIdentityState DeviceIdentityService::createIdentityLocked(const QString& deviceId,
                                                                const QString& userId, qint64 signedPreKeyId,
                                                                qint64 nextOneTimePreKeyId) {
  const auto identityDh = X25519KeyPair::generate();
  const auto identitySign = Ed25519KeyPair::generate();
  const auto signedPreKey = X25519KeyPair::generate();
  // The signature covers the raw public key bytes, not their base64 text, and ties the signed
  // pre-key to this identity's signing key.
  const QByteArray signature = identitySign.sign(signedPreKey.publicKey());

  DeviceIdentityState state;
  // The draw lies in 0 to registrationIdRange - 1, so adding 1 gives 1 to registrationIdRange and
  // an id is never 0.
  state.registrationId = static_cast<qint64>(secureRandomBelow(registrationIdRange)) + 1;
  state.identityDhPublicKey = b64Encode(identityDh.publicKey());
  state.identitySignPublicKey = b64Encode(identitySign.publicKey());
  state.signedPreKeyId = signedPreKeyId;
  state.signedPreKeyPublic = b64Encode(signedPreKey.publicKey());
  state.signedPreKeySignature = b64Encode(signature);
  state.nextOneTimePreKeyId = nextOneTimePreKeyId;

  // Private keys first, the state last: a stored state always has its keys.
  writeSecret(_storage, scoped(kIdentityDhPrefix, userId, deviceId), identityDh.privateKeyBytes());
  writeSecret(_storage, scoped(kIdentitySignPrefix, userId, deviceId), identitySign.seed());
  writeSecret(_storage, scoped(kSignedPreKeyPrefix, userId, deviceId), signedPreKey.privateKeyBytes());
  persistState(state, deviceId, userId);
  // The cached list may lack this device; dropping it makes the next listLocalDeviceIds scan the
  // storage again.
  _localDeviceIds.remove(userId);
  return state;
}

void DeviceIdentityService::persistState(const DeviceIdentityState& state, const QString& deviceId,
                                         const QString& userId) {
  _storage.write(scoped(kStatePrefix, userId, deviceId), dumpJsonText(state.toJson()));
}

std::optional<QByteArray> DeviceIdentityService::readKeyBytes(const QString& key) {
  const auto text = _storage.read(key);
  if (!text) return std::nullopt;
  return b64Decode(*text);
}

QByteArray DeviceIdentityService::ownPrivateKey(const QString& prefix, const QString& deviceId,
                                                const QString& userId, const QString& missing) {
  std::lock_guard lock(_mutex);
  const QString key = scoped(prefix, userId, deviceId);
  auto bytes = readKeyBytes(key);
  if (!bytes) {
    // Creates keys only when no state is stored. With a state present this changes nothing, the
    // second read finds nothing either, and the StateError below follows.
    ensureIdentityLocked(deviceId, userId);
    bytes = readKeyBytes(key);
  }
  // A state without its key: never mint keys that would not match it.
  if (!bytes) throw StateError(missing);
  return *bytes;
}

// Rebuilding a pair derives its public key (a scalar multiplication), and the
// identity and signed pre-key pairs are asked for with every message received;
// a pair is made again only when the stored private key differs.
X25519KeyPair DeviceIdentityService::keyPairFor(const QString& key, const QByteArray& privateKey) {
  // Takes the lock itself, so callers come here after ownPrivateKey has released it, or without
  // having held it.
  std::lock_guard lock(_mutex);
  if (const auto it = _keyPairs.constFind(key); it != _keyPairs.cend()) {
    // Comparing the private keys, not just the storage key, keeps a pair from before a rewrite of
    // the entry from being served; the copy made for the comparison is wiped whatever the result.
    QByteArray known = it->privateKeyBytes();
    const bool same = known == privateKey;
    wipeBytes(known);
    if (same) return *it;
  }
  X25519KeyPair pair = X25519KeyPair::fromPrivateKey(privateKey);
  // A full cache is emptied whole rather than by age; this costs only rebuilding pairs as they are
  // asked for again.
  if (_keyPairs.size() >= maxKnownKeyPairs) _keyPairs.clear();
  _keyPairs.insert(key, pair);
  return pair;
}

std::optional<X25519KeyPair> DeviceIdentityService::readKeyPair(const QString& prefix,
                                                                const QString& deviceId,
                                                                const QString& userId) {
  const QString key = scoped(prefix, userId, deviceId);
  const auto text = _storage.read(key);
  // Missing and empty entries both give nullopt, and no identity is created here. Text that is not
  // base64 makes b64Decode throw FormatError instead.
  if (!text || text->isEmpty()) return std::nullopt;
  QByteArray bytes = b64Decode(*text);
  auto pair = keyPairFor(key, bytes);
  wipeBytes(bytes);
  return pair;
}

X25519KeyPair DeviceIdentityService::identityDhKeyPair(const QString& deviceId, const QString& userId) {
  QByteArray bytes =
      ownPrivateKey(kIdentityDhPrefix, deviceId, userId, QStringLiteral("identity key missing"));
  auto pair = keyPairFor(scoped(kIdentityDhPrefix, userId, deviceId), bytes);
  wipeBytes(bytes);
  return pair;
}

Ed25519KeyPair DeviceIdentityService::identitySignKeyPair(const QString& deviceId, const QString& userId) {
  QByteArray bytes =
      ownPrivateKey(kIdentitySignPrefix, deviceId, userId, QStringLiteral("identity signing key missing"));
  // The signing key is stored as its seed, and the pair is rebuilt on each call: _keyPairs holds
  // X25519 pairs only.
  auto pair = Ed25519KeyPair::fromSeed(bytes);
  wipeBytes(bytes);
  return pair;
}

X25519KeyPair DeviceIdentityService::signedPreKeyDhKeyPair(const QString& deviceId, const QString& userId) {
  // Unlike the two identity keys, a missing signed pre-key does not lead to a new identity, so the
  // device must already have one.
  auto pair = readSignedPreKeyDhKeyPair(deviceId, userId);
  if (!pair) throw StateError(QStringLiteral("signed pre-key missing"));
  return *pair;
}

std::optional<X25519KeyPair> DeviceIdentityService::readIdentityDhKeyPair(const QString& deviceId,
                                                                          const QString& userId) {
  return readKeyPair(kIdentityDhPrefix, deviceId, userId);
}

std::optional<X25519KeyPair> DeviceIdentityService::readSignedPreKeyDhKeyPair(const QString& deviceId,
                                                                              const QString& userId) {
  return readKeyPair(kSignedPreKeyPrefix, deviceId, userId);
}

std::optional<X25519KeyPair> DeviceIdentityService::oneTimeDhKeyPair(const QString& deviceId,
                                                                     qint64 oneTimeKeyId,
                                                                     const QString& userId) {
  // Read straight from storage and left out of _keyPairs. The entry stays stored after the read;
  // an unknown id gives nullopt.
  auto bytes = readKeyBytes(scoped(oneTimePrefix(oneTimeKeyId), userId, deviceId));
  if (!bytes) return std::nullopt;
  auto pair = X25519KeyPair::fromPrivateKey(*bytes);
  wipeBytes(*bytes);
  return pair;
}

QList<GeneratedPreKey> DeviceIdentityService::generateOneTimePreKeys(const QString& deviceId,
                                                                     const QString& userId) {
  std::lock_guard lock(_mutex);
  DeviceIdentityState state = ensureIdentityLocked(deviceId, userId);
  // Ids run on from the stored counter: with it at 2, a batch of n keys gets ids 2 to n + 1 and
  // the counter moves to n + 2.
  qint64 id = state.nextOneTimePreKeyId;
  QList<GeneratedPreKey> keys;
  keys.reserve(oneTimePreKeyBatch);
  for (int i = 0; i < oneTimePreKeyBatch; ++i, ++id) {
    QByteArray seed = secureRandomBytes(X25519KeyPair::keySize);
    const auto pair = X25519KeyPair::fromPrivateKey(seed);
    wipeBytes(seed);
    writeSecret(_storage, scoped(oneTimePrefix(id), userId, deviceId), pair.privateKeyBytes());
    keys.append(GeneratedPreKey{id, b64Encode(pair.publicKey())});
  }
  // The counter is saved only after every private key is written, so it never covers an id without
  // its key. If a write throws midway, the next call starts at the same id and overwrites the keys
  // already written.
  state.nextOneTimePreKeyId = id;
  persistState(state, deviceId, userId);
  return keys;
}

QStringList DeviceIdentityService::listLocalDeviceIds(const QString& userId) {
  if (userId.isEmpty()) return {};
  std::lock_guard lock(_mutex);
  if (const auto cached = _localDeviceIds.constFind(userId); cached != _localDeviceIds.cend()) return *cached;
  // With user "u1", the entry "e2ee_identity_state_v1_u1_d1" gives device "d1". Only state entries
  // are looked at, so a device whose private keys were written without a state is not listed.
  const QString prefix = kStatePrefix + u'_' + userId + u'_';
  QStringList deviceIds;
  const auto all = _storage.readAll();
  for (auto it = all.cbegin(); it != all.cend(); ++it) {
    if (!it.key().startsWith(prefix)) continue;
    const QString deviceId = it.key().mid(prefix.size());
    if (!deviceId.isEmpty()) deviceIds.append(deviceId);
  }
  // An empty list is cached as well, so a user without devices costs one scan until
  // createIdentityLocked drops the entry.
  _localDeviceIds.insert(userId, deviceIds);
  return deviceIds;
}

DeviceIdentityState DeviceIdentityService::rotateIdentity(const QString& deviceId, const QString& userId) {
  std::lock_guard lock(_mutex);
  // Must come before the purge, which removes the state holding both counters.
  const auto old = loadStateLocked(deviceId, userId);
  purgeLocked(deviceId, userId);
  // Carrying the counters over keeps ids from being used again for different keys: an old state
  // with signed pre-key 3 and next one-time id 52 is followed by 4 and 52.
  return createIdentityLocked(deviceId, userId, old ? old->signedPreKeyId + 1 : 1,
                              old ? old->nextOneTimePreKeyId : 2);
}

void DeviceIdentityService::purgeLocalSecrets(const QString& deviceId, const QString& userId) {
  std::lock_guard lock(_mutex);
  purgeLocked(deviceId, userId);
}

void DeviceIdentityService::purgeLocked(const QString& deviceId, const QString& userId) {
  // Drops the pairs of every device and user, not just this one; the others are rebuilt from
  // storage when next asked for.
  _keyPairs.clear();
  const QString scope = u'_' + userId + u'_' + deviceId;
  // The state does not list which one-time keys are still stored, so the purge goes through all
  // entries. The loop runs over its own copy, which removals from the storage do not disturb.
  const auto all = _storage.readAll();
  for (auto it = all.cbegin(); it != all.cend(); ++it) {
    if (isOwnKeyEntry(it.key(), scope)) _storage.remove(it.key());
  }
}

}  // namespace lumex
