/*
 * Runs AES-256-GCM over a message piece by piece, keeping the cipher state in an OpenSSL context
 * between calls. A factory checks key and nonce and starts the context, update carries data
 * through it, and one finish call, matching the direction chosen at the start, ends it. Pieces
 * must come in message order, because the key stream and the running tag advance with each one.
 */
#include "core/crypto/aes_gcm_stream.h"

#include <openssl/err.h>

#include <limits>

#include "core/crypto/aes_gcm.h"
#include "core/crypto/crypto_errors.h"
#include "core/crypto/openssl_handles.h"

namespace lumex {

struct AesGcmStream::Context {
  openssl::CipherCtx ctx;
};

namespace {

std::unique_ptr<EVP_CIPHER_CTX, openssl::CipherCtxFree> start(QByteArrayView key, QByteArrayView nonce,
                                                              bool encrypt) {
  // OpenSSL takes both as bare pointers and reads a fixed number of bytes, so the lengths are
  // checked before init.
  if (key.size() != AesGcm::keySize) throw CryptoError("AES-256-GCM key must be 32 bytes");
  if (nonce.size() != AesGcm::nonceSize) throw CryptoError("AES-GCM nonce must be 12 bytes");
  openssl::CipherCtx ctx(openssl::checkPtr(EVP_CIPHER_CTX_new(), "AES-GCM context"));
  openssl::check(
      EVP_CipherInit_ex2(ctx.get(), openssl::aes256Gcm(), reinterpret_cast<const unsigned char*>(key.data()),
                         reinterpret_cast<const unsigned char*>(nonce.data()), encrypt ? 1 : 0, nullptr),
      "AES-GCM init");
  return ctx;
}

}  // namespace

AesGcmStream::AesGcmStream(std::unique_ptr<Context> context) : _context(std::move(context)) {}
AesGcmStream::AesGcmStream(AesGcmStream&&) noexcept = default;
AesGcmStream& AesGcmStream::operator=(AesGcmStream&&) noexcept = default;
AesGcmStream::~AesGcmStream() = default;

AesGcmStream AesGcmStream::encryptor(QByteArrayView key, QByteArrayView nonce) {
  return AesGcmStream(std::make_unique<Context>(Context{start(key, nonce, true)}));
}

AesGcmStream AesGcmStream::decryptor(QByteArrayView key, QByteArrayView nonce) {
  return AesGcmStream(std::make_unique<Context>(Context{start(key, nonce, false)}));
}

void AesGcmStream::update(QByteArrayView in, char* out) {
  // OpenSSL counts in int, so larger input is split: 3 GiB goes through as three calls of
  // 1073741823 bytes and one of 3.
  constexpr qsizetype step = std::numeric_limits<int>::max() / 2;
  for (qsizetype done = 0; done < in.size();) {
    const int length = static_cast<int>(std::min(step, in.size() - done));
    int written = 0;
    openssl::check(
        EVP_CipherUpdate(_context->ctx.get(), reinterpret_cast<unsigned char*>(out + done), &written,
                         reinterpret_cast<const unsigned char*>(in.data() + done), length),
        "AES-GCM update");
    // GCM is a stream mode: every byte comes out at once.
    if (written != length) openssl::fail("AES-GCM length");
    done += length;
  }
}

QByteArray AesGcmStream::finishTag() {
  int finalLength = 0;
  // GCM has no bytes left to write here, but the call needs a buffer. It completes the tag, so it
  // must come before the tag is fetched.
  unsigned char none[16];
  openssl::check(EVP_CipherFinal_ex(_context->ctx.get(), none, &finalLength), "AES-GCM final");
  QByteArray tag(AesGcm::tagSize, Qt::Uninitialized);
  openssl::check(EVP_CIPHER_CTX_ctrl(_context->ctx.get(), EVP_CTRL_AEAD_GET_TAG, AesGcm::tagSize, tag.data()),
                 "AES-GCM tag");
  return tag;
}

bool AesGcmStream::finishVerify(QByteArrayView tag) {
  if (tag.size() != AesGcm::tagSize) return false;
  // The expected tag must be in the context before the final call, which compares it.
  openssl::check(EVP_CIPHER_CTX_ctrl(_context->ctx.get(), EVP_CTRL_AEAD_SET_TAG, AesGcm::tagSize,
                                     const_cast<char*>(tag.data())),
                 "AES-GCM set tag");
  int finalLength = 0;
  unsigned char none[16];
  if (EVP_CipherFinal_ex(_context->ctx.get(), none, &finalLength) != 1) {
    // A mismatch is an ordinary answer here, so its error must not stay in the thread's queue for
    // a later call to find.
    ERR_clear_error();
    return false;
  }
  return true;
}

}  // namespace lumex
