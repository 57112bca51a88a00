#include "features/chats/media/media_file_cache.h"

#include <QBuffer>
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
#include "features/chats/media/memory_media.h"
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

// Background step: the downloaded file becomes the encrypted cache file,
// written under a temporary name so that it only appears complete; memory
// stays at a few pieces.
void storeDownloaded(const QString& downloaded, const std::optional<QString>& attachmentKey,
                     const QByteArray& key, const QString& cachePath) {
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
}

// Background step: the plain working copy, read back from the cache file.
void writeWorkingCopy(const QByteArray& key, const QString& cachePath, const QString& workingPath) {
  QFile stored(cachePath);
  if (!stored.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + cachePath.toStdString());
  QSaveFile working(workingPath);
  if (!working.open(QIODevice::WriteOnly))
    throw std::runtime_error("cannot write " + workingPath.toStdString());
  MediaCacheCrypto::decryptStream(key, stored, working);
  commit(working);
}

// A cache file decrypted into memory; empty when it is gone or too large.
QByteArray readDecrypted(const QByteArray& key, const QString& cachePath) {
  QFile stored(cachePath);
  if (stored.size() > MediaFileCache::maxDownloadBytes || !stored.open(QIODevice::ReadOnly)) return {};
  QByteArray plain;
  QBuffer out(&plain);
  out.open(QIODevice::WriteOnly);
  MediaCacheCrypto::decryptStream(key, stored, out);
  return plain;
}

// Every cache of the process, for files handed to other applications.
std::vector<MediaFileCache*>& liveCaches() {
  static std::vector<MediaFileCache*> caches;
  return caches;
}

}  // namespace

MediaFileCache::MediaFileCache(KorvoApi& korvoApi, ApiClient& apiClient, SecureStorage& secureStorage,
                               AppDirectories directories)
    : _korvoApi(korvoApi),
      _apiClient(apiClient),
      _directories(std::move(directories)),
      _cacheCrypto(secureStorage) {
  removeWorkingCopies();
  liveCaches().push_back(this);
}

MediaFileCache::~MediaFileCache() {
  std::erase(liveCaches(), this);
  _dropWorkingCopies();
  _binding.reset();
  removeWorkingCopies();
}

void MediaFileCache::_dropWorkingCopies() {
  // Copies still held elsewhere lose their files with the folder; their
  // holds then delete nothing.
  _binding = std::make_shared<const char>('\0');
  _working.clear();
  _kept.clear();
}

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
  _dropWorkingCopies();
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

QCoro::Task<std::optional<MediaCopy>> MediaFileCache::resolveToLocalPath(
    QString text, std::optional<QString> preferredFileName) {
  if (AttachmentRef::looksLikeFileRef(text)) co_return co_await ensureCachedFromRef(text, preferredFileName);
  std::optional<MediaCopy> none;
  if (!isExistingFile(text)) co_return none;
  co_return MediaCopy{text, nullptr};
}

QCoro::Task<std::optional<MediaCopy>> MediaFileCache::ensureCachedFromRef(
    QString refText, std::optional<QString> preferredFileName) {
  const QString trimmed = refText.trimmed();
  const auto ref = AttachmentRef::parse(trimmed);
  std::optional<MediaCopy> none;
  if (!ref) co_return none;
  const std::optional<QString> name = preferredFileName ? preferredFileName : ref->fileName;
  MediaCopy copy = co_await ensureCached(ref->fileId, trimmed, ref->key, ref->mimeType, name);
  co_return copy;
}

QCoro::Task<MediaCopy> MediaFileCache::ensureCached(QString fileId, QString cacheKey,
                                                    std::optional<QString> attachmentKey,
                                                    std::optional<QString> mimeType,
                                                    std::optional<QString> fileName) {
  // Downloads of one file id take turns: they would write the same files.
  // The copy is made for the account bound now.
  std::function<QCoro::Task<MediaCopy>()> job = [this, fileId, cacheKey, attachmentKey, mimeType, fileName,
                                                 workFolder = decryptedFolder()]() {
    return _workingCopy(fileId, cacheKey, attachmentKey, mimeType, fileName, workFolder);
  };
  return _downloads.run<MediaCopy>(safeFileId(fileId), std::move(job));
}

