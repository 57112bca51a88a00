#pragma once
// AES-256-GCM with 12-byte nonces and 16-byte tags carried apart from the
// ciphertext (NIST SP 800-38D).

#include <openssl/modes.h>
#include <openssl/types.h>

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

namespace lumex {

struct AesGcmSealed {
  QByteArray ciphertext;  // as long as the plaintext
  QByteArray tag;         // 16 bytes
};

class AesGcm {
 public:
  static constexpr qsizetype keySize = 32;
  static constexpr qsizetype nonceSize = 12;
  static constexpr qsizetype tagSize = 16;

  // Throws CryptoError for a key that is not 32 bytes or a nonce that is not
  // 12 bytes.
  static AesGcmSealed seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                           QByteArrayView aad);
  // Throws AuthenticationError when the tag does not match (wrong key, nonce,
  // associated data or altered bytes, or a tag that is not 16 bytes);
  // CryptoError for a bad key or nonce length.
  static QByteArray open(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext,
                         QByteArrayView tag, QByteArrayView aad);
};

// Seals many messages under one key with one cipher context: the key
// schedule is made once, each message sets only its nonce.
class AesGcmSealer {
 public:
  // Throws CryptoError for a key that is not 32 bytes.
  explicit AesGcmSealer(QByteArrayView key);
  ~AesGcmSealer();
  AesGcmSealer(const AesGcmSealer&) = delete;
  AesGcmSealer& operator=(const AesGcmSealer&) = delete;

  // The ciphertext (as long as the plaintext) into `ciphertext` and the
  // 16-byte tag into `tag`. Throws CryptoError for a nonce that is not 12
  // bytes or a library failure.
  void seal(QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad, unsigned char* ciphertext,
            unsigned char* tag);

 private:
  EVP_CIPHER_CTX* _ctx = nullptr;
};

// Opens many messages under one key, into a buffer the caller reuses: no
// allocation per message once the buffer is big enough. Short messages are
// its use (the local copies of messages), so it runs OpenSSL's GCM mode
// itself over the key's AES: a message costs its AES blocks and GHASH, not
// the parameter lookups EVP's GCM cipher makes for every nonce and tag.
class AesGcmOpener {
 public:
  // Throws CryptoError for a key that is not 32 bytes.
  explicit AesGcmOpener(QByteArrayView key);
  ~AesGcmOpener();
  AesGcmOpener(const AesGcmOpener&) = delete;
  AesGcmOpener& operator=(const AesGcmOpener&) = delete;

  // The plaintext into `out` (resized); false, and `out` emptied, when the
  // tag does not match or a size is wrong (a nonce that is not 12 bytes, a
  // tag that is not 16).
  bool open(QByteArrayView nonce, QByteArrayView ciphertext, QByteArrayView tag, QByteArrayView aad,
            QByteArray& out);

  // The key's AES block cipher, as GCM asks for it.
  struct Blocks;

 private:
  std::unique_ptr<Blocks> _blocks;
  GCM128_CONTEXT* _gcm = nullptr;
};

}  // namespace lumex
