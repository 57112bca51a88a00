#include "features/chats/media/media_file_cache.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <stdexcept>
#include <utility>

#include "core/crypto/background_worker.h"
#include "core/errors/state_error.h"
#include "features/chats/media/attachment_ref.h"
#include "platform/disk_space.h"
#include "platform/file_slices.h"
#include "platform/user_scope.h"

namespace lumex {

namespace {

constexpr qsizetype kMaxIdLength = 96;
constexpr qsizetype kMaxNameLength = 120;
constexpr qint64 kCopyPiece = qint64(1) << 20;

bool isExistingFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

bool isIdChar(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
}

// Letters, digits, "_" and "-" only: no separator, no dot segment, no hidden file.
QString safeFileId(const QString& fileId) { return replaceRunsOutside(fileId.left(kMaxIdLength), isIdChar); }

// The last component of a name, either separator counted, without control
// characters; empty for "." and "..".
QString lastComponent(const QString& name) {
  QString base = name.trimmed();
  const qsizetype cut = std::max(base.lastIndexOf(QLatin1Char('/')), base.lastIndexOf(QLatin1Char('\\')));
  if (cut >= 0) base = base.mid(cut + 1);
  for (QChar& c : base) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) c = QLatin1Char('_');
  }
  if (base == QLatin1String(".") || base == QLatin1String("..")) return QString();
  // Long names keep their end, where the extension is.
  if (base.size() > kMaxNameLength) base = base.right(kMaxNameLength);
  return base.trimmed();
}

// Deletes a folder with everything in it; the number of files it held.
int removeFolder(const QString& path) {
  QDir folder(path);
  if (!folder.exists()) return 0;
  int files = 0;
  QDirIterator it(path, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    it.next();
    ++files;
  }
  folder.removeRecursively();
  return files;
}

void makePrivateFolder(const QString& path) {
  if (!QDir().mkpath(path)) throw std::runtime_error("cannot create folder " + path.toStdString());
  if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
    throw std::runtime_error("cannot restrict folder " + path.toStdString());
  }
}

void commit(QSaveFile& file) {
  errno = 0;
  if (file.commit()) return;
  if (failedForLackOfSpace(file, errno)) {
    throw DiskFullError("cannot write " + file.fileName().toStdString() + ": no space left on the disk");
  }
  throw std::runtime_error("cannot write " + file.fileName().toStdString());
}

// Background step: the downloaded file becomes the encrypted cache file and
// then the working copy read back from it. Each is written under a temporary
// name and only appears complete; memory stays at a few pieces.
void storeDownloaded(const QString& downloaded, const std::optional<QString>& attachmentKey,
                     const QByteArray& key, const QString& cachePath, const QString& workingPath) {
  QFile source(downloaded);
  if (!source.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + downloaded.toStdString());
  QSaveFile cache(cachePath);
  if (!cache.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + cachePath.toStdString());
  MediaCacheCrypto::Writer writer(key, cache);
  if (attachmentKey) {
    AttachmentCrypto::decryptStreamNow(source, *attachmentKey,
                                       [&writer](QByteArrayView plain) { writer.write(plain); });
  } else {
    QByteArray piece(kCopyPiece, Qt::Uninitialized);
    for (;;) {
      const qint64 got = readInSlices(source, piece.data(), kCopyPiece);
      if (got < 0) throw std::runtime_error("cannot read " + downloaded.toStdString());
      if (got == 0) break;
      writer.write(QByteArrayView(piece.constData(), got));
    }
  }
  writer.finish();
  commit(cache);

  QFile stored(cachePath);
  if (!stored.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + cachePath.toStdString());
  QSaveFile working(workingPath);
  if (!working.open(QIODevice::WriteOnly))
    throw std::runtime_error("cannot write " + workingPath.toStdString());
  MediaCacheCrypto::decryptStream(key, stored, working);
  commit(working);
}

}  // namespace

MediaFileCache::MediaFileCache(KorvoApi& korvoApi, ApiClient& apiClient, SecureStorage& secureStorage,
                               AppDirectories directories)
    : _korvoApi(korvoApi),
      _apiClient(apiClient),
      _directories(std::move(directories)),
      _cacheCrypto(secureStorage) {
  removeWorkingCopies();
}