QCoro::Task<std::optional<MediaCopy>> MediaFileCache::resolveInMemory(
    QString text, std::optional<QString> preferredFileName) {
  std::optional<MediaCopy> none;
  if (!AttachmentRef::looksLikeFileRef(text)) {
    if (!isExistingFile(text)) co_return none;
    co_return MediaCopy{text, nullptr};
  }
  const QString trimmed = text.trimmed();
  const auto ref = AttachmentRef::parse(trimmed);
  if (!ref) co_return none;
  if (const auto own = _registry.lookup(trimmed); own && isExistingFile(*own)) {
    const QString path = *own;
    co_return MediaCopy{path, nullptr};
  }
  const std::optional<QString> name = preferredFileName ? preferredFileName : ref->fileName;
  const QString fileId = ref->fileId;
  std::function<QCoro::Task<Stored>()> job = [this, fileId, trimmed, key = ref->key, mime = ref->mimeType,
                                              name, workFolder = decryptedFolder()]() {
    return _store(fileId, trimmed, key, mime, name, workFolder);
  };
  auto storing = _downloads.run<Stored>(safeFileId(fileId), std::move(job));
  const Stored stored = co_await std::move(storing);
  co_return _inMemory(stored);
}

std::optional<MediaCopy> MediaFileCache::peekInMemory(const QString& text) const {
  if (const std::optional<QString> own = peekLocalPath(text)) return MediaCopy{*own, nullptr};
  if (!AttachmentRef::looksLikeFileRef(text)) return std::nullopt;
  const std::optional<Stored> stored = _storedFor(text.trimmed());
  if (!stored) return std::nullopt;
  return _inMemory(*stored);
}

MediaCopy MediaFileCache::_inMemory(const Stored& stored) {
  const qint64 plainSize =
      std::max<qint64>(-1, QFileInfo(stored.cachePath).size() - MediaCacheCrypto::overhead);
  return MemoryMedia::add(
      stored.name,
      [cachePath = stored.cachePath, key = stored.key]() { return readDecrypted(key, cachePath); },
      plainSize);
}

std::optional<MediaFileCache::Stored> MediaFileCache::_storedFor(const QString& cacheKey) const {
  const auto found = _stored.constFind(cacheKey);
  if (found == _stored.constEnd() || !isExistingFile(found->cachePath)) return std::nullopt;
  return *found;
}

void MediaFileCache::_throwIfUnbound(const QString& workFolder) const {
  if (workFolder == decryptedFolder()) return;
  // Made for an account that is no longer bound: nothing of it stays.
  removeFolder(workFolder);
  throw StateError(QStringLiteral("account_switched"));
}

void MediaFileCache::keepWhileBound(const QString& path) {
  for (const Working& working : std::as_const(_working)) {
    if (working.path != path) continue;
    if (std::shared_ptr<const void> hold = working.hold.lock()) _kept.push_back(std::move(hold));
    return;
  }
}

void MediaFileCache::keepHandedOver(const QString& path) {
  for (MediaFileCache* cache : liveCaches()) cache->keepWhileBound(path);
}

int MediaFileCache::liveWorkingCopies() const {
  int live = 0;
  for (const Working& working : _working) {
    if (!working.hold.expired() && isExistingFile(working.path)) ++live;
  }
  return live;
}

