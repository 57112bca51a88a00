#include "features/chats/media/media_file_cache.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <stdexcept>

#include "features/chats/data/user_scope.h"
#include "features/chats/media/attachment_ref.h"

namespace lumex {

namespace {

bool isExistingFile(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

QString extensionForMime(const QString& mime) {
  const QString m = mime.toLower();
  if (m.contains(QStringLiteral("jpeg")) || m.contains(QStringLiteral("jpg"))) return QStringLiteral(".jpg");
  if (m.contains(QStringLiteral("png"))) return QStringLiteral(".png");
  if (m.contains(QStringLiteral("webp"))) return QStringLiteral(".webp");
  if (m.contains(QStringLiteral("mp4"))) return QStringLiteral(".mp4");
  if (m.contains(QStringLiteral("mpeg")) || m.contains(QStringLiteral("mp3"))) return QStringLiteral(".mp3");
  if (m.contains(QStringLiteral("aac")) || m.contains(QStringLiteral("m4a"))) return QStringLiteral(".m4a");
  if (m.contains(QStringLiteral("pdf"))) return QStringLiteral(".pdf");
  return QStringLiteral(".bin");
}

}  // namespace

MediaFileCache::MediaFileCache(KorvoApi& korvoApi, ApiClient& apiClient, AppDirectories directories)
    : _korvoApi(korvoApi), _apiClient(apiClient), _directories(std::move(directories)) {}

QString MediaFileCache::decryptedFolder() const {
  return QDir(_directories.temporary).filePath(QStringLiteral("media_decrypt"));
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

QCoro::Task<std::optional<QString>> MediaFileCache::resolveToLocalPath(QString text,
                                                                       std::optional<QString> preferredFileName) {
  if (AttachmentRef::parse(text.trimmed())) co_return co_await ensureCachedFromRef(text, preferredFileName);
  if (isExistingFile(text)) co_return text;
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> MediaFileCache::ensureCachedFromRef(QString refText,
                                                                        std::optional<QString> preferredFileName) {
  const QString trimmed = refText.trimmed();
  const auto ref = AttachmentRef::parse(trimmed);
  if (!ref) co_return std::nullopt;
  const auto known = _registry.lookup(trimmed);
  if (known && isExistingFile(*known)) co_return known;

  const PresignDownloadResult download = co_await _korvoApi.presignDownload(ref->fileId);
  QByteArray bytes = co_await _apiClient.getBytes(download.url, download.requiresAuth);
  if (ref->isEncrypted()) bytes = co_await _crypto.decryptBytes(bytes, *ref->key);

  // The file id comes from outside: only its sanitised form names a file.
  const QString safeId = sanitizeUserIdForStorage(ref->fileId);
  QString name;
  const QString preferred = preferredFileName.value_or(ref->fileName.value_or(QString())).trimmed();
  const QString preferredBase = QFileInfo(preferred).fileName();
  if (!preferredBase.isEmpty() && preferredBase != QStringLiteral(".") && preferredBase != QStringLiteral(".."))
    name = safeId + QLatin1Char('_') + sanitizeUserIdForStorage(preferredBase);
  else
    name = safeId + extensionForMime(ref->mimeType.value_or(download.mimeType));
  const QString folder = decryptedFolder();
  if (!QDir().mkpath(folder)) throw std::runtime_error("cannot create " + folder.toStdString());
  const QString path = QDir(folder).filePath(name);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
    throw std::runtime_error("cannot write " + path.toStdString());
  _registry.insert(trimmed, path);
  co_return path;
}

}  // namespace lumex
