#pragma once
// Files sent in chats are uploaded as a small self-describing blob,
// {"v":1,"n","c","m"} in UTF-8, sealed under a fresh random key per file. The
// key travels inside the (end-to-end encrypted) message, never in the blob.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>

class QIODevice;

namespace lumex {

struct EncryptedAttachment {
  QByteArray ciphertextBlob;
  // The file's key, standard padded base64 (44 characters).
  QString keyB64;
};

class AttachmentCrypto {
 public:
  static inline const QString mimeType = QStringLiteral("application/x-tavrel-attachment-v1");

  // Runs in the background worker: files can be large.
  QCoro::Task<EncryptedAttachment> encryptBytes(QByteArray fileBytes) const;

  // A blob without "n", "c" or "m" fails with StateError("invalid_attachment_blob");
  // other faults (not UTF-8 JSON, not an object, bad base64, wrong key,
  // altered bytes) fail with their own decoding or authentication error.
  // "v" is not examined.
  QCoro::Task<QByteArray> decryptBytes(QByteArray blob, QString keyB64) const;

  // The same, on the calling thread.
  static EncryptedAttachment encryptNow(const QByteArray& fileBytes);
  static QByteArray decryptNow(const QByteArray& blob, const QString& keyB64);

  // The same over a blob on a seekable device, with memory bounded by a
  // piece size however large the file: the plaintext goes to `sink` in
  // pieces, and only a blob that authenticates returns normally (what the
  // sink got before a throw must be discarded). Blobs here are flat objects;
  // a nested value is refused.
  static constexpr qint64 streamPieceSize = qint64(1) << 20;
  static void decryptStreamNow(QIODevice& blob, const QString& keyB64,
                               const std::function<void(QByteArrayView)>& sink);
};

}  // namespace lumex
