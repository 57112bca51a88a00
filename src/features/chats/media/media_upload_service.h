#pragma once
// Uploads a local file: encrypted end to end for a chat, plain for a profile
// photo or a story; asks the server for an upload address and puts the bytes
// there, answering the file id and the attachment reference.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "core/crypto/attachment_crypto.h"

namespace lumex {

struct MediaUploadResult {
  QString fileId;
  // The attachment reference in text form.
  QString ref;
};

class MediaUploadService {
 public:
  MediaUploadService(KorvoApi& korvoApi, ApiClient& apiClient);

  // `fileType` is what the server is told: "image", "video", "document",
  // "audio" or "voice". Only the purpose "chat" encrypts. Fails with the
  // state error "file_not_found" for a missing file, and with
  // ApiException(500, "invalid_presign_response") when the server names no
  // file id or address (nothing is uploaded then).
  QCoro::Task<MediaUploadResult> uploadChatFile(QString chatId, bool encrypt, QString fileType,
                                                QString localPath,
                                                std::optional<QString> displayFileName = std::nullopt,
                                                QString purpose = QStringLiteral("chat"));
  // A plain upload with the purpose "profile_avatar"; the file id.
  QCoro::Task<QString> uploadProfileAvatar(QString localPath);

 private:
  KorvoApi& _korvoApi;
  ApiClient& _apiClient;
  AttachmentCrypto _crypto;
};

}  // namespace lumex
