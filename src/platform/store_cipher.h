#pragma once
// The secure store's cryptography: AES-256-GCM sealing (12-byte random nonce
// and 16-byte tag around the ciphertext) and the keyed hash that finds an
// entry by name without storing the name readably. Both keys are derived from
// the 32-byte master key, so one key kept in the keyring or key file serves
// both.

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

namespace lumex {

class StoreCipher {
 public:
  static constexpr qsizetype nonceSize = 12;
  static constexpr qsizetype tagSize = 16;
  static constexpr qsizetype hashSize = 32;

  // Throws std::invalid_argument for a key that is not 32 bytes.
  explicit StoreCipher(const QByteArray& masterKey);

  // nonce | ciphertext | tag.
  QByteArray seal(QByteArrayView plaintext, QByteArrayView aad) const;
  // nullopt when the bytes are not what seal() made with this key and `aad`.
  std::optional<QByteArray> open(QByteArrayView sealed, QByteArrayView aad) const;
  // HMAC-SHA256 under the lookup key.
  QByteArray lookupHash(QByteArrayView name) const;

  // The same sealing under a key of the caller's (the older single-file store
  // used the master key itself).
  static QByteArray sealWithKey(QByteArrayView key, QByteArrayView plaintext, QByteArrayView aad);
  static std::optional<QByteArray> openWithKey(QByteArrayView key, QByteArrayView sealed, QByteArrayView aad);

 private:
  QByteArray _sealKey;
  QByteArray _lookupKey;
};

}  // namespace lumex
