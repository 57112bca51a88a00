#pragma once
// An Ed25519 signing key pair (RFC 8032) and signature checking.

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

typedef struct evp_pkey_st EVP_PKEY;

namespace lumex {

class Ed25519KeyPair {
 public:
  static constexpr qsizetype keySize = 32;
  static constexpr qsizetype signatureSize = 64;

  static Ed25519KeyPair generate();
  // Rebuilds the pair from its 32-byte seed; throws CryptoError for any
  // other length.
  static Ed25519KeyPair fromSeed(QByteArrayView seed);

  const QByteArray& publicKey() const { return _publicKey; }
  // The 32-byte seed, exactly as fromSeed takes it back.
  QByteArray seed() const;

  // The 64-byte signature of the message.
  QByteArray sign(QByteArrayView message) const;

  // True only for a valid signature; a key that is not 32 bytes or a
  // signature that is not 64 bytes gives false.
  static bool verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

 private:
  explicit Ed25519KeyPair(std::shared_ptr<EVP_PKEY> key);
  std::shared_ptr<EVP_PKEY> _key;
  QByteArray _publicKey;
};

}  // namespace lumex
