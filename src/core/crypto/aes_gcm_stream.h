#pragma once
// AES-256-GCM over data that arrives or leaves in pieces, so a large
// document is never held whole in plaintext and ciphertext at once. The
// bytes are those of AesGcm::seal / AesGcm::open on the whole input.

#include <QByteArray>
#include <QByteArrayView>
#include <memory>

namespace lumex {

class AesGcmStream {
 public:
  // Throws CryptoError for a key that is not 32 bytes or a nonce that is not
  // 12 bytes.
  static AesGcmStream encryptor(QByteArrayView key, QByteArrayView nonce);
  static AesGcmStream decryptor(QByteArrayView key, QByteArrayView nonce);
  AesGcmStream(AesGcmStream&&) noexcept;
  AesGcmStream& operator=(AesGcmStream&&) noexcept;
  ~AesGcmStream();

  // Transforms `in` into `out`, which must hold at least in.size() bytes.
  void update(QByteArrayView in, char* out);
  // Encryptor: the 16-byte tag.
  QByteArray finishTag();
  // Decryptor: true when the tag authenticates everything passed through
  // update. Until it does, what update produced must not be trusted.
  bool finishVerify(QByteArrayView tag);

 private:
  struct Context;
  explicit AesGcmStream(std::unique_ptr<Context> context);
  std::unique_ptr<Context> _context;
};

}  // namespace lumex
