#pragma once
// Ed25519 signatures that tell a receiver which device produced a ciphertext.
// The signed digest is SHA-256 over the raw ciphertext followed by the UTF-8
// associated data; nothing else of a box (nonce, tag, counter, handshake
// fields) enters it.

#include <QByteArray>
#include <QString>

#include "core/crypto/e2ee_cipher_box.h"
#include "core/crypto/ed25519_key_pair.h"

namespace lumex {

class MessageSignature {
 public:
  // Base64 of the signature; passes on decoding and library errors.
  QString sign(const QString& aad, const QString& ciphertextBase64, const Ed25519KeyPair& keyPair) const;

  // True only for a valid signature; every failure on the way (undecodable
  // texts, a key that is not 32 bytes, a signature that is not 64) is false.
  bool verify(const QString& aad, const QString& ciphertextBase64, QByteArrayView publicKey,
              const QString& signatureBase64) const;

  // False at once for a box without a signature; a malformed key text throws
  // FormatError.
  bool verifyBox(const QString& aad, const E2eeCipherBox& box, const QString& publicKeyBase64) const;

  // A copy of the box with "sig" over its "c"; "isk" set to the given key
  // when `includeSigningKey`, else the box's own.
  E2eeCipherBox attachToBox(const QString& aad, const E2eeCipherBox& box,
                            const QString& signingPublicKeyBase64, bool includeSigningKey,
                            const Ed25519KeyPair& keyPair) const;

  // SHA-256 over the ciphertext bytes and the UTF-8 associated data.
  static QByteArray digest(QByteArrayView ciphertext, const QString& aad);
};

}  // namespace lumex
