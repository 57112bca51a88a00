#include "core/crypto/attachment_crypto.h"

#include "core/crypto/aes_gcm.h"
#include "core/crypto/background_worker.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"
#include "core/crypto/e2ee_reason_codes.h"
#include "core/json/json.h"

namespace lumex {

EncryptedAttachment AttachmentCrypto::encryptNow(const QByteArray& fileBytes) {
  QByteArray key = secureRandomBytes(AesGcm::keySize);
  const QByteArray nonce = secureRandomBytes(AesGcm::nonceSize);
  const AesGcmSealed sealed = AesGcm::seal(key, nonce, fileBytes, {});
  Json blob = Json::object();
  blob["v"] = 1;
  blob["n"] = b64EncodeStd(nonce);
  blob["c"] = b64EncodeStd(sealed.ciphertext);
  blob["m"] = b64EncodeStd(sealed.tag);
  EncryptedAttachment result{dumpJsonBytes(blob), b64Encode(key)};
  wipeBytes(key);
  return result;
}

QByteArray AttachmentCrypto::decryptNow(const QByteArray& blob, const QString& keyB64) {
  // The JSON reader rejects malformed UTF-8 along with malformed JSON.
  const auto parsed = parseJson(blob);
  if (!parsed) throw FormatError("attachment blob is not UTF-8 JSON");
  if (!parsed->is_object()) throw TypeError("attachment blob is not a JSON object");
  const auto n = optionalText(*parsed, "n");
  const auto c = optionalText(*parsed, "c");
  const auto m = optionalText(*parsed, "m");
  if (!n || !c || !m) throw StateError(E2eeReason::invalidAttachmentBlob);
  QByteArray key = b64Decode(QStringView(keyB64));
  const QByteArray ciphertext = b64Decode(QStringView(*c));
  const QByteArray nonce = b64Decode(QStringView(*n));
  const QByteArray tag = b64Decode(QStringView(*m));
  try {
    QByteArray plaintext = AesGcm::open(key, nonce, ciphertext, tag, {});
    wipeBytes(key);
    return plaintext;
  } catch (...) {
    wipeBytes(key);
    throw;
  }
}

QCoro::Task<EncryptedAttachment> AttachmentCrypto::encryptBytes(QByteArray fileBytes) const {
  auto job = [fileBytes = std::move(fileBytes)] { return encryptNow(fileBytes); };
  auto work = runInBackground(std::move(job));
  co_return co_await std::move(work);
}

QCoro::Task<QByteArray> AttachmentCrypto::decryptBytes(QByteArray blob, QString keyB64) const {
  auto job = [blob = std::move(blob), keyB64 = std::move(keyB64)] { return decryptNow(blob, keyB64); };
  auto work = runInBackground(std::move(job));
  co_return co_await std::move(work);
}

}  // namespace lumex
