/*
 * Reads a local file on a background thread, seals it when it goes to a chat with encryption on,
 * asks the server where to put it and sends the bytes there. The order matters: presignUpload is
 * given the size and MIME type of the bytes really sent, so sealing comes before it. The
 * attachment reference gathers the name, the key and the original MIME type along the way and is
 * encoded last, once the file id is known.
 */
#include "features/chats/media/media_upload_service.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "core/api/api_exception.h"
#include "core/crypto/background_worker.h"
#include "core/errors/state_error.h"
#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/upload_mime.h"

namespace lumex {

MediaUploadService::MediaUploadService(KorvoApi& korvoApi, ApiClient& apiClient)
    : _korvoApi(korvoApi), _apiClient(apiClient) {}

QCoro::Task<MediaUploadResult> MediaUploadService::uploadChatFile(QString chatId, bool encrypt,
                                                                  QString fileType, QString localPath,
                                                                  std::optional<QString> displayFileName,
                                                                  QString purpose) {
  if (!QFileInfo(localPath).isFile()) throw StateError(QStringLiteral("file_not_found"));
  // Files run up to 100 MB: read them off the UI thread.
  const QString source = localPath;
  // The lambda holds its own copy of the path and touches nothing of the service, since it runs on
  // another thread. A file that cannot be opened comes back as none and is thrown on below.
  auto read = [source]() -> std::optional<QByteArray> {
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
  };
  auto reading = runInBackground(std::move(read));
  const std::optional<QByteArray> bytes = co_await std::move(reading);
  if (!bytes) throw std::runtime_error("cannot read " + localPath.toStdString());

  const QString mime = guessUploadMime(localPath, fileType);
  AttachmentRef ref;
  ref.fileName = displayFileName;
  QByteArray upload;
  QString uploadMime;
  // Both conditions must hold: `encrypt` with another purpose still goes out plain, with no key in
  // the reference. A sealed file is announced under the attachment MIME type, so its real type is
  // put in the reference.
  if (encrypt && purpose == QStringLiteral("chat")) {
    const EncryptedAttachment sealed = co_await _crypto.encryptBytes(*bytes);
    upload = sealed.ciphertextBlob;
    uploadMime = AttachmentCrypto::mimeType;
    ref.key = sealed.keyB64;
    ref.mimeType = mime;
  } else {
    upload = *bytes;
    uploadMime = mime;
  }

  const PresignUploadResult presigned =
      co_await _korvoApi.presignUpload(chatId, fileType, uploadMime, purpose, upload.size());
  const QString fileId = presigned.fileId.trimmed();
  const QString url = presigned.url.trimmed();
  if (fileId.isEmpty() || url.isEmpty()) throw ApiException(500, QStringLiteral("invalid_presign_response"));
  co_await _apiClient.putBytes(url, presigned.requiresAuth, upload, uploadMime);
  ref.fileId = presigned.fileId;
  co_return MediaUploadResult{presigned.fileId, ref.encode()};
}

QCoro::Task<QString> MediaUploadService::uploadProfileAvatar(QString localPath) {
  const MediaUploadResult result = co_await uploadChatFile(
      QString(), false, QStringLiteral("image"), localPath, std::nullopt, QStringLiteral("profile_avatar"));
  co_return result.fileId;
}

}  // namespace lumex
