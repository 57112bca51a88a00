#pragma once
// The Ed25519 signing key this device trusts for each peer device's
// signatures, per local user, in secure storage.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/secure_storage.h"

namespace lumex {

class E2eeTrustedSignKeysStore {
 public:
  explicit E2eeTrustedSignKeysStore(SecureStorage& storage);

  std::optional<QString> load(const QString& peerDeviceId, const QString& peerUserId, const QString& userId);
  // Stores the base64 key exactly as given, replacing any earlier one.
  void save(const QString& peerDeviceId, const QString& peerUserId, const QString& signPublicKey,
            const QString& userId);
  void clearForPeer(const QString& peerUserId, const QString& userId);
  void clearForPeerDevice(const QString& peerDeviceId, const QString& userId);
  void clearForUser(const QString& userId);
  // The first of the peer's devices with a stored key (in storage order) that
  // is among the candidates.
  std::optional<QString> findPeerDeviceId(const QString& peerUserId, const QStringList& candidateDeviceIds,
                                          const QString& userId);

  static QString scopedKey(const QString& userId, const QString& peerUserId, const QString& peerDeviceId);

  // Moves with every save and removal made through this store: a caller that
  // keeps keys it loaded for a while keeps them only while this stands still.
  quint64 changes() const { return _changes; }

 private:
  void removeWhere(const std::function<bool(const QString& key)>& matches);

  SecureStorage& _storage;
  quint64 _changes = 0;
};

}  // namespace lumex
