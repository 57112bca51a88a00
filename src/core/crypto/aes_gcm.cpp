#include "core/crypto/aes_gcm.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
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

// A context with the key schedule made; each message sets only its nonce.
// The default IV length of the GCM cipher is 12 bytes, which is ours.
EVP_CIPHER_CTX* keyedContext(QByteArrayView key, bool encrypt) {
  if (key.size() != AesGcm::keySize) throw CryptoError("AES-256-GCM key must be 32 bytes");
  openssl::CipherCtx ctx(openssl::checkPtr(EVP_CIPHER_CTX_new(), "AES-GCM context"));
  openssl::check(
      EVP_CipherInit_ex2(ctx.get(), openssl::aes256Gcm(), bytes(key), nullptr, encrypt ? 1 : 0, nullptr),
      "AES-GCM init");
  return ctx.release();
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
  AesGcmSealed sealed;
  sealed.ciphertext = QByteArray(plaintext.size(), Qt::Uninitialized);
  sealed.tag = QByteArray(tagSize, Qt::Uninitialized);
  AesGcmSealer(key).seal(nonce, plaintext, aad, reinterpret_cast<unsigned char*>(sealed.ciphertext.data()),
                         reinterpret_cast<unsigned char*>(sealed.tag.data()));
  return sealed;
}

QByteArray AesGcm::open(QByteArrayView key, QByteArrayView nonce, QByteArrayView ciphertext,
                        QByteArrayView tag, QByteArrayView aad) {
  checkSizes(key, nonce, ciphertext, aad);
  if (tag.size() != tagSize) throw AuthenticationError();
  QByteArray plaintext;
  if (!AesGcmOpener(key).open(nonce, ciphertext, tag, aad, plaintext)) throw AuthenticationError();
  return plaintext;
}

AesGcmSealer::AesGcmSealer(QByteArrayView key) : _ctx(keyedContext(key, true)) {}

AesGcmSealer::~AesGcmSealer() { EVP_CIPHER_CTX_free(_ctx); }

void AesGcmSealer::seal(QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad,
                        unsigned char* ciphertext, unsigned char* tag) {
  if (nonce.size() != AesGcm::nonceSize) throw CryptoError("AES-GCM nonce must be 12 bytes");
  if (plaintext.size() > std::numeric_limits<int>::max() || aad.size() > std::numeric_limits<int>::max())
    throw CryptoError("AES-GCM input too long");
  openssl::check(EVP_CipherInit_ex2(_ctx, nullptr, nullptr, bytes(nonce), 1, nullptr), "AES-GCM nonce");
  addAad(_ctx, aad);
  int written = 0;
  if (!plaintext.isEmpty()) {
    openssl::check(
        EVP_CipherUpdate(_ctx, ciphertext, &written, bytes(plaintext), static_cast<int>(plaintext.size())),
        "AES-GCM encrypt");
  }
  int finalLength = 0;
  openssl::check(EVP_CipherFinal_ex(_ctx, ciphertext + written, &finalLength), "AES-GCM final");
  if (written + finalLength != plaintext.size()) openssl::fail("AES-GCM length");
  openssl::check(EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_AEAD_GET_TAG, AesGcm::tagSize, tag), "AES-GCM tag");
}

AesGcmOpener::AesGcmOpener(QByteArrayView key) : _ctx(keyedContext(key, false)) {}

AesGcmOpener::~AesGcmOpener() { EVP_CIPHER_CTX_free(_ctx); }

bool AesGcmOpener::open(QByteArrayView nonce, QByteArrayView ciphertext, QByteArrayView tag,
                        QByteArrayView aad, QByteArray& out) {
  out.resize(0);
  if (nonce.size() != AesGcm::nonceSize || tag.size() != AesGcm::tagSize) return false;
  if (ciphertext.size() > std::numeric_limits<int>::max() || aad.size() > std::numeric_limits<int>::max())
    return false;
  EVP_CIPHER_CTX* ctx = _ctx;
  openssl::check(EVP_CipherInit_ex2(ctx, nullptr, nullptr, bytes(nonce), 0, nullptr), "AES-GCM nonce");
  addAad(ctx, aad);
  out.resize(ciphertext.size());
  auto* plain = reinterpret_cast<unsigned char*>(out.data());
  int written = 0;
  if (!ciphertext.isEmpty()) {
    openssl::check(
        EVP_CipherUpdate(ctx, plain, &written, bytes(ciphertext), static_cast<int>(ciphertext.size())),
        "AES-GCM decrypt");
  }
  openssl::check(
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, AesGcm::tagSize, const_cast<char*>(tag.data())),
      "AES-GCM set tag");
  int finalLength = 0;
  if (EVP_CipherFinal_ex(ctx, plain + written, &finalLength) != 1) {
    // Nothing of an unauthenticated plaintext leaves this function.
    OPENSSL_cleanse(out.data(), static_cast<size_t>(out.size()));
    out.resize(0);
    ERR_clear_error();
    return false;
  }
  return true;
}

}  // namespace lumex
