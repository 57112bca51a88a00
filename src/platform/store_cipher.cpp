/*
 * Derives two 32-byte keys from one master key, seals and opens entries under the first and hashes
 * entry names under the second. The member functions pass their derived key to the static ones,
 * which take any 32-byte key and keep no state between calls. A failed seal throws, while opening
 * gives nullopt for bytes that are too short or do not authenticate; a key of the wrong length
 * throws in both directions.
 */
#include "platform/store_cipher.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "platform/secure_storage.h"

namespace lumex {

namespace {

constexpr int keySize = 32;

// OpenSSL failures thrown from here all carry the kind `unavailable`; a wrong key length is a
// std::invalid_argument instead.
SecureStorageError cryptoFailure(const char* what) {
  return SecureStorageError(SecureStorageError::Kind::unavailable, what);
}

const unsigned char* bytes(QByteArrayView data) {
  return reinterpret_cast<const unsigned char*>(data.data());
}
unsigned char* bytes(QByteArray& data) { return reinterpret_cast<unsigned char*>(data.data()); }

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newContext() {
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) throw cryptoFailure("cannot allocate a cipher context");
  return context;
}

// HKDF with SHA-256 and no salt: the label goes in as the info input, so one master key gives an
// independent key per label. Changing a label changes its key, and entries already sealed or
// hashed under the old one would no longer open or be found.
QByteArray derive(const QByteArray& masterKey, const char* label) {
  using Kdf = std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)>;
  using KdfContext = std::unique_ptr<EVP_KDF_CTX, decltype(&EVP_KDF_CTX_free)>;
  Kdf kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), &EVP_KDF_free);
  if (!kdf) throw cryptoFailure("HKDF is not available");
  KdfContext context(EVP_KDF_CTX_new(kdf.get()), &EVP_KDF_CTX_free);
  if (!context) throw cryptoFailure("cannot allocate a key derivation context");
  char digest[] = "SHA256";
  // The parameters below hold pointers, not copies, and want writable memory, so `digest`, `key`
  // and `info` are locals that outlive the derive call.
  QByteArray key = masterKey;
  QByteArray info(label);
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), static_cast<size_t>(key.size())),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), static_cast<size_t>(info.size())),
      OSSL_PARAM_construct_end(),
  };
  QByteArray derived(keySize, Qt::Uninitialized);
  if (EVP_KDF_derive(context.get(), bytes(derived), keySize, params) != 1)
    throw cryptoFailure("cannot derive the secure store's keys");
  return derived;
}

}  // namespace

StoreCipher::StoreCipher(const QByteArray& masterKey) {
  // HKDF takes input of any length, so a wrong size has to be stopped here.
  if (masterKey.size() != keySize) throw std::invalid_argument("the master key must be 32 bytes");
  _sealKey = derive(masterKey, "lumex secure store: entries");
  _lookupKey = derive(masterKey, "lumex secure store: lookup");
}

QByteArray StoreCipher::seal(QByteArrayView plaintext, QByteArrayView aad) const {
  return sealWithKey(_sealKey, plaintext, aad);
}

std::optional<QByteArray> StoreCipher::open(QByteArrayView sealed, QByteArrayView aad) const {
  return openWithKey(_sealKey, sealed, aad);
}

QByteArray StoreCipher::lookupHash(QByteArrayView name) const {
  QByteArray hash(hashSize, Qt::Uninitialized);
  unsigned int length = 0;
  // No random part goes in, unlike in seal(): the same name must give the same hash each time, or
  // a lookup would miss its entry.
  if (!HMAC(EVP_sha256(), _lookupKey.constData(), keySize, bytes(name), static_cast<size_t>(name.size()),
            bytes(hash), &length) ||
      length != hashSize)
    throw cryptoFailure("cannot hash an entry name");
  return hash;
}

QByteArray StoreCipher::sealWithKey(QByteArrayView key, QByteArrayView plaintext, QByteArrayView aad) {
  if (key.size() != keySize) throw std::invalid_argument("the key must be 32 bytes");
  // 100 bytes of plaintext give 12 + 100 + 16 = 128 bytes; an empty plaintext gives 28.
  QByteArray out(nonceSize + plaintext.size() + tagSize, Qt::Uninitialized);
  unsigned char* nonce = bytes(out);
  unsigned char* ciphertext = nonce + nonceSize;
  // A fresh nonce for each call: GCM loses its protection when a nonce repeats under the same key.
  if (RAND_bytes(nonce, nonceSize) != 1) throw cryptoFailure("the random source failed");
  auto context = newContext();
  int length = 0;
  int finalLength = 0;
  // The order matters: the cipher is chosen first so that the nonce length can be set before the
  // key and nonce go in, the `aad` is fed with a null output before the plaintext, and the tag
  // exists only after the final call.
  const bool ok =
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytes(key), nonce) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, bytes(aad), static_cast<int>(aad.size())) == 1 &&
      EVP_EncryptUpdate(context.get(), ciphertext, &length, bytes(plaintext),
                        static_cast<int>(plaintext.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), ciphertext + length, &finalLength) == 1 &&
      length + finalLength == plaintext.size() &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, tagSize, ciphertext + plaintext.size()) == 1;
  if (!ok) throw cryptoFailure("cannot encrypt a secure store entry");
  return out;
}

std::optional<QByteArray> StoreCipher::openWithKey(QByteArrayView key, QByteArrayView sealed,
                                                   QByteArrayView aad) {
  if (key.size() != keySize) throw std::invalid_argument("the key must be 32 bytes");
  // 28 bytes is the shortest sealed form, that of an empty plaintext; with 27 the ciphertext size
  // below would be -1.
  if (sealed.size() < nonceSize + tagSize) return std::nullopt;
  const qsizetype ciphertextSize = sealed.size() - nonceSize - tagSize;
  const unsigned char* nonce = bytes(sealed);
  const unsigned char* ciphertext = nonce + nonceSize;
  QByteArray tag(reinterpret_cast<const char*>(ciphertext + ciphertextSize), tagSize);
  QByteArray plaintext(ciphertextSize, Qt::Uninitialized);
  auto context = newContext();
  int length = 0;
  int finalLength = 0;
  // Decryption fills `plaintext` before anything is verified. The final call compares the tag, so
  // the tag is set before it, and the buffer may be handed out only when the whole chain
  // succeeded.
  const bool ok =
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, nonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytes(key), nonce) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, bytes(aad), static_cast<int>(aad.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), bytes(plaintext), &length, ciphertext,
                        static_cast<int>(ciphertextSize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, tagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), bytes(plaintext) + length, &finalLength) == 1 &&
      length + finalLength == ciphertextSize;
  if (!ok) return std::nullopt;
  return plaintext;
}

}  // namespace lumex
