/*
 * Seals and opens AES-256-GCM messages in two ways. One-shot sealing, the reusable sealer and
 * one-shot opening run on OpenSSL's EVP cipher, where a keyed context takes a nonce, then the
 * associated data, then the text, then the tag step, in that order. The reusable opener drives
 * OpenSSL's lower-level GCM mode, which calls back into the two block functions here for its AES
 * work. Both opening paths write plaintext before the tag is checked, so both wipe it when the
 * check fails.
 */
#include "core/crypto/aes_gcm.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"
#include "core/crypto/openssl_handles.h"

namespace lumex {

namespace {

const unsigned char* bytes(QByteArrayView view) {
  return reinterpret_cast<const unsigned char*>(view.data());
}

// The length limit exists because EVP takes lengths as int; a longer input would be cut by the
// casts further down.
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
  // Checked before the init call, which reads 32 bytes from the pointer without knowing how many
  // there are.
  if (key.size() != AesGcm::keySize) throw CryptoError("AES-256-GCM key must be 32 bytes");
  openssl::CipherCtx ctx(openssl::checkPtr(EVP_CIPHER_CTX_new(), "AES-GCM context"));
  openssl::check(
      EVP_CipherInit_ex2(ctx.get(), openssl::aes256Gcm(), bytes(key), nullptr, encrypt ? 1 : 0, nullptr),
      "AES-GCM init");
  // Ownership passes to the caller, who must free the context. Until this point the handle frees
  // it if a check throws.
  return ctx.release();
}

// Must run after the nonce is set and before any text. The null output pointer is what tells EVP
// that these bytes are associated data, to be authenticated but not encrypted.
void addAad(EVP_CIPHER_CTX* ctx, QByteArrayView aad) {
  if (aad.isEmpty()) return;
  int ignored = 0;
  openssl::check(EVP_CipherUpdate(ctx, nullptr, &ignored, bytes(aad), static_cast<int>(aad.size())),
                 "AES-GCM AAD");
}

const EVP_CIPHER* aes256Ecb() {
  // Fetched once and shared by every opener, since a fetch is a costly lookup; initialisation of a
  // local static is thread-safe.
  static const openssl::Cipher cipher(
      openssl::checkPtr(EVP_CIPHER_fetch(nullptr, "AES-256-ECB", nullptr), "fetch AES-256-ECB"));
  return cipher.get();
}

}  // namespace

// Handed to OpenSSL as the opaque key pointer of both block functions. These return void, so a
// cipher error can only be reported through the flag.
struct AesGcmOpener::Blocks {
  openssl::CipherCtx ecb;
  // Set when the cipher failed within an open (never expected): that open
  // then fails, whatever its tag says.
  bool failed = false;
};

namespace {

// GCM's block function: one block under the key.
void encryptBlock(const unsigned char in[16], unsigned char out[16], const void* key) {
  // The callback signature makes the key const, but the cipher context and the flag both have to
  // change; the object itself was not created const.
  auto* blocks = const_cast<AesGcmOpener::Blocks*>(static_cast<const AesGcmOpener::Blocks*>(key));
  if (EVP_Cipher(blocks->ecb.get(), out, in, 16) != 16) {
    blocks->failed = true;
    // Leaves GCM with defined bytes to go on with; the flag is what makes the result fail.
    std::memset(out, 0, 16);
  }
}

// GCM's counter mode over whole blocks: the counter is the last 32 bits of
// `ivec`, big-endian, and wraps without carry. The counter blocks go through
// AES in batches, so a long message keeps AES-NI's pipeline full.
void encryptCounterBlocks(const unsigned char* in, unsigned char* out, size_t blocks, const void* key,
                          const unsigned char ivec[16]) {
  auto* cipher = const_cast<AesGcmOpener::Blocks*>(static_cast<const AesGcmOpener::Blocks*>(key));
  constexpr size_t batch = 64;
  unsigned char stream[batch * 16];
  quint32 counter =
      (quint32(ivec[12]) << 24) | (quint32(ivec[13]) << 16) | (quint32(ivec[14]) << 8) | ivec[15];
  // The largest batch so far, so that only the touched part of the buffer is wiped. For 150 blocks
  // the batches are 64, 64 and 22, and `used` stays at 64, which is 1024 bytes.
  size_t used = 0;
  while (blocks > 0) {
    const size_t n = std::min(blocks, batch);
    used = std::max(used, n);
    for (size_t b = 0; b < n; ++b, ++counter) {
      unsigned char* block = stream + 16 * b;
      // The first 12 bytes are the same in each counter block. `ivec` is never written back: the
      // running counter lives in this function, and GCM advances its own copy after the call.
      std::memcpy(block, ivec, 12);
      block[12] = static_cast<unsigned char>(counter >> 24);
      block[13] = static_cast<unsigned char>(counter >> 16);
      block[14] = static_cast<unsigned char>(counter >> 8);
      block[15] = static_cast<unsigned char>(counter);
    }
    const int size = static_cast<int>(16 * n);
    // Encrypts the counter blocks in place, turning them into key stream.
    if (EVP_Cipher(cipher->ecb.get(), stream, stream, static_cast<unsigned int>(size)) != size) {
      cipher->failed = true;
      std::memset(stream, 0, sizeof stream);
    }
    for (size_t i = 0; i < 16 * n; ++i) out[i] = static_cast<unsigned char>(in[i] ^ stream[i]);
    in += 16 * n;
    out += 16 * n;
    blocks -= n;
  }
  // The key stream is as sensitive as the plaintext: XORed with the ciphertext it gives the
  // message back.
  OPENSSL_cleanse(stream, 16 * used);
}

}  // namespace

