#pragma once
// The number two users compare to make sure nobody sits between them: a
// digest of both users' identity public keys and device ids, the same on
// both sides whatever side computes it.

#include <QString>
#include <QStringList>

namespace lumex {

struct SafetyNumber {
  // SHA-256 of the canonical input, 64 lower-case hex digits.
  QString fingerprintHex;
  // 60 decimal digits.
  QString digits;
  // `digits` cut into 12 groups of 5.
  QStringList groups;

  // An empty number stands for "no number could be computed".
  bool isEmpty() const { return fingerprintHex.isEmpty(); }

  // Keys are the base64 texts as stored (own) or served (peer), trimmed
  // before use; ids enter as they are.
  static SafetyNumber derive(const QString& localUserId, const QString& localDeviceId,
                             const QString& localDhPublicKey, const QString& localSignPublicKey,
                             const QString& peerUserId, const QString& peerDeviceId,
                             const QString& peerDhPublicKey, const QString& peerSignPublicKey);

  // The verification QR code's JSON (version 2); the app only writes it.
  QString toQrPayload(const QString& localDeviceId, const QString& localUserId, const QString& peerDeviceId,
                      const QString& peerName, const QString& peerUserId) const;

  bool operator==(const SafetyNumber&) const = default;
};

}  // namespace lumex
