#pragma once
// Attachment references turned into readable files on this computer. A
// downloaded file is kept only encrypted under the cache key in
// "media_cache" of the documents folder; callers get a plain working copy in
// a folder of the bound account inside "media_decrypt" of the app's private
// temporary folder (all 0700). Working copies live only while their account
// is bound in this run: rebinding, signing the account out, the end of the
// run and the next start delete them. The registry of local paths (in
// memory) answers lookups without the network.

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

  // Removes every working copy and download that an earlier run left.
  MediaFileCache(KorvoApi& korvoApi, ApiClient& apiClient, SecureStorage& secureStorage,
                 AppDirectories directories);
  // Removes this run's working copies.
  ~MediaFileCache();
  MediaFileCache(const MediaFileCache&) = delete;
  MediaFileCache& operator=(const MediaFileCache&) = delete;

  // Working copies are made for this account from now on (none or empty:
  // nobody signed in); those of the account bound before are deleted, and a
  // download still running for it leaves nothing behind.
  void bindToUser(const std::optional<QString>& userId);
  // Deletes the account's working copies (it signed out); when it is the
  // bound one, nobody is bound afterwards.
  void forgetUser(const QString& userId);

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
  // Folder of the bound account's decrypted working copies.
  QString decryptedFolder() const;
  // Folder of every account's working-copy folder.
  QString decryptedRoot() const;
  // The working-copy folder of an account (none: nobody signed in).
  QString decryptedFolderFor(const std::optional<QString>& userId) const;
  // The file name of a download: only the sanitised file id and the last
  // component of the name (or an extension from the MIME type), so a
  // reference from a peer never names a place outside the folders.
  static QString cacheName(const QString& fileId, const QString& fileName, const QString& mimeType);
  static QString extensionFromMime(const QString& mimeType);
  // Deletes every working copy and download of every account; the number
  // of files deleted.
  int removeWorkingCopies() const;

  MediaCacheCrypto& cacheCrypto() { return _cacheCrypto; }

 private:
  QCoro::Task<QString> _download(QString fileId, QString cacheKey, std::optional<QString> attachmentKey,
                                 std::optional<QString> mimeType, std::optional<QString> fileName,
                                 QString workFolder);

  KorvoApi& _korvoApi;
  ApiClient& _apiClient;
  AppDirectories _directories;
  MediaCacheCrypto _cacheCrypto;
  LocalPathRegistry _registry;
  FifoLockTable _downloads;
  std::optional<QString> _userId;
};

}  // namespace lumex
