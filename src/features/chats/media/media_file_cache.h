#pragma once
// Attachment references turned into readable copies on this computer. A
// downloaded file is kept only encrypted under the cache key in
// "media_cache" of the documents folder. Readers get a copy that lasts while
// they hold it: in memory (images are decoded from it, so a photo never
// lies on disk in the clear), or as a plain working copy in a folder of the
// bound account inside "media_decrypt" of the app's private temporary folder
// (all 0700) for what another program must read as a file (a player, the
// desktop's opener, an upload). A working copy is deleted when its last
// holder lets go; one handed to another application is kept until its
// account is unbound. Rebinding, signing the account out, the end of the run
// and the next start delete every working copy. The registry of local paths
// (in memory) answers lookups without the network.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "core/crypto/attachment_crypto.h"
#include "core/e2ee/fifo_lock_table.h"
#include "features/chats/media/local_path_registry.h"
#include "features/chats/media/media_cache_crypto.h"
#include "features/chats/media/media_copy.h"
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
  // Removes this run's working copies, held or not.
  ~MediaFileCache();
  MediaFileCache(const MediaFileCache&) = delete;
  MediaFileCache& operator=(const MediaFileCache&) = delete;

  // Working copies are made for this account from now on (none or empty:
  // nobody signed in); those of the account bound before are deleted, held
  // or not, and a download still running for it leaves nothing behind.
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
  // itself (without a hold) when a file exists at it, else none. Failures
  // reach the caller.
  QCoro::Task<std::optional<MediaCopy>> resolveToLocalPath(
      QString text, std::optional<QString> preferredFileName = std::nullopt);
  // None for text that is not an attachment reference.
  QCoro::Task<std::optional<MediaCopy>> ensureCachedFromRef(
      QString refText, std::optional<QString> preferredFileName = std::nullopt);
  // The working copy of a file id, downloaded, decrypted with the attachment
  // key when one is given, and cached unless `cacheKey` already names a file
  // cached in this run. One download per file id runs at a time; a second
  // request waits and then finds the first one's file. Holders of one copy
  // share it. A download or cache write that finds the disk full fails with
  // StateError(diskFullText).
  QCoro::Task<MediaCopy> ensureCached(QString fileId, QString cacheKey, std::optional<QString> attachmentKey,
                                      std::optional<QString> mimeType, std::optional<QString> fileName);
  // As resolveToLocalPath, but a reference's copy is a memory path
  // (MemoryMedia) decrypted from the cache when read: no plain file.
  QCoro::Task<std::optional<MediaCopy>> resolveInMemory(
      QString text, std::optional<QString> preferredFileName = std::nullopt);
  // Without the network: the user's own registered file, or a reference
  // cached in this run as a memory path; none otherwise.
  std::optional<MediaCopy> peekInMemory(const QString& text) const;
  // A working copy handed to another application, which reads it later:
  // kept until its account is unbound or the run ends. Other paths are left
  // alone.
  void keepWhileBound(const QString& path);
  // keepWhileBound on every cache of the process (the desktop's opener
  // knows only the path). UI thread.
  static void keepHandedOver(const QString& path);
  // Working copies that exist now (held, or kept for another application).
  int liveWorkingCopies() const;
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
  // A file cached in this run: its encrypted file, its cache name and the
  // key it was written under.
  struct Stored {
    QString cachePath;
    QString name;
    QByteArray key;
  };
  QCoro::Task<MediaCopy> _workingCopy(QString fileId, QString cacheKey, std::optional<QString> attachmentKey,
                                      std::optional<QString> mimeType, std::optional<QString> fileName,
                                      QString workFolder);
  QCoro::Task<Stored> _store(QString fileId, QString cacheKey, std::optional<QString> attachmentKey,
                             std::optional<QString> mimeType, std::optional<QString> fileName,
                             QString workFolder);
  std::optional<Stored> _storedFor(const QString& cacheKey) const;
  static MediaCopy _inMemory(const Stored& stored);
  void _dropWorkingCopies();
  // Fails with "account_switched" (and removes what was made) when
  // `workFolder` is no longer the bound account's.
  void _throwIfUnbound(const QString& workFolder) const;

  KorvoApi& _korvoApi;
  ApiClient& _apiClient;
  AppDirectories _directories;
  MediaCacheCrypto _cacheCrypto;
  LocalPathRegistry _registry;
  // Cache key -> the file cached for it in this run.
  QHash<QString, Stored> _stored;
  struct Working {
    QString path;
    std::weak_ptr<const void> hold;
  };
  // Working copies of the bound account by cache name, while held.
  QHash<QString, Working> _working;
  // Working copies handed to another application.
  std::vector<std::shared_ptr<const void>> _kept;
  // Renewed whenever the working copies are dropped at once: a release of
  // an earlier binding deletes nothing.
  std::shared_ptr<const char> _binding = std::make_shared<const char>('\0');
  FifoLockTable _downloads;
  std::optional<QString> _userId;
};

}  // namespace lumex
