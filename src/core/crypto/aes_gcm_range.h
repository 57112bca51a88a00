#pragma once
// Decrypts any byte range of an AES-256-GCM ciphertext made with a 12-byte
// nonce, without reading the rest: GCM encrypts with AES in counter mode,
// the first plaintext block under the counter block nonce || 2, so the
// block holding plaintext offset o uses nonce || (2 + o / 16). Nothing here
// is authenticated: a caller decrypts only bytes of a ciphertext whose tag
// it has verified and that cannot have changed since (a file it holds open
// and no writer changes in place).

#include <QByteArrayView>

#include "core/crypto/openssl_handles.h"

namespace lumex {

class AesGcmRange {
 public:
  // Throws CryptoError for a key that is not 32 bytes or a nonce that is not
  // 12 bytes. One object serves one thread at a time.
  AesGcmRange(QByteArrayView key, QByteArrayView nonce);

  // Decrypts `in`, the ciphertext bytes that start at plaintext offset
  // `offset`, into `out` (at least in.size() bytes). Offsets past 64 GiB
  // are refused (the counter's 32 bits would wrap).
  void decrypt(qint64 offset, QByteArrayView in, char* out);

 private:
  openssl::CipherCtx _ctx;
  unsigned char _nonce[12];
};

}  // namespace lumex
