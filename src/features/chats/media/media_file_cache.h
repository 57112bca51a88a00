#pragma once
// Local copies of server files: the registry of files known to hold a file
// id's content, and the download of a referenced file into a private folder.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "core/crypto/attachment_crypto.h"
#include "features/chats/media/local_path_registry.h"
#include "platform/app_directories.h"

namespace lumex {

class MediaFileCache {
 public:
  MediaFileCache(KorvoApi& korvoApi, ApiClient& apiClient, AppDirectories directories);

  // Makes an existing local file known as the content of the file id.
  void registerLocalPath(const QString& fileId, const QString& path);
  // The registered file for the trimmed id (or "fileId:" + id) when it exists.
  std::optional<QString> localPathForFileId(const QString& fileId) const;
  // A reference's registered file, or the trimmed text when a file exists there.
  std::optional<QString> peekLocalPath(const QString& text) const;

  // A reference's local copy (downloaded when needed); any other text itself
  // when a file exists at it, else none. Download failures reach the caller.
  QCoro::Task<std::optional<QString>> resolveToLocalPath(QString text,
                                                         std::optional<QString> preferredFileName = std::nullopt);
  // None for text that is not an attachment reference.
  QCoro::Task<std::optional<QString>> ensureCachedFromRef(QString refText,
                                                          std::optional<QString> preferredFileName = std::nullopt);

  // Folder of the decrypted copies.
  QString decryptedFolder() const;

 private:
  KorvoApi& _korvoApi;
  ApiClient& _apiClient;
  AppDirectories _directories;
  AttachmentCrypto _crypto;
  LocalPathRegistry _registry;
};

}  // namespace lumex
