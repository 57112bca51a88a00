/*
 * Wraps the OpenSSL calls for fetching algorithms and for making, importing and exporting raw
 * keys. Failed calls end in one function that turns the library's error queue into an exception.
 * New keys go straight into shared owners that free them through OpenSSL.
 */
#include "core/crypto/openssl_handles.h"

#include <openssl/err.h>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"

namespace lumex::openssl {

void fail(const char* step) {
  // Takes the earliest queued error; zero means the queue is empty, as it can be after a mere
  // length mismatch, and the message is then the step alone.
  const unsigned long code = ERR_get_error();
  std::string message(step);
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += ": ";
    message += text;
  }
  ERR_clear_error();
  throw CryptoError(message);
}

const EVP_CIPHER* aes256Gcm() {
  // Initialised once even with concurrent first calls; if the fetch throws, the next call tries
  // again.
  static const Cipher cipher(
      checkPtr(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr), "fetch AES-256-GCM"));
  return cipher.get();
}

const EVP_MD* sha256() {
  static const Md md(checkPtr(EVP_MD_fetch(nullptr, "SHA256", nullptr), "fetch SHA256"));
  return md.get();
}

std::shared_ptr<EVP_PKEY> generateKey(const char* algorithm) {
  PkeyCtx ctx(checkPtr(EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr), "key context"));
  check(EVP_PKEY_keygen_init(ctx.get()), "keygen init");
  EVP_PKEY* raw = nullptr;
  check(EVP_PKEY_generate(ctx.get(), &raw), "keygen");
  return std::shared_ptr<EVP_PKEY>(raw, PkeyFree());
}

std::shared_ptr<EVP_PKEY> keyFromPrivateBytes(int type, QByteArrayView bytes) {
  EVP_PKEY* raw = checkPtr(
      EVP_PKEY_new_raw_private_key(type, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()),
                                   static_cast<size_t>(bytes.size())),
      "private key");
  return std::shared_ptr<EVP_PKEY>(raw, PkeyFree());
}

QByteArray publicBytes(EVP_PKEY* key, qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  // Passed in as the buffer's capacity, and set by the library to the bytes written.
  size_t length = static_cast<size_t>(size);
  check(EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(bytes.data()), &length),
        "public key");
  // A shorter key would leave uninitialised bytes at the end of the result.
  if (length != static_cast<size_t>(size)) fail("public key length");
  return bytes;
}

QByteArray privateBytes(EVP_PKEY* key, qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  size_t length = static_cast<size_t>(size);
  if (EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char*>(bytes.data()), &length) != 1 ||
      length != static_cast<size_t>(size)) {
    // Must come before the throw, since the buffer may already hold key material.
    wipeBytes(bytes);
    fail("private key bytes");
  }
  return bytes;
}

}  // namespace lumex::openssl
