/*
 * Keeps one secure storage entry per local user, peer user and peer device, whose value is the
 * signing key text as given. Loading and saving build the full entry key and touch that entry
 * alone. The clears and the device search read the whole storage and pick entries by how their
 * keys begin or end. No keys are cached here; the object itself holds only the change count.
 */
#include "core/crypto/e2ee_trusted_sign_keys_store.h"

#include <QStringBuilder>

namespace lumex {

namespace {

const QString kTrustedPrefix = QStringLiteral("e2ee_trusted_sign_");

// The closing underscore ends the user id: the prefix for "u1" is "e2ee_trusted_sign_u1_", which a
// key of user "u12" does not start with.
QString trustedUserPrefix(const QString& userId) { return kTrustedPrefix + userId + u'_'; }
QString peerPrefix(const QString& userId, const QString& peerUserId) {
  return trustedUserPrefix(userId) + peerUserId + u'_';
}

}  // namespace

E2eeTrustedSignKeysStore::E2eeTrustedSignKeysStore(SecureStorage& storage) : _storage(storage) {}

QString E2eeTrustedSignKeysStore::scopedKey(const QString& userId, const QString& peerUserId,
                                            const QString& peerDeviceId) {
  // One allocation: this is looked up for every received message.
  return kTrustedPrefix % userId % u'_' % peerUserId % u'_' % peerDeviceId;
}

std::optional<QString> E2eeTrustedSignKeysStore::load(const QString& peerDeviceId, const QString& peerUserId,
                                                      const QString& userId) {
  return _storage.read(scopedKey(userId, peerUserId, peerDeviceId));
}

void E2eeTrustedSignKeysStore::save(const QString& peerDeviceId, const QString& peerUserId,
                                    const QString& signPublicKey, const QString& userId) {
  // Counted before the write, so callers drop the keys they hold even if the write throws.
  ++_changes;
  _storage.write(scopedKey(userId, peerUserId, peerDeviceId), signPublicKey);
}

void E2eeTrustedSignKeysStore::removeWhere(const std::function<bool(const QString& key)>& matches) {
  ++_changes;
  // The loop walks this local copy, so removing entries does not disturb the iterator. The count
  // has moved even when nothing matches.
  const auto all = _storage.readAll();
  for (auto it = all.cbegin(); it != all.cend(); ++it) {
    if (matches(it.key())) _storage.remove(it.key());
  }
}

void E2eeTrustedSignKeysStore::clearForPeer(const QString& peerUserId, const QString& userId) {
  const QString prefix = peerPrefix(userId, peerUserId);
  removeWhere([&](const QString& key) { return key.startsWith(prefix); });
}

void E2eeTrustedSignKeysStore::clearForPeerDevice(const QString& peerDeviceId, const QString& userId) {
  const QString prefix = trustedUserPrefix(userId);
  // The peer user between prefix and suffix is left open: user "u1" and device "d7" match
  // "e2ee_trusted_sign_u1_p3_d7" whoever "p3" is.
  const QString suffix = u'_' + peerDeviceId;
  removeWhere([&](const QString& key) { return key.startsWith(prefix) && key.endsWith(suffix); });
}

void E2eeTrustedSignKeysStore::clearForUser(const QString& userId) {
  const QString prefix = trustedUserPrefix(userId);
  removeWhere([&](const QString& key) { return key.startsWith(prefix); });
}

std::optional<QString> E2eeTrustedSignKeysStore::findPeerDeviceId(const QString& peerUserId,
                                                                  const QStringList& candidateDeviceIds,
                                                                  const QString& userId) {
  const QString prefix = peerPrefix(userId, peerUserId);
  const auto all = _storage.readAll();
  for (auto it = all.cbegin(); it != all.cend(); ++it) {
    if (!it.key().startsWith(prefix)) continue;
    // What follows the prefix is the device id.
    const QString deviceId = it.key().mid(prefix.size());
    if (!deviceId.isEmpty() && candidateDeviceIds.contains(deviceId)) return deviceId;
  }
  return std::nullopt;
}

}  // namespace lumex
