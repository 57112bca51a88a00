#pragma once
// The fingerprint the user confirmed for each peer, per local user, in
// secure storage: "verified_contact_<localUserId>_<peerUserId>" holds
// {"peerUserId","fingerprintHex","verifiedAtMillis"[,"peerDeviceId"]}.
// One record per peer user, not per device.

#include <QString>
#include <optional>

#include "platform/secure_storage.h"

namespace lumex {

enum class ContactVerificationStatus { unverified, verified, keyChanged };

struct VerifiedContactRecord {
  QString peerUserId;
  QString fingerprintHex;
  qint64 verifiedAtMillis = 0;
  std::optional<QString> peerDeviceId;

  bool operator==(const VerifiedContactRecord&) const = default;
};

class VerifiedContactsStore {
 public:
  static inline const QString keyPrefix = QStringLiteral("verified_contact_");

  explicit VerifiedContactsStore(SecureStorage& storage) : _storage(storage) {}

  // None when absent or unreadable (bad JSON, an empty "peerUserId" or
  // "fingerprintHex", a "verifiedAtMillis" that is not a number).
  std::optional<VerifiedContactRecord> load(const QString& peerUserId, const QString& localUserId);
  // Replaces any earlier record of that peer.
  void save(const VerifiedContactRecord& record, const QString& localUserId);
  // Deletes every record of the local user; answers how many went.
  int clearAllForUser(const QString& localUserId);

  // No record: unverified; the same fingerprint: verified; anything else
  // (another key, or another device of the peer): keyChanged.
  static ContactVerificationStatus resolveStatus(const QString& fingerprintHex,
                                                 const std::optional<VerifiedContactRecord>& record);

 private:
  static QString _key(const QString& localUserId, const QString& peerUserId);

  SecureStorage& _storage;
};

}  // namespace lumex
