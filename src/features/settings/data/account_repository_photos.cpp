// Profile photo files: digests, de-duplication and orphan clean-up.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "core/crypto/crypto_bytes.h"
#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/local_image_store.h"
#include "features/settings/data/account_repository.h"
#include "features/settings/data/account_stored_lists.h"

namespace lumex {

namespace {

// An avatar that starts with this is a local photo, and the rest of the text is its path.
const QString photoImgPrefix = QStringLiteral("img:");

void removePhotoFileQuietly(const QString& path) {
  if (!path.isEmpty() && QFileInfo(path).isFile()) QFile::remove(path);
}

}  // namespace

// Works on the text alone: "a//b/../c" becomes "a/c", and the disk is not consulted. Photo paths
// are compared as strings and serve as map keys, so they need one spelling.
QString AccountRepository::_normalizePath(const QString& path) {
  if (path.isEmpty()) return path;
  return QDir::cleanPath(path);
}

// Creates the folder if needed, so even a mere path check through _isInsidePhotosDir() may create
// it.
QString AccountRepository::profilePhotosDir() const {
  const QString dir = QDir(_directories.documents).filePath(QStringLiteral("profile_photos"));
  QDir().mkpath(dir);
  return _normalizePath(dir);
}

// Expects a normalised path, since ".." parts would defeat a prefix check. The added slash keeps a
// sibling such as "profile_photos_old" from matching.
bool AccountRepository::_isInsidePhotosDir(const QString& normalizedPath) const {
  return normalizedPath.startsWith(profilePhotosDir() + QLatin1Char('/'));
}

// Gives the SHA-256 of the contents as hex text, or nothing when the file cannot be read or is
// empty.
QCoro::Task<std::optional<QString>> AccountRepository::_hashProfilePhotoFile(QString path) {
  const auto bytes = co_await LocalImageStore::readBytes(path);
  if (!bytes || bytes->isEmpty()) co_return std::nullopt;
  co_return QString::fromLatin1(sha256Digest(*bytes).toHex());
}

// The cache is keyed by path and does not notice changed contents, so an entry must be removed
// along with its file. A failed read is not cached and is tried again next time.
QCoro::Task<std::optional<QString>> AccountRepository::_cachedDigest(QString path) {
  const auto cached = _profilePhotoDigests.constFind(path);
  if (cached != _profilePhotoDigests.constEnd()) {
    const QString digest = *cached;
    co_return digest;
  }
  const auto digest = co_await _hashProfilePhotoFile(path);
  if (digest) _profilePhotoDigests.insert(path, *digest);
  co_return digest;
}

// Returns the first listed photo that is this path or has the same contents. The result may
// therefore be the path itself, and callers must check for that before deleting a duplicate.
QCoro::Task<std::optional<QString>> AccountRepository::_findMatchingProfilePhoto(QString path) {
  const QString target = _normalizePath(path);
  const auto digest = co_await _hashProfilePhotoFile(target);
  if (!digest) co_return std::nullopt;
  // The loop suspends while reading files, so it runs over a copy that other changes to the member
  // cannot disturb.
  const QStringList photos = _profilePhotoPaths;
  for (const QString& photo : photos) {
    const QString normal = _normalizePath(photo);
    if (normal == target) co_return normal;
    const auto other = co_await _cachedDigest(normal);
    if (other && *other == *digest) co_return normal;
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AccountRepository::importProfilePhotoFromSource(QString sourcePath) {
  const QString folder = profilePhotosDir();
  const auto copy =
      co_await LocalImageStore::persistFromPath(QStringLiteral("profile"), sourcePath, folder, _clock);
  if (!copy) co_return std::nullopt;
  co_return _normalizePath(*copy);
}

// Turns a picked file into a path inside the photos folder. A file already there is used in place
// and another is copied in; if a listed photo has the same contents, that photo's path is returned
// instead.
QCoro::Task<std::optional<QString>> AccountRepository::_resolveProfilePhotoStorage(QString sourcePath) {
  const QString trimmed = sourcePath.trimmed();
  if (trimmed.isEmpty()) co_return std::nullopt;
  QString path = _normalizePath(trimmed);
  if (!_isInsidePhotosDir(path) || !QFileInfo(path).isFile()) {
    const auto copy = co_await importProfilePhotoFromSource(path);
    if (!copy) co_return std::nullopt;
    path = *copy;
  }
  const auto match = co_await _findMatchingProfilePhoto(path);
  if (!match) {
    const auto digest = co_await _hashProfilePhotoFile(path);
    if (digest) _profilePhotoDigests.insert(path, *digest);
    co_return path;
  }
  // The match is another file with the same contents, so this one is redundant. When both paths
  // are equal, deleting would destroy the photo itself.
  if (*match != path) removePhotoFileQuietly(path);
  co_return match;
}

// Keeps the first photo for each digest, so callers move the one they want to keep to the front
// beforehand. With a, b, c where b equals a, the list becomes a, c, the file b is deleted, and an
// avatar that pointed to b now points to a.
QCoro::Task<> AccountRepository::_dedupeProfilePhotoPaths() {
  const QStringList photos = _profilePhotoPaths;
  const QString activePath = _avatar.startsWith(photoImgPrefix)
                                 ? _normalizePath(_avatar.mid(photoImgPrefix.size()).trimmed())
                                 : QString();
  QStringList kept;
  QSet<QString> taken;
  QHash<QString, QString> keptByDigest;
  std::optional<QString> newActive;
  for (const QString& entry : photos) {
    const QString path = _normalizePath(entry);
    if (path.isEmpty() || taken.contains(path) || !QFileInfo(path).isFile()) continue;
    const auto digest = co_await _cachedDigest(path);
    // Without a digest nothing proves a duplicate, so the photo stays.
    if (!digest) {
      taken.insert(path);
      kept.append(path);
      continue;
    }
    const auto owner = keptByDigest.constFind(*digest);
    if (owner != keptByDigest.constEnd()) {
      const QString keeper = *owner;
      // The server reference of the duplicate passes to the kept photo if that has none, which
      // spares a second upload of the same picture.
      const auto ownRef = _profilePhotoRemoteRefs.value(path);
      const auto keeperRef = _profilePhotoRemoteRefs.value(keeper);
      if (ownRef && !ownRef->isEmpty() && (!keeperRef || keeperRef->isEmpty()))
        _profilePhotoRemoteRefs.insert(keeper, *ownRef);
      _profilePhotoRemoteRefs.remove(path);
      if (!activePath.isEmpty() && activePath == path) newActive = keeper;
      _profilePhotoDigests.remove(path);
      removePhotoFileQuietly(path);
      continue;
    }
    keptByDigest.insert(*digest, path);
    taken.insert(path);
    kept.append(path);
  }
  _profilePhotoPaths = kept;
  if (newActive) _avatar = photoImgPrefix + *newActive;
}

QStringList AccountRepository::_photosListedByOtherScopes() const {
  // The folder is shared by every account on this computer (and by the state
  // kept before sign-in): whatever any stored scope lists stays.
  QStringList listed;
  // The leading dot makes the match cover a whole name part, not just the tail of a longer name.
  const QString photosSuffix = QLatin1Char('.') + PrefNames::profilePhotos;
  const QString avatarSuffix = QLatin1Char('.') + PrefNames::avatar;
  for (const QString& key : _preferences.keys()) {
    if (!key.startsWith(QStringLiteral("account."))) continue;
    const bool photosKey = key.endsWith(photosSuffix) || key == PrefNames::profilePhotos;
    const bool avatarKey = key.endsWith(avatarSuffix) || key == PrefNames::avatar;
    if (!photosKey && !avatarKey) continue;
    const auto value = _preferences.getString(key);
    if (!value) continue;
    if (avatarKey) {
      if (value->startsWith(photoImgPrefix))
        listed.append(_normalizePath(value->mid(photoImgPrefix.size()).trimmed()));
      continue;
    }
    for (const QString& path : readStoredTexts(*value).value_or(QStringList()))
      listed.append(_normalizePath(path));
  }
  return listed;
}

// Deletes each file in the folder that is not in the current list, the current avatar or another
// stored scope. The list and the avatar must be up to date before this runs, or a photo just added
// would be lost.
void AccountRepository::_cleanupOrphanProfilePhotoFiles() {
  // The path is built here because profilePhotosDir() would create a missing folder.
  const QString folder = QDir(_directories.documents).filePath(QStringLiteral("profile_photos"));
  if (!QFileInfo(folder).isDir()) return;
  QSet<QString> keep;
  for (const QString& path : _profilePhotoPaths) keep.insert(_normalizePath(path));
  if (_avatar.startsWith(photoImgPrefix))
    keep.insert(_normalizePath(_avatar.mid(photoImgPrefix.size()).trimmed()));
  for (const QString& path : _photosListedByOtherScopes()) keep.insert(path);
  const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo& file : files) {
    const QString path = _normalizePath(file.filePath());
    if (!keep.contains(path)) QFile::remove(path);
  }
}

// The first photo stands for the active one. Moving c in a, b, c gives c, a, b; a path not yet
// listed is simply added in front.
void AccountRepository::_movePhotoToFront(const QString& path) {
  const QString normal = _normalizePath(path);
  QStringList photos;
  photos.append(normal);
  for (const QString& photo : std::as_const(_profilePhotoPaths))
    if (_normalizePath(photo) != normal) photos.append(photo);
  _profilePhotoPaths = photos;
}

// Swaps a server reference for the first local photo, so the avatar can be shown from disk. The
// file id is then tied to that same photo.
QCoro::Task<> AccountRepository::_repairAvatarPreviewFromLocalPhotos() {
  if (!_avatar.startsWith(QStringLiteral("fileId:")) || _profilePhotoPaths.isEmpty()) co_return;
  const QString newest = _profilePhotoPaths.first();
  if (!QFileInfo(newest).isFile()) co_return;
  const QString fileId = AttachmentRef::fileIdOnly(_avatar);
  _avatar = photoImgPrefix + newest;
  if (!fileId.isEmpty()) _mediaCache.registerLocalPath(fileId, newest);
}

}  // namespace lumex
