#pragma once
// Attachment references turned into readable files on this computer. A
// downloaded file is kept only encrypted under the cache key in
// "media_cache" of the documents folder; callers get a plain working copy in
// "media_decrypt" of the app's private temporary folder. The registry of
// local paths (in memory) answers lookups without the network.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "core/crypto/attachment_crypto.h"
#include "core/e2ee/fifo_lock_table.h"
#include "features/chats/media/local_path_registry.h"
#include "features/chats/media/media_cache_crypto.h"
#include "platform/app_directories.h"
#include "platform/secure_storage.h"

namespace lumex {

class MediaFileCache {
 public:
  // A server answer longer than this is refused: the largest attachment
  // (100 MiB) is about 133 MiB as an encrypted blob.
  static constexpr qint64 maxDownloadBytes = qint64(160) << 20;
  // The failure of a download or cache write that found the disk full.
  static inline const QString diskFullText = QStringLiteral("Недостаточно места на диске");
  // A download waits in the working-copy folder under its copy's name with
  // this suffix until it is stored.
  static inline const QString downloadSuffix = QStringLiteral(".download");

  // Removes the downloads that an earlier run left unfinished.
  MediaFileCache(KorvoApi& korvoApi, ApiClient& apiClient, SecureStorage& secureStorage,
                 AppDirectories directories);

  // Makes an existing local file known as the content of the file id.
  void registerLocalPath(const QString& fileId, const QString& path);
  // The registered file for the trimmed id (or "fileId:" + id) when it exists.
  std::optional<QString> localPathForFileId(const QString& fileId) const;
  // A reference's registered file, or the trimmed text when a file exists there.
  std::optional<QString> peekLocalPath(const QString& text) const;

  // A reference's working copy (downloaded when needed); any other text
  // itself when a file exists at it, else none. Failures reach the caller.
  QCoro::Task<std::optional<QString>> resolveToLocalPath(
      QString text, std::optional<QString> preferredFileName = std::nullopt);
  // None for text that is not an attachment reference.
  QCoro::Task<std::optional<QString>> ensureCachedFromRef(
      QString refText, std::optional<QString> preferredFileName = std::nullopt);
  // The working copy of a file id, downloaded, decrypted with the attachment
  // key when one is given, and cached unless `cacheKey` already names an
  // existing copy. One download per file id runs at a time; a second request
  // waits and then finds the first one's copy. A download or cache write
  // that finds the disk full fails with StateError(diskFullText).
  QCoro::Task<QString> ensureCached(QString fileId, QString cacheKey, std::optional<QString> attachmentKey,
                                    std::optional<QString> mimeType, std::optional<QString> fileName);
  // Forgets every copy: the registry, both folders and the cache key.
  QCoro::Task<> clearAll();

  QString cacheFolder() const;
  const AppDirectories& directories() const { return _directories; }
  // Folder of the decrypted working copies.
  QString decryptedFolder() const;
  // The file name of a download: only the sanitised file id and the last
  // component of the name (or an extension from the MIME type), so a
  // reference from a peer never names a place outside the folders.
  static QString cacheName(const QString& fileId, const QString& fileName, const QString& mimeType);
  static QString extensionFromMime(const QString& mimeType);
  // Deletes the download files in the working-copy folder; the number deleted.
  int removeUnfinishedDownloads() const;

  MediaCacheCrypto& cacheCrypto() { return _cacheCrypto; }

 private:
  QCoro::Task<QString> _download(QString fileId, QString cacheKey, std::optional<QString> attachmentKey,
                                 std::optional<QString> mimeType, std::optional<QString> fileName);

  KorvoApi& _korvoApi;
  ApiClient& _apiClient;
  AppDirectories _directories;
  MediaCacheCrypto _cacheCrypto;
  LocalPathRegistry _registry;
  FifoLockTable _downloads;
};

}  // namespace lumex
