/*
 * Creates, rebuilds and uses Ed25519 keys through OpenSSL. Both factories hand a key object to the
 * private constructor, which reads the public bytes out once. Signing passes its OpenSSL results
 * through the checking helpers, while verifying needs no pair and answers false when a step fails.
 * Verifying also reuses key objects kept per thread.
 */
#include "core/crypto/ed25519_key_pair.h"

#include <openssl/err.h>

#include <array>

#include "core/crypto/crypto_errors.h"
#include "core/crypto/openssl_handles.h"

namespace lumex {

// The public bytes are read from the member, since the parameter is already moved from. This
// relies on the header declaring the key before the public bytes.
Ed25519KeyPair::Ed25519KeyPair(std::shared_ptr<EVP_PKEY> key)
    : _key(std::move(key)), _publicKey(openssl::publicBytes(_key.get(), keySize)) {}

Ed25519KeyPair Ed25519KeyPair::generate() { return Ed25519KeyPair(openssl::generateKey("ED25519")); }

Ed25519KeyPair Ed25519KeyPair::fromSeed(QByteArrayView seed) {
  if (seed.size() != keySize) throw CryptoError("Ed25519 seed must be 32 bytes");
  return Ed25519KeyPair(openssl::keyFromPrivateBytes(EVP_PKEY_ED25519, seed));
}

QByteArray Ed25519KeyPair::seed() const { return openssl::privateBytes(_key.get(), keySize); }

QByteArray Ed25519KeyPair::sign(QByteArrayView message) const {
  openssl::MdCtx ctx(openssl::checkPtr(EVP_MD_CTX_new(), "Ed25519 sign context"));
  // No digest is named because Ed25519 does its own hashing; the message must then go in whole, in
  // one call.
  openssl::check(EVP_DigestSignInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, _key.get(), nullptr),
                 "Ed25519 sign init");
  QByteArray signature(signatureSize, Qt::Uninitialized);
  // Goes in as the room in the buffer and comes back as the bytes written.
  size_t length = static_cast<size_t>(signature.size());
  openssl::check(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                                reinterpret_cast<const unsigned char*>(message.data()),
                                static_cast<size_t>(message.size())),
                 "Ed25519 sign");
  if (length != static_cast<size_t>(signatureSize)) openssl::fail("Ed25519 signature length");
  return signature;
}

namespace {

// The public keys this thread checked signatures with last: a catch-up checks
// many messages of the same few senders, and making the key object is a
// good part of a check. Only public keys are kept.
class RecentPublicKeys {
 public:
  // Returns a key the cache still owns, or null when OpenSSL makes none; a later miss may free it.
  // Misses fill the slots in turn, so the 17th one replaces slot 0. Hits do not move the turn.
  EVP_PKEY* find(QByteArrayView publicKey) {
    for (Entry& entry : _entries) {
      if (entry.key && QByteArrayView(entry.bytes) == publicKey) return entry.key.get();
    }
    Entry& slot = _entries[_next];
    _next = (_next + 1) % _entries.size();
    slot.key.reset(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                               reinterpret_cast<const unsigned char*>(publicKey.data()),
                                               static_cast<size_t>(publicKey.size())));
    // Copied, since the slot outlives the caller's view.
    slot.bytes = slot.key ? publicKey.toByteArray() : QByteArray();
    return slot.key.get();
  }

 private:
  struct Entry {
    QByteArray bytes;
    openssl::Pkey key;
  };
  std::array<Entry, 16> _entries;
  size_t _next = 0;
};

}  // namespace

bool Ed25519KeyPair::verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature) {
  if (publicKey.size() != keySize || signature.size() != signatureSize) return false;
  // One cache per thread needs no lock, and no other thread can replace the key while it is in use
  // below.
  thread_local RecentPublicKeys recent;
  EVP_PKEY* const key = recent.find(publicKey);
  openssl::MdCtx ctx(EVP_MD_CTX_new());
  const bool valid =
      key && ctx &&
      EVP_DigestVerifyInit_ex(ctx.get(), nullptr, nullptr, nullptr, nullptr, key, nullptr) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       static_cast<size_t>(signature.size()),
                       reinterpret_cast<const unsigned char*>(message.data()),
                       static_cast<size_t>(message.size())) == 1;
  // A refused signature leaves an entry in the error queue; it is an answer
  // here, not a failure to report later.
  if (!valid) ERR_clear_error();
  return valid;
}

}  // namespace lumex
