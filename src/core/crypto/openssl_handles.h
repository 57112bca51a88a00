#pragma once
// Owners for OpenSSL objects, so no context or key outlives its use or leaks
// on an exception. Internal to the crypto area.

#include <openssl/evp.h>
#include <openssl/kdf.h>

#include <QByteArray>
#include <QByteArrayView>
#include <memory>
#include <string>

namespace lumex::openssl {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct CipherFree {
  void operator()(EVP_CIPHER* p) const { EVP_CIPHER_free(p); }
};
struct MdFree {
  void operator()(EVP_MD* p) const { EVP_MD_free(p); }
};
struct MacFree {
  void operator()(EVP_MAC* p) const { EVP_MAC_free(p); }
};
struct MacCtxFree {
  void operator()(EVP_MAC_CTX* p) const { EVP_MAC_CTX_free(p); }
};

using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using Cipher = std::unique_ptr<EVP_CIPHER, CipherFree>;
using Md = std::unique_ptr<EVP_MD, MdFree>;
using Mac = std::unique_ptr<EVP_MAC, MacFree>;
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// Throws CryptoError naming the step and the library's last error, and clears
// the library's error queue so a later failure is not misreported.
[[noreturn]] void fail(const char* step);

// Checks a return value of 1 (OpenSSL's success) or a non-null pointer.
inline void check(int result, const char* step) {
  if (result != 1) fail(step);
}
template <typename T>
T* checkPtr(T* pointer, const char* step) {
  if (!pointer) fail(step);
  return pointer;
}

// Algorithms fetched once for the life of the process; fetching per call
// costs more than the operation on short inputs.
const EVP_CIPHER* aes256Gcm();
const EVP_MD* sha256();

// Key objects are immutable once made, so owners may share them.
std::shared_ptr<EVP_PKEY> generateKey(const char* algorithm);
std::shared_ptr<EVP_PKEY> keyFromPrivateBytes(int type, QByteArrayView bytes);
QByteArray publicBytes(EVP_PKEY* key, qsizetype size);
// Wiped again if the library answers anything unexpected.
QByteArray privateBytes(EVP_PKEY* key, qsizetype size);

}  // namespace lumex::openssl
