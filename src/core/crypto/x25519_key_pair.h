#pragma once
// An X25519 key pair (RFC 7748): identity keys, pre-keys and ephemeral keys.

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

#include "core/crypto/crypto_bytes.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace lumex {

class X25519KeyPair {
 public:
  static constexpr qsizetype keySize = 32;

  // A new random pair.
  static X25519KeyPair generate();
  // Rebuilds the pair from its 32 private bytes (used as the seed); throws
  // CryptoError for any other length.
  static X25519KeyPair fromPrivateKey(QByteArrayView privateKey);

  // The 32-byte public key.
  const QByteArray& publicKey() const { return _publicKey; }
  // The 32 private bytes, exactly as fromPrivateKey takes them back.
  QByteArray privateKeyBytes() const;

  // The 32-byte shared secret with a peer's public key; throws CryptoError
  // for a key that is not 32 bytes or a low-order point.
  SecretKey agree(QByteArrayView peerPublicKey) const;

 private:
  explicit X25519KeyPair(std::shared_ptr<EVP_PKEY> key);
  // The library's key object is immutable once made, so copies share it.
  std::shared_ptr<EVP_PKEY> _key;
  QByteArray _publicKey;
};

}  // namespace lumex
