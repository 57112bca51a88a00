#include "core/crypto/aes_gcm.h"

#include <openssl/core_names.h>
#include <openssl/err.h>

#include <limits>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"
#include "core/crypto/openssl_handles.h"

namespace lumex {

namespace {

const unsigned char* bytes(QByteArrayView view) {
  return reinterpret_cast<const unsigned char*>(view.data());
}

void checkSizes(QByteArrayView key, QByteArrayView nonce, QByteArrayView data, QByteArrayView aad) {
  if (key.size() != AesGcm::keySize) throw CryptoError("AES-256-GCM key must be 32 bytes");
  if (nonce.size() != AesGcm::nonceSize) throw CryptoError("AES-GCM nonce must be 12 bytes");
  if (data.size() > std::numeric_limits<int>::max() || aad.size() > std::numeric_limits<int>::max()) {
    throw CryptoError("AES-GCM input too long");
  }
}

openssl::CipherCtx initContext(QByteArrayView key, QByteArrayView nonce, bool encrypt) {
  openssl::CipherCtx ctx(openssl::checkPtr(EVP_CIPHER_CTX_new(), "AES-GCM context"));
  // The default IV length of the GCM cipher is 12 bytes, which is ours.
  openssl::check(
      EVP_CipherInit_ex2(ctx.get(), openssl::aes256Gcm(), bytes(key), bytes(nonce), encrypt ? 1 : 0, nullptr),
      "AES-GCM init");
  return ctx;
}

void addAad(EVP_CIPHER_CTX* ctx, QByteArrayView aad) {
  if (aad.isEmpty()) return;
  int ignored = 0;
  openssl::check(EVP_CipherUpdate(ctx, nullptr, &ignored, bytes(aad), static_cast<int>(aad.size())),
                 "AES-GCM AAD");
}

}  // namespace

AesGcmSealed AesGcm::seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                          QByteArrayView aad) {
  checkSizes(key, nonce, plaintext, aad);
  auto ctx = initContext(key, nonce, true);
  addAad(ctx.get(), aad);
  AesGcmSealed sealed;
  sealed.ciphertext = QByteArray(plaintext.size(), Qt::Uninitialized);
  int written = 0;
  if (!plaintext.isEmpty()) {
    openssl::check(EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(sealed.ciphertext.data()),
                                    &written, bytes(plaintext), static_cast<int>(plaintext.size())),
                   "AES-GCM encrypt");
  }
  int finalLength = 0;
  openssl::check(
      EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(sealed.ciphertext.data()) + written,
                         &finalLength),
      "AES-GCM final");
  if (written + finalLength != plaintext.size()) openssl::fail("AES-GCM length");
  sealed.tag = QByteArray(tagSize, Qt::Uninitialized);
  openssl::check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, tagSize, sealed.tag.data()),
                 "AES-GCM tag");
  return sealed;
}

QByteArray AesGcm::open(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext,
                        QByteArrayView tag, QByteArrayView aad) {
  checkSizes(key, nonce, ciphertext, aad);
  if (tag.size() != tagSize) throw AuthenticationError();
  auto ctx = initContext(key, nonce, false);
  addAad(ctx.get(), aad);
  QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
  int written = 0;
  if (!ciphertext.isEmpty()) {
    openssl::check(EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &written,
                                    bytes(ciphertext), static_cast<int>(ciphertext.size())),
                   "AES-GCM decrypt");
  }
  openssl::check(
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, tagSize, const_cast<char*>(tag.data())),
      "AES-GCM set tag");
  int finalLength = 0;
  if (EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plaintext.data()) + written,
                         &finalLength) != 1) {
    // Nothing of an unauthenticated plaintext leaves this function.
    wipeBytes(plaintext);
    ERR_clear_error();
    throw AuthenticationError();
  }
  return plaintext;
}

}  // namespace lumex
