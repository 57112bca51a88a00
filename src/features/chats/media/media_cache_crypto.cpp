/*
 * Encrypts cached media with one AES-GCM key kept in secure storage. The key is taken from memory,
 * then from storage, and drawn anew only when neither has a usable one. Whole blobs and streams
 * share one layout: nonce, ciphertext, tag. A stream is made by constructing a Writer, calling
 * write for each part and finish once at the end.
 */
#include "features/chats/media/media_cache_crypto.h"

#include <QFileDevice>
#include <QIODevice>
#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "core/crypto/background_worker.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"
#include "core/errors/state_error.h"
#include "platform/disk_space.h"
#include "platform/file_slices.h"

namespace lumex {

namespace {

// The largest part decryptStream holds at once, so memory use does not grow with the file.
constexpr qint64 kPiece = qint64(1) << 20;

void writeAll(QIODevice& out, QByteArrayView bytes) {
  // Cleared first so that an old error is not taken for the cause of this failure, and copied
  // below before other calls can change it.
  errno = 0;
  if (writeInSlices(out, bytes) != bytes.size()) {
    const int error = errno;
    const auto* file = qobject_cast<const QFileDevice*>(&out);
    if (file && failedForLackOfSpace(*file, error)) {
      throw DiskFullError("cannot write the media cache: no space left on the disk");
    }
    throw std::runtime_error("cannot write the media cache: " + out.errorString().toStdString());
  }
}

}  // namespace

MediaCacheCrypto::MediaCacheCrypto(SecureStorage& storage) : _storage(storage) {}

std::optional<QByteArray> MediaCacheCrypto::_knownKey() {
  if (_key) return _key;
  if (const auto stored = _storage.read(keyName)) {
    try {
      const QByteArray key = b64Decode(QStringView(*stored));
      // A stored key of the wrong length is treated like no key. The callers then draw and store a
      // new one, and blobs made under an older key no longer open.
      if (key.size() == AesGcm::keySize) {
        _key = key;
        return key;
      }
    } catch (const FormatError&) {
      // Replaced by the caller.
    }
  }
  return std::nullopt;
}

QByteArray MediaCacheCrypto::_keep(const QByteArray& key) {
  // Storage comes first: if it throws, the key is not kept in memory and nothing gets encrypted
  // under a key that was never saved.
  _storage.write(keyName, b64Encode(key));
  _key = key;
  return key;
}

QByteArray MediaCacheCrypto::secretKey() {
  if (const auto known = _knownKey()) return *known;
  return _keep(secureRandomBytes(AesGcm::keySize));
}

QCoro::Task<QByteArray> MediaCacheCrypto::secretKeyOffThread() {
  if (const auto known = _knownKey()) co_return *known;
  auto draw = [] { return secureRandomBytes(AesGcm::keySize); };
  auto drawing = runInBackground(std::move(draw));
  const QByteArray drawn = co_await std::move(drawing);
  // Read again: the check and the write below run together on this thread.
  if (const auto known = _knownKey()) co_return *known;
  co_return _keep(drawn);
}

QByteArray MediaCacheCrypto::encrypt(QByteArrayView plain) {
  // A new nonce for each blob is essential: repeating one under the same key breaks AES-GCM.
  const QByteArray nonce = secureRandomBytes(AesGcm::nonceSize);
  const AesGcmSealed sealed = AesGcm::seal(secretKey(), nonce, plain, {});
  return nonce + sealed.ciphertext + sealed.tag;
}

QByteArray MediaCacheCrypto::decrypt(QByteArrayView blob) {
  // Shorter input cannot hold a nonce and a tag, and the slices below would run out of range.
  if (blob.size() < overhead) throw StateError(invalidBlob);
  const qsizetype body = blob.size() - overhead;
  return AesGcm::open(secretKey(), blob.first(AesGcm::nonceSize), blob.sliced(AesGcm::nonceSize, body),
                      blob.last(AesGcm::tagSize), {});
}

// The next use draws a new key, so blobs encrypted before this call can no longer be opened.
void MediaCacheCrypto::clearKey() {
  _key.reset();
  _storage.remove(keyName);
}

// The nonce is written at once, so the device must already be open for writing, and it must
// outlive the Writer.
MediaCacheCrypto::Writer::Writer(const QByteArray& key, QIODevice& out) : _out(out) {
  const QByteArray nonce = secureRandomBytes(AesGcm::nonceSize);
  _stream.emplace(AesGcmStream::encryptor(key, nonce));
  writeAll(_out, nonce);
}

void MediaCacheCrypto::Writer::write(QByteArrayView plain) {
  QByteArray sealed(plain.size(), Qt::Uninitialized);
  _stream->update(plain, sealed.data());
  writeAll(_out, sealed);
}

// Without the tag written here decryptStream rejects the file.
void MediaCacheCrypto::Writer::finish() { writeAll(_out, _stream->finishTag()); }

// The input must know its size and stand at its start. Plain bytes reach the output before the tag
// is checked, so when this throws the caller must discard what was written.
void MediaCacheCrypto::decryptStream(const QByteArray& key, QIODevice& in, QIODevice& out) {
  const qint64 size = in.size();
  if (size < overhead) throw StateError(invalidBlob);
  const QByteArray nonce = in.read(AesGcm::nonceSize);
  if (nonce.size() != AesGcm::nonceSize) throw StateError(invalidBlob);
  AesGcmStream stream = AesGcmStream::decryptor(key, nonce);
  qint64 remaining = size - overhead;
  // Both buffers serve every piece: no fresh memory per piece.
  QByteArray piece(std::min(kPiece, remaining), Qt::Uninitialized);
  QByteArray plain(piece.size(), Qt::Uninitialized);
  // A body of 2.5 MiB takes at least three rounds; an empty one takes none, and its tag is still
  // checked.
  while (remaining > 0) {
    const qint64 got = readInSlices(in, piece.data(), std::min(kPiece, remaining));
    // The input ended before the size it reported.
    if (got <= 0) throw StateError(invalidBlob);
    remaining -= got;
    stream.update(QByteArrayView(piece.constData(), got), plain.data());
    writeAll(out, QByteArrayView(plain.constData(), got));
  }
  if (!stream.finishVerify(in.read(AesGcm::tagSize))) throw AuthenticationError();
}

}  // namespace lumex