QCoro::Task<MediaCopy> MediaFileCache::_workingCopy(QString fileId, QString cacheKey,
                                                    std::optional<QString> attachmentKey,
                                                    std::optional<QString> mimeType,
                                                    std::optional<QString> fileName, QString workFolder) {
  // A file of the user's own registered under the key is that file.
  if (const auto own = _registry.lookup(cacheKey); own && isExistingFile(*own)) {
    const QString path = *own;
    co_return MediaCopy{path, nullptr};
  }
  const Stored stored = co_await _store(fileId, cacheKey, attachmentKey, mimeType, fileName, workFolder);
  const QString workingPath = QDir(workFolder).filePath(stored.name);
  // Holders of one copy share it; a copy whose file went meanwhile is
  // written again under the same hold.
  std::shared_ptr<const void> hold;
  if (const auto live = _working.constFind(stored.name); live != _working.constEnd())
    hold = live->hold.lock();
  if (hold && isExistingFile(workingPath)) co_return MediaCopy{workingPath, std::move(hold)};
  const QString workRoot = decryptedRoot();
  const QString accountFolder = workFolder;
  const QByteArray key = stored.key;
  const QString cachePath = stored.cachePath;
  auto job = [workRoot, accountFolder, key, cachePath, workingPath]() {
    makePrivateFolder(workRoot);
    makePrivateFolder(accountFolder);
    writeWorkingCopy(key, cachePath, workingPath);
    return true;
  };
  try {
    auto writing = runInBackground(std::move(job));
    co_await std::move(writing);
  } catch (const DiskFullError&) {
    throw StateError(diskFullText);
  }
  _throwIfUnbound(workFolder);
  if (const auto live = _working.constFind(stored.name); live != _working.constEnd())
    hold = live->hold.lock();
  if (!hold) {
    // The last holder's release deletes the file, unless the account was
    // unbound meanwhile: its folder went then, and a later copy of the same
    // name is not this one's.
    hold = MediaCopy::holdRunning([workingPath, binding = std::weak_ptr<const char>(_binding)] {
      if (!binding.expired()) QFile::remove(workingPath);
    });
    _working.insert(stored.name, Working{workingPath, hold});
  }
  co_return MediaCopy{workingPath, std::move(hold)};
}

QCoro::Task<MediaFileCache::Stored> MediaFileCache::_store(QString fileId, QString cacheKey,
                                                           std::optional<QString> attachmentKey,
                                                           std::optional<QString> mimeType,
                                                           std::optional<QString> fileName,
                                                           QString workFolder) {
  if (workFolder != decryptedFolder()) throw StateError(QStringLiteral("account_switched"));
  if (const std::optional<Stored> known = _storedFor(cacheKey)) co_return *known;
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
  // What the server sends may be plain (avatars): it waits in the private
  // folder under a name no working copy has.
  const QString downloaded = QDir(accountFolder).filePath(name + downloadSuffix);
  const QByteArray key = co_await _cacheCrypto.secretKeyOffThread();
  std::optional<QString> usedKey;
  if (attachmentKey && !attachmentKey->isEmpty()) usedKey = attachmentKey;
  try {
    // A failed download removes its own file.
    co_await _apiClient.downloadToFile(answer.url, answer.requiresAuth, downloaded, maxDownloadBytes);
    // Deleting a large file takes a while too: the worker does it.
    auto job = [downloaded, usedKey, key, cachePath]() {
      struct RemoveDownloaded {
        const QString& path;
        ~RemoveDownloaded() { QFile::remove(path); }
      } remove{downloaded};
      storeDownloaded(downloaded, usedKey, key, cachePath);
      return true;
    };
    auto stored = runInBackground(std::move(job));
    co_await std::move(stored);
  } catch (const DiskFullError&) {
    throw StateError(diskFullText);
  }
  _throwIfUnbound(workFolder);
  Stored stored{cachePath, name, key};
  _stored.insert(cacheKey, stored);
  co_return stored;
}

QCoro::Task<> MediaFileCache::clearAll() {
  _registry.clear();
  _stored.clear();
  _dropWorkingCopies();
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
