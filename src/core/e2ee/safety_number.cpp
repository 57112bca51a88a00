/*
 * Writes each party's ids and keys as one text, puts the two texts in a fixed order, hashes them
 * once and renders the digest as hex, as decimal digits and as digit groups. The QR payload is
 * built from an already derived number and computes nothing anew.
 */
#include "core/e2ee/safety_number.h"

#include <utility>

#include "base/json/json.h"
#include "core/crypto/crypto_bytes.h"

namespace lumex {

namespace {

// One side of the computation; its canonical text joins the four values with ":".
struct PartyKeys {
  QString userId;
  QString deviceId;
  QString dhPublicKey;
  QString signPublicKey;

  QString canonical() const {
    return userId + u':' + deviceId + u':' + dhPublicKey.trimmed() + u':' + signPublicKey.trimmed();
  }
};

// Two digits per byte give 60 digits, hence 12 groups; the last 2 of the digest's 32 bytes show
// only in the hex form.
constexpr int digitBytes = 30;
constexpr int groupSize = 5;

}  // namespace

SafetyNumber SafetyNumber::derive(const QString& localUserId, const QString& localDeviceId,
                                  const QString& localDhPublicKey, const QString& localSignPublicKey,
                                  const QString& peerUserId, const QString& peerDeviceId,
                                  const QString& peerDhPublicKey, const QString& peerSignPublicKey) {
  QString first = PartyKeys{localUserId, localDeviceId, localDhPublicKey, localSignPublicKey}.canonical();
  QString second = PartyKeys{peerUserId, peerDeviceId, peerDhPublicKey, peerSignPublicKey}.canonical();
  // QString orders by UTF-16 code units, which both sides share.
  if (second < first) std::swap(first, second);
  const QByteArray digest = sha256Digest(utf8Bytes(first + u'|' + second));

  SafetyNumber number;
  number.fingerprintHex = QString::fromLatin1(digest.toHex());
  for (int i = 0; i < digitBytes; ++i) {
    // The cast keeps bytes from 128 up positive where char is signed. Byte 255 gives 55 and byte 7
    // gives "07": without the padding the length would vary and the groups would shift.
    const int value = static_cast<unsigned char>(digest[i]) % 100;
    number.digits += QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
  }
  for (qsizetype at = 0; at < number.digits.size(); at += groupSize) {
    number.groups.append(number.digits.mid(at, groupSize));
  }
  return number;
}

QString SafetyNumber::toQrPayload(const QString& localDeviceId, const QString& localUserId,
                                  const QString& peerDeviceId, const QString& peerName,
                                  const QString& peerUserId) const {
  Json payload = Json::object();
  payload["v"] = 2;
  payload["app"] = "tavrel";
  // Local and peer are seen from the writing device, so the two sides' payloads differ here while
  // fp and sn agree.
  payload["localUserId"] = toJson(localUserId);
  payload["localDeviceId"] = toJson(localDeviceId);
  payload["peerUserId"] = toJson(peerUserId);
  payload["peerDeviceId"] = toJson(peerDeviceId);
  payload["peerName"] = toJson(peerName);
  payload["fp"] = toJson(fingerprintHex);
  payload["sn"] = toJson(digits);
  return dumpJsonText(payload);
}

}  // namespace lumex
