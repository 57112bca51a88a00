/*
 * Signs and checks Ed25519 signatures over a SHA-256 digest of ciphertext and associated data.
 * Signing and verifying both decode the Base64 ciphertext and go through the same digest step, so
 * the two sides agree only if bytes and associated data match exactly. The box-level calls wrap
 * these two: one reads ciphertext and signature out of a box, the other returns a copy carrying a
 * new signature.
 */
#include "core/crypto/message_signature.h"

#include "core/crypto/crypto_bytes.h"

namespace lumex {

QByteArray MessageSignature::digest(QByteArrayView ciphertext, const QString& aad) {
  // Ciphertext first, then associated data: swapping them would invalidate existing signatures.
  QByteArray input = ciphertext.toByteArray();
  input.append(utf8Bytes(aad));
  return sha256Digest(input);
}

QString MessageSignature::sign(const QString& aad, const QString& ciphertextBase64,
                               const Ed25519KeyPair& keyPair) const {
  return b64Encode(keyPair.sign(digest(b64Decode(ciphertextBase64), aad)));
}

bool MessageSignature::verify(const QString& aad, const QString& ciphertextBase64, QByteArrayView publicKey,
                              const QString& signatureBase64) const {
  // Both Base64 decodes sit inside the try, so malformed text counts as a failed check.
  try {
    const QByteArray signature = b64Decode(signatureBase64);
    return Ed25519KeyPair::verify(publicKey, digest(b64Decode(ciphertextBase64), aad), signature);
  } catch (const std::exception&) {
    return false;
  }
}

bool MessageSignature::verifyBox(const QString& aad, const E2eeCipherBox& box,
                                 const QString& publicKeyBase64) const {
  if (!box.hasSenderSignature()) return false;
  const QByteArray publicKey = b64Decode(publicKeyBase64);
  return verify(aad, box.c, publicKey, *box.sig);
}

E2eeCipherBox MessageSignature::attachToBox(const QString& aad, const E2eeCipherBox& box,
                                            const QString& signingPublicKeyBase64, bool includeSigningKey,
                                            const Ed25519KeyPair& keyPair) const {
  const QString signature = sign(aad, box.c, keyPair);
  return box.copyWith(signature,
                      includeSigningKey ? std::optional<QString>(signingPublicKeyBase64) : std::nullopt);
}

}  // namespace lumex