MediaFileCache::~MediaFileCache() { removeWorkingCopies(); }

int MediaFileCache::removeWorkingCopies() const {
  // Only this cache writes into its folder, and one copy of the app runs per
  // user: what is found there at start was left by a run that ended (or
  // crashed) without deleting it.
  return removeFolder(decryptedRoot());
}

void MediaFileCache::bindToUser(const std::optional<QString>& userId) {
  const std::optional<QString> next = userId && !userId->isEmpty() ? userId : std::nullopt;
  if (next == _userId) return;
  const QString previous = decryptedFolder();
  _userId = next;
  removeFolder(previous);
}

void MediaFileCache::forgetUser(const QString& userId) {
  if (userId.isEmpty()) return;
  if (_userId == userId) {
    bindToUser(std::nullopt);
  } else {
    removeFolder(decryptedFolderFor(userId));
  }
}

QString MediaFileCache::cacheFolder() const {
  return QDir(_directories.documents).filePath(QStringLiteral("media_cache"));
}

QString MediaFileCache::decryptedRoot() const {
  return QDir(_directories.temporary).filePath(QStringLiteral("media_decrypt"));
}

QString MediaFileCache::decryptedFolderFor(const std::optional<QString>& userId) const {
  // Letters, digits, "_" and "-" only, behind a prefix: no id names a place
  // outside the root, and none is empty.
  const QString name = userId && !userId->isEmpty() ? QStringLiteral("u_") + safeFileId(*userId)
                                                    : QStringLiteral("signed_out");
  return QDir(decryptedRoot()).filePath(name);
}

QString MediaFileCache::decryptedFolder() const { return decryptedFolderFor(_userId); }

QString MediaFileCache::extensionFromMime(const QString& mime) {
  static const std::pair<const char*, const char*> table[] = {
      {"jpeg", ".jpg"}, {"jpg", ".jpg"}, {"png", ".png"}, {"webp", ".webp"}, {"mp4", ".mp4"},
      {"mpeg", ".mp3"}, {"mp3", ".mp3"}, {"aac", ".m4a"}, {"m4a", ".m4a"},   {"pdf", ".pdf"},
  };
  for (const auto& [needle, extension] : table) {
    if (mime.contains(QLatin1String(needle))) return QString::fromLatin1(extension);
  }
  return QStringLiteral(".bin");
}

QString MediaFileCache::cacheName(const QString& fileId, const QString& fileName, const QString& mimeType) {
  const QString id = safeFileId(fileId);
  const QString base = lastComponent(fileName);
  if (!base.isEmpty()) return id + QLatin1Char('_') + base;
  return id + extensionFromMime(mimeType);
}

void MediaFileCache::registerLocalPath(const QString& fileId, const QString& path) {
  _registry.registerLocalPath(fileId, path);
}

std::optional<QString> MediaFileCache::localPathForFileId(const QString& fileId) const {
  const QString id = fileId.trimmed();
  if (id.isEmpty()) return std::nullopt;
  for (const QString& key : {id, QStringLiteral("fileId:") + id}) {
    const auto path = _registry.lookup(key);
    if (path && isExistingFile(*path)) return path;
  }
  return std::nullopt;
}

std::optional<QString> MediaFileCache::peekLocalPath(const QString& text) const {
  if (AttachmentRef::looksLikeFileRef(text)) {
    const auto ref = AttachmentRef::parse(text.trimmed());
    if (!ref) return std::nullopt;
    return localPathForFileId(ref->fileId);
  }
  const QString trimmed = text.trimmed();
  if (isExistingFile(trimmed)) return trimmed;
  return std::nullopt;
}

