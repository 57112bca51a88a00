#pragma once
// The cipher of the media cache's files on disk: AES-256-GCM under one
// random key of this computer, kept in secure storage. A cache file is the
// 12-byte nonce, the ciphertext and the 16-byte tag, nothing else.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <optional>

#include "core/crypto/aes_gcm.h"
#include "core/crypto/aes_gcm_stream.h"
#include "platform/secure_storage.h"

class QIODevice;

namespace lumex {

class MediaCacheCrypto {
 public:
  static inline const QString keyName = QStringLiteral("media_cache_key_v1");
  // Nonce and tag around the ciphertext.
  static constexpr qsizetype overhead = AesGcm::nonceSize + AesGcm::tagSize;
  static inline const QString invalidBlob = QStringLiteral("invalid_media_cache_blob");

  explicit MediaCacheCrypto(SecureStorage& storage);

  // The stored key, made and stored on first use. Held for the run once
  // read, so concurrent first uses never write files under two keys. A
  // stored value that is not a 32-byte key is replaced: the cache can always
  // be downloaded again, a half-readable key cannot be mended.
  QByteArray secretKey();
  // The same key for a caller on the UI thread: a new key's random bytes are
  // drawn on a worker, since the generator's first use in a process sets up
  // the crypto library, which takes milliseconds. A key that another use
  // made meanwhile is the one answered.
  QCoro::Task<QByteArray> secretKeyOffThread();
  QByteArray encrypt(QByteArrayView plain);
  // Fails with StateError("invalid_media_cache_blob") below 28 bytes and
  // with AuthenticationError when the blob does not open.
  QByteArray decrypt(QByteArrayView blob);
  void clearKey();

  // Streaming forms for the background worker, given the key beforehand.
  class Writer {
   public:
    // Writes the nonce at once.
    Writer(const QByteArray& key, QIODevice& out);
    void write(QByteArrayView plain);
    // Writes the tag.
    void finish();

   private:
    QIODevice& _out;
    std::optional<AesGcmStream> _stream;
  };
  // Decrypts a cache file into `out` piece by piece; `out` must be discarded
  // when this throws (same errors as decrypt).
  static void decryptStream(const QByteArray& key, QIODevice& in, QIODevice& out);

 private:
  // The held or stored key; none when there is none yet.
  std::optional<QByteArray> _knownKey();
  QByteArray _keep(const QByteArray& key);

  SecureStorage& _storage;
  std::optional<QByteArray> _key;
};

}  // namespace lumex