AesGcmSealed AesGcm::seal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext,
                          QByteArrayView aad) {
  checkSizes(key, nonce, plaintext, aad);
  AesGcmSealed sealed;
  // Left uninitialised because the sealer fills both buffers completely or throws, in which case
  // neither is returned.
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
  // One message, often a large one (a file): EVP's GCM, whose AES and GHASH
  // run stitched together.
  const openssl::CipherCtx ctx(keyedContext(key, false));
  // Null cipher and key arguments keep the key schedule already made and set only the nonce.
  openssl::check(EVP_CipherInit_ex2(ctx.get(), nullptr, nullptr, bytes(nonce), 0, nullptr), "AES-GCM nonce");
  addAad(ctx.get(), aad);
  QByteArray plaintext(ciphertext.size(), Qt::Uninitialized);
  auto* plain = reinterpret_cast<unsigned char*>(plaintext.data());
  int written = 0;
  if (!ciphertext.isEmpty()) {
    openssl::check(
        EVP_CipherUpdate(ctx.get(), plain, &written, bytes(ciphertext), static_cast<int>(ciphertext.size())),
        "AES-GCM decrypt");
  }
  // The expected tag must be in place before the final call, which does the comparison. The cast
  // only satisfies the signature; the tag is read, not changed.
  openssl::check(
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, tagSize, const_cast<char*>(tag.data())),
      "AES-GCM set tag");
  int finalLength = 0;
  if (EVP_CipherFinal_ex(ctx.get(), plain + written, &finalLength) != 1) {
    // Nothing of an unauthenticated plaintext leaves this function.
    OPENSSL_cleanse(plaintext.data(), static_cast<size_t>(plaintext.size()));
    // A failed tag is an ordinary outcome here, so its entry must not stay in the thread's error
    // queue and be taken for the cause of a later failure.
    ERR_clear_error();
    throw AuthenticationError();
  }
  return plaintext;
}

AesGcmSealer::AesGcmSealer(QByteArrayView key) : _ctx(keyedContext(key, true)) {}

AesGcmSealer::~AesGcmSealer() { EVP_CIPHER_CTX_free(_ctx); }

