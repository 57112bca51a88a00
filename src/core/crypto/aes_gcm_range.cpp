/*
 * Decrypts a slice of a GCM ciphertext by running plain AES-CTR from the counter block that covers
 * its start. The constructor fixes the key and nonce, and each call then sets its own counter, so
 * ranges may be asked for in any order.
 */
#include "core/crypto/aes_gcm_range.h"

#include <cstring>

#include "core/crypto/aes_gcm.h"
#include "core/crypto/crypto_errors.h"

namespace lumex {

namespace {

const EVP_CIPHER* aes256Ctr() {
  static const openssl::Cipher cipher(
      openssl::checkPtr(EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr), "fetch AES-256-CTR"));
  return cipher.get();
}

// 64 GiB less 1 MiB. The highest block number is then about 2^32 - 2^16, so adding 2 cannot wrap
// the 32-bit counter.
constexpr qint64 kMaxOffset = (qint64(1) << 32) * 16 - (qint64(1) << 20);

}  // namespace

AesGcmRange::AesGcmRange(QByteArrayView key, QByteArrayView nonce) {
  if (key.size() != AesGcm::keySize) throw CryptoError("AES-256-GCM key must be 32 bytes");
  if (nonce.size() != AesGcm::nonceSize) throw CryptoError("AES-GCM nonce must be 12 bytes");
  std::memcpy(_nonce, nonce.data(), sizeof _nonce);
  _ctx.reset(openssl::checkPtr(EVP_CIPHER_CTX_new(), "AES-CTR context"));
  openssl::check(EVP_DecryptInit_ex2(_ctx.get(), aes256Ctr(),
                                     reinterpret_cast<const unsigned char*>(key.data()), nullptr, nullptr),
                 "AES-CTR init");
}

void AesGcmRange::decrypt(qint64 offset, QByteArrayView in, char* out) {
  if (offset < 0 || offset + in.size() > kMaxOffset) throw CryptoError("AES-GCM range beyond the counter");
  // Offset 100 lies in plaintext block 6, so the counter is 8, and the 4 bytes before it in that
  // block are skipped below.
  const auto block = static_cast<quint32>(2 + offset / 16);
  unsigned char counter[16];
  std::memcpy(counter, _nonce, sizeof _nonce);
  counter[12] = static_cast<unsigned char>(block >> 24);
  counter[13] = static_cast<unsigned char>(block >> 16);
  counter[14] = static_cast<unsigned char>(block >> 8);
  counter[15] = static_cast<unsigned char>(block);
  // Keeps the key and replaces only the counter block, which also drops any position left by the
  // call before.
  openssl::check(EVP_DecryptInit_ex2(_ctx.get(), nullptr, nullptr, counter, nullptr), "AES-CTR counter");
  int written = 0;
  const int skip = static_cast<int>(offset % 16);
  if (skip > 0) {
    // Running throwaway bytes through the cipher uses up the key stream that belongs to the part
    // of the block before `offset`.
    unsigned char ignored[16] = {};
    openssl::check(EVP_DecryptUpdate(_ctx.get(), ignored, &written, ignored, skip), "AES-CTR skip");
  }
  // EVP takes lengths as int, so long input goes in steps of 1 GiB; the context carries the
  // counter from one step to the next.
  constexpr qsizetype step = 1 << 30;
  for (qsizetype done = 0; done < in.size();) {
    const int length = static_cast<int>(std::min(step, in.size() - done));
    openssl::check(EVP_DecryptUpdate(_ctx.get(), reinterpret_cast<unsigned char*>(out + done), &written,
                                     reinterpret_cast<const unsigned char*>(in.data() + done), length),
                   "AES-CTR update");
    if (written != length) openssl::fail("AES-CTR length");
    done += length;
  }
}

}  // namespace lumex
