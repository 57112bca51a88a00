#include "core/crypto/local_copy.h"

#include "base/json/json.h"
#include "core/crypto/aes_gcm.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/strict_utf8.h"

namespace lumex {

namespace {

QByteArray associatedData(const QString& chatId, const QString& messageId) {
  return utf8Bytes(QString(chatId + QLatin1Char(':') + messageId));
}

}  // namespace

QString LocalCopy::seal(QByteArrayView key, const QString& chatId, const QString& messageId,
                        const QString& plaintext) {
  const QByteArray nonce = secureRandomBytes(AesGcm::nonceSize);
  const AesGcmSealed sealed =
      AesGcm::seal(key, nonce, utf8Bytes(plaintext), associatedData(chatId, messageId));
  Json copy = Json::object();
  copy["n"] = b64EncodeStd(nonce);
  copy["c"] = b64EncodeStd(sealed.ciphertext);
  copy["m"] = b64EncodeStd(sealed.tag);
  return dumpJsonText(copy);
}

std::optional<QString> LocalCopy::open(QByteArrayView key, const QString& chatId, const QString& messageId,
                                       QStringView stored) {
  try {
    const auto copy = parseJsonObject(stored.toUtf8());
    if (!copy) return std::nullopt;
    const Json* n = member(*copy, "n");
    const Json* c = member(*copy, "c");
    const Json* m = member(*copy, "m");
    if (!n || !c || !m || !n->is_string() || !c->is_string() || !m->is_string()) return std::nullopt;
    const QByteArray plaintext = AesGcm::open(
        key, b64Decode(n->get_ref<const std::string&>()), b64Decode(c->get_ref<const std::string&>()),
        b64Decode(m->get_ref<const std::string&>()), associatedData(chatId, messageId));
    return decodeStrictUtf8(plaintext);
  } catch (const std::exception&) {
    // Bad base64, a key of the wrong size, a tag that does not match.
    return std::nullopt;
  }
}

std::optional<QString> LocalCopy::plainText(QStringView stored) {
  if (!stored.startsWith(plainMarker)) return std::nullopt;
  return stored.mid(plainMarker.size()).toString();
}

}  // namespace lumex
