/*
 * Holds an X25519 private key with its public bytes and computes shared secrets through OpenSSL.
 * Both factories end in the constructor, which reads the public key from the key object, so the
 * two halves belong together. Wrong input lengths are refused before OpenSSL sees the bytes.
 */
#include "core/crypto/x25519_key_pair.h"

#include "core/crypto/crypto_errors.h"
#include "core/crypto/openssl_handles.h"

namespace lumex {

// _publicKey is computed from _key, so the class must declare _key first: members are initialised
// in declaration order.
X25519KeyPair::X25519KeyPair(std::shared_ptr<EVP_PKEY> key)
    : _key(std::move(key)), _publicKey(openssl::publicBytes(_key.get(), keySize)) {}

X25519KeyPair X25519KeyPair::generate() { return X25519KeyPair(openssl::generateKey("X25519")); }

X25519KeyPair X25519KeyPair::fromPrivateKey(QByteArrayView privateKey) {
  if (privateKey.size() != keySize) throw CryptoError("X25519 private key must be 32 bytes");
  return X25519KeyPair(openssl::keyFromPrivateBytes(EVP_PKEY_X25519, privateKey));
}

// Returns a plain QByteArray, which does not clear its memory when freed; wiping it is up to the
// caller.
QByteArray X25519KeyPair::privateKeyBytes() const { return openssl::privateBytes(_key.get(), keySize); }

SecretKey X25519KeyPair::agree(QByteArrayView peerPublicKey) const {
  if (peerPublicKey.size() != keySize) throw CryptoError("X25519 public key must be 32 bytes");
  openssl::Pkey peer(openssl::checkPtr(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr,
                                  reinterpret_cast<const unsigned char*>(peerPublicKey.data()),
                                  static_cast<size_t>(peerPublicKey.size())),
      "X25519 peer key"));
  openssl::PkeyCtx ctx(
      openssl::checkPtr(EVP_PKEY_CTX_new_from_pkey(nullptr, _key.get(), nullptr), "X25519 derive context"));
  // OpenSSL needs this order: initialise the derivation, set the peer, then derive.
  openssl::check(EVP_PKEY_derive_init(ctx.get()), "X25519 derive init");
  openssl::check(EVP_PKEY_derive_set_peer(ctx.get(), peer.get()), "X25519 peer");
  SecretKey shared;
  // Goes in as the room in the buffer and comes back as the number of bytes written, hence the
  // check after deriving.
  size_t length = SecretKey::size;
  // The library refuses an all-zero result, i.e. a low-order peer point.
  openssl::check(EVP_PKEY_derive(ctx.get(), shared.data(), &length), "X25519 derive");
  if (length != SecretKey::size) openssl::fail("X25519 shared secret length");
  return shared;
}

}  // namespace lumex