QCoro::Task<std::optional<QString>> MediaFileCache::resolveToLocalPath(
    QString text, std::optional<QString> preferredFileName) {
  if (AttachmentRef::looksLikeFileRef(text)) co_return co_await ensureCachedFromRef(text, preferredFileName);
  if (isExistingFile(text)) co_return text;
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> MediaFileCache::ensureCachedFromRef(
    QString refText, std::optional<QString> preferredFileName) {
  const QString trimmed = refText.trimmed();
  const auto ref = AttachmentRef::parse(trimmed);
  if (!ref) co_return std::nullopt;
  const std::optional<QString> name = preferredFileName ? preferredFileName : ref->fileName;
  const QString path = co_await ensureCached(ref->fileId, trimmed, ref->key, ref->mimeType, name);
  co_return path;
}

QCoro::Task<QString> MediaFileCache::ensureCached(QString fileId, QString cacheKey,
                                                  std::optional<QString> attachmentKey,
                                                  std::optional<QString> mimeType,
                                                  std::optional<QString> fileName) {
  // Downloads of one file id take turns: they would write the same files.
  // The copy is made for the account bound now.
  std::function<QCoro::Task<QString>()> download = [this, fileId, cacheKey, attachmentKey, mimeType, fileName,
                                                    workFolder = decryptedFolder()]() {
    return _download(fileId, cacheKey, attachmentKey, mimeType, fileName, workFolder);
  };
  return _downloads.run<QString>(safeFileId(fileId), std::move(download));
}

QCoro::Task<QString> MediaFileCache::_download(QString fileId, QString cacheKey,
                                               std::optional<QString> attachmentKey,
                                               std::optional<QString> mimeType,
                                               std::optional<QString> fileName, QString workFolder) {
  if (workFolder != decryptedFolder()) throw StateError(QStringLiteral("account_switched"));
  if (const auto known = _registry.lookup(cacheKey); known && isExistingFile(*known)) {
    const QString path = *known;
    co_return path;
  }
  const PresignDownloadResult answer = co_await _korvoApi.presignDownload(fileId);
  const QString mime = mimeType && !mimeType->isEmpty() ? *mimeType : answer.mimeType;
  const QString name = cacheName(fileId, fileName.value_or(QString()), mime);
  const QString cacheFolderPath = cacheFolder();
  const QString workRoot = decryptedRoot();
  // A local of the body: a lambda that captured the parameter itself could
  // copy the caller's moved-from original.
  const QString accountFolder = workFolder;
  // File-system work and a first key are made off the UI thread.
  auto makeFolders = [cacheFolderPath, workRoot, accountFolder]() {
    makePrivateFolder(cacheFolderPath);
    makePrivateFolder(workRoot);
    makePrivateFolder(accountFolder);
    return true;
  };
  auto folders = runInBackground(std::move(makeFolders));
  co_await std::move(folders);
  const QString cachePath = QDir(cacheFolderPath).filePath(name + QStringLiteral(".enc"));
  const QString workingPath = QDir(workFolder).filePath(name);
  // What the server sends may be plain (avatars): it waits in the private folder.
  const QString downloaded = workingPath + downloadSuffix;
  const QByteArray key = co_await _cacheCrypto.secretKeyOffThread();
  std::optional<QString> usedKey;
  if (attachmentKey && !attachmentKey->isEmpty()) usedKey = attachmentKey;
  try {
    // A failed download removes its own file.
    co_await _apiClient.downloadToFile(answer.url, answer.requiresAuth, downloaded, maxDownloadBytes);
    // Deleting a large file takes a while too: the worker does it.
    auto job = [downloaded, usedKey, key, cachePath, workingPath]() {
      struct RemoveDownloaded {
        const QString& path;
        ~RemoveDownloaded() { QFile::remove(path); }
      } remove{downloaded};
      storeDownloaded(downloaded, usedKey, key, cachePath, workingPath);
      return true;
    };
    auto stored = runInBackground(std::move(job));
    co_await std::move(stored);
  } catch (const DiskFullError&) {
    throw StateError(diskFullText);
  }
  if (workFolder != decryptedFolder()) {
    // Made for an account that is no longer bound: nothing of it stays.
    removeFolder(workFolder);
    throw StateError(QStringLiteral("account_switched"));
  }
  _registry.insert(cacheKey, workingPath);
  co_return workingPath;
}

QCoro::Task<> MediaFileCache::clearAll() {
  _registry.clear();
  for (const QString& folder : {cacheFolder(), decryptedRoot()}) {
    QDir dir(folder);
    if (dir.exists() && !dir.removeRecursively()) {
      throw std::runtime_error("cannot delete " + folder.toStdString());
    }
  }
  _cacheCrypto.clearKey();
  co_return;
}

}  // namespace lumex