void AesGcmSealer::seal(QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad,
                        unsigned char* ciphertext, unsigned char* tag) {
  if (nonce.size() != AesGcm::nonceSize) throw CryptoError("AES-GCM nonce must be 12 bytes");
  if (plaintext.size() > std::numeric_limits<int>::max() || aad.size() > std::numeric_limits<int>::max())
    throw CryptoError("AES-GCM input too long");
  // Starts a new message on the same key schedule. The caller must never repeat a nonce under one
  // key: two messages would share a key stream, and GCM's authentication would break too.
  openssl::check(EVP_CipherInit_ex2(_ctx, nullptr, nullptr, bytes(nonce), 1, nullptr), "AES-GCM nonce");
  addAad(_ctx, aad);
  int written = 0;
  // An empty message skips the update and still gets a tag, which then covers only the associated
  // data.
  if (!plaintext.isEmpty()) {
    openssl::check(
        EVP_CipherUpdate(_ctx, ciphertext, &written, bytes(plaintext), static_cast<int>(plaintext.size())),
        "AES-GCM encrypt");
  }
  int finalLength = 0;
  openssl::check(EVP_CipherFinal_ex(_ctx, ciphertext + written, &finalLength), "AES-GCM final");
  if (written + finalLength != plaintext.size()) openssl::fail("AES-GCM length");
  // The tag exists only once the final call has run.
  openssl::check(EVP_CIPHER_CTX_ctrl(_ctx, EVP_CTRL_AEAD_GET_TAG, AesGcm::tagSize, tag), "AES-GCM tag");
}

AesGcmOpener::AesGcmOpener(QByteArrayView key) : _blocks(std::make_unique<Blocks>()) {
  if (key.size() != AesGcm::keySize) throw CryptoError("AES-256-GCM key must be 32 bytes");
  _blocks->ecb.reset(openssl::checkPtr(EVP_CIPHER_CTX_new(), "AES context"));
  // Encrypts although this class opens messages: counter mode uses forward AES in both directions.
  openssl::check(EVP_EncryptInit_ex2(_blocks->ecb.get(), aes256Ecb(), bytes(key), nullptr, nullptr),
                 "AES init");
  // Whole blocks go in and the same number must come out, so padding has to be off.
  EVP_CIPHER_CTX_set_padding(_blocks->ecb.get(), 0);
  // Makes the hash key from the key's AES of the zero block.
  _gcm = openssl::checkPtr(CRYPTO_gcm128_new(_blocks.get(), encryptBlock), "AES-GCM context");
  // The destructor does not run when a constructor throws, so the GCM context has to be released
  // by hand; `_blocks` frees itself.
  if (_blocks->failed) {
    CRYPTO_gcm128_release(_gcm);
    openssl::fail("AES-GCM hash key");
  }
}

// Runs before the members are destroyed, so `_blocks`, which the GCM context points to, is still
// alive.
AesGcmOpener::~AesGcmOpener() { CRYPTO_gcm128_release(_gcm); }

bool AesGcmOpener::open(QByteArrayView nonce, QByteArrayView ciphertext, QByteArrayView tag,
                        QByteArrayView aad, QByteArray& out) {
  // Emptied first, so the early returns below can't leave the previous message in the caller's
  // buffer.
  out.resize(0);
  if (nonce.size() != AesGcm::nonceSize || tag.size() != AesGcm::tagSize) return false;
  if (ciphertext.size() > std::numeric_limits<int>::max() || aad.size() > std::numeric_limits<int>::max())
    return false;
  // The flag belongs to one message; left set, it would fail every later open.
  _blocks->failed = false;
  // Also resets the hash and the lengths of the message before, which is what lets one context
  // serve many messages.
  CRYPTO_gcm128_setiv(_gcm, bytes(nonce), AesGcm::nonceSize);
  if (!aad.isEmpty() && CRYPTO_gcm128_aad(_gcm, bytes(aad), static_cast<size_t>(aad.size())) != 0)
    return false;
  out.resize(ciphertext.size());
  auto* plain = reinterpret_cast<unsigned char*>(out.data());
  const bool decrypted =
      ciphertext.isEmpty() ||
      CRYPTO_gcm128_decrypt_ctr32(_gcm, bytes(ciphertext), plain, static_cast<size_t>(ciphertext.size()),
                                  encryptCounterBlocks) == 0;
  // The tag is compared in constant time.
  if (!decrypted || CRYPTO_gcm128_finish(_gcm, bytes(tag), AesGcm::tagSize) != 0 || _blocks->failed) {
    // Nothing of an unauthenticated plaintext leaves this function.
    OPENSSL_cleanse(out.data(), static_cast<size_t>(out.size()));
    out.resize(0);
    return false;
  }
  return true;
}

}  // namespace lumex
