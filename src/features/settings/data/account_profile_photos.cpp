/*
 * Manages the profile photo files of one account: an ordered path list with the newest choice
 * first, a digest per path and a server reference per path. Paths are normalised before they are
 * compared or used as keys, so the three collections agree. New pictures come in through
 * resolveStorage, which reuses a stored file of equal content, and dedupe later folds equal files
 * into one. Changes stay in memory until persistPaths and persistRemoteRefs are called. Files on
 * disk are removed by dedupe, by resolveStorage and by cleanupOrphanFiles.
 */
#include "features/settings/data/account_profile_photos.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "base/json/json.h"
#include "core/crypto/crypto_bytes.h"
#include "features/chats/media/local_image_store.h"
#include "features/settings/data/account_shared_state.h"
#include "features/settings/data/account_stored_lists.h"

namespace lumex {

namespace {

void removePhotoFileQuietly(const QString& path) {
  if (!path.isEmpty() && QFileInfo(path).isFile()) QFile::remove(path);
}

}  // namespace

AccountProfilePhotos::AccountProfilePhotos(AccountSharedState& state) : _s(state) {}

// Works on the text alone: a/./b//c becomes a/b/c, but symbolic links are not resolved.
QString AccountProfilePhotos::normalizePath(const QString& path) {
  if (path.isEmpty()) return path;
  return QDir::cleanPath(path);
}

// An empty result means the avatar is not a local photo, as with a server reference or a web
// address.
QString AccountProfilePhotos::pathOfAvatar(const QString& avatar) {
  if (!avatar.startsWith(avatarPrefix)) return QString();
  return normalizePath(avatar.mid(avatarPrefix.size()).trimmed());
}

QString AccountProfilePhotos::photosDir() const {
  const QString dir = QDir(_s.directories.documents).filePath(QStringLiteral("profile_photos"));
  QDir().mkpath(dir);
  return normalizePath(dir);
}

bool AccountProfilePhotos::isInsidePhotosDir(const QString& normalizedPath) const {
  // The slash matters: without it a sibling such as profile_photos2 would count as inside. The
  // argument must be normalised, or a path with .. in it could match by its beginning.
  return normalizedPath.startsWith(photosDir() + QLatin1Char('/'));
}

void AccountProfilePhotos::reset() {
  _paths.clear();
  _digests.clear();
  _remoteRefs.clear();
}

// Returns false when the stored text is no list, and then leaves the paths as they were. Entries
// whose files are gone are dropped.
QCoro::Task<bool> AccountProfilePhotos::loadPaths() {
  const auto photos = readStoredTexts(_s.readAndMigrate(AccountPrefNames::profilePhotos).value_or(QString()));
  if (!photos) co_return false;
  QStringList kept;
  for (const QString& entry : *photos) {
    const QString path = normalizePath(entry);
    if (!path.isEmpty() && QFileInfo(path).isFile()) kept.append(path);
  }
  _paths = kept;
  for (const QString& path : kept) {
    // Hashes the file itself instead of asking the cache, so a digest left from an earlier load is
    // replaced.
    const auto digest = co_await hashFile(path);
    if (digest) _digests.insert(path, *digest);
  }
  co_return true;
}

void AccountProfilePhotos::loadRemoteRefs() {
  const auto refsText = _s.readAndMigrate(AccountPrefNames::profilePhotoRemoteRefs);
  if (!refsText || refsText->isEmpty()) return;
  const auto refs = parseJsonText(*refsText);
  if (!refs || !refs->is_object()) return;
  // Cleared once the text has proved to be an object, so a broken one does not wipe the references
  // held.
  _remoteRefs.clear();
  for (auto it = refs->begin(); it != refs->end(); ++it)
    _remoteRefs.insert(normalizePath(QString::fromStdString(it.key())), textForm(it.value()));
}

void AccountProfilePhotos::persistPaths() {
  _s.writeScoped(AccountPrefNames::profilePhotos, writeStoredTexts(_paths));
}

void AccountProfilePhotos::persistRemoteRefs() {
  Json refs = Json::object();
  for (const auto& [path, ref] : _remoteRefs) refs[path.toStdString()] = toJson(ref);
  _s.writeScoped(AccountPrefNames::profilePhotoRemoteRefs, dumpJsonText(refs));
}

// An unreadable or empty file has no digest, so such files are never taken for equals of one
// another.
QCoro::Task<std::optional<QString>> AccountProfilePhotos::hashFile(QString path) {
  const auto bytes = co_await LocalImageStore::readBytes(path);
  if (!bytes || bytes->isEmpty()) co_return std::nullopt;
  co_return QString::fromLatin1(sha256Digest(*bytes).toHex());
}

QCoro::Task<std::optional<QString>> AccountProfilePhotos::cachedDigest(QString path) {
  // A cached digest is not checked against the file again, so a stored photo must not be rewritten
  // under the same path.
  const auto cached = _digests.constFind(path);
  if (cached != _digests.constEnd()) {
    const QString digest = *cached;
    co_return digest;
  }
  const auto digest = co_await hashFile(path);
  if (digest) _digests.insert(path, *digest);
  co_return digest;
}

QCoro::Task<std::optional<QString>> AccountProfilePhotos::findMatching(QString path) {
  const QString target = normalizePath(path);
  const auto digest = co_await hashFile(target);
  if (!digest) co_return std::nullopt;
  // A copy, because the loop suspends while hashing and _paths may be replaced meanwhile.
  const QStringList photos = _paths;
  for (const QString& photo : photos) {
    const QString normal = normalizePath(photo);
    // A listed path matches itself, so callers compare the result with their own path before
    // deleting anything.
    if (normal == target) co_return normal;
    const auto other = co_await cachedDigest(normal);
    if (other && *other == *digest) co_return normal;
  }
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AccountProfilePhotos::importFromSource(QString sourcePath) {
  const QString folder = photosDir();
  const auto copy =
      co_await LocalImageStore::persistFromPath(QStringLiteral("profile"), sourcePath, folder, _s.clock);
  if (!copy) co_return std::nullopt;
  co_return normalizePath(*copy);
}

QCoro::Task<std::optional<QString>> AccountProfilePhotos::resolveStorage(QString sourcePath) {
  const QString trimmed = sourcePath.trimmed();
  if (trimmed.isEmpty()) co_return std::nullopt;
  QString path = normalizePath(trimmed);
  // A file from elsewhere is copied first, so the user's original is neither listed nor deleted.
  if (!isInsidePhotosDir(path) || !QFileInfo(path).isFile()) {
    const auto copy = co_await importFromSource(path);
    if (!copy) co_return std::nullopt;
    path = *copy;
  }
  const auto match = co_await findMatching(path);
  if (!match) {
    const auto digest = co_await hashFile(path);
    if (digest) _digests.insert(path, *digest);
    co_return path;
  }
  // The same picture is stored under another path, so this copy is dropped and the older path
  // returned.
  if (*match != path) removePhotoFileQuietly(path);
  co_return match;
}

// Keeps the first path for each content. With a.jpg and b.jpg equal and b.jpg active, b.jpg is
// deleted, the list becomes a.jpg, and a.jpg is returned as the new active path. The result is
// empty when the active photo was not dropped.
QCoro::Task<std::optional<QString>> AccountProfilePhotos::dedupe(QString activePath) {
  const QStringList photos = _paths;
  QStringList kept;
  QSet<QString> taken;
  QHash<QString, QString> keptByDigest;
  std::optional<QString> newActive;
  for (const QString& entry : photos) {
    const QString path = normalizePath(entry);
    if (path.isEmpty() || taken.contains(path) || !QFileInfo(path).isFile()) continue;
    const auto digest = co_await cachedDigest(path);
    // A file that cannot be hashed cannot be shown to be a duplicate, so it stays.
    if (!digest) {
      taken.insert(path);
      kept.append(path);
      continue;
    }
    const auto owner = keptByDigest.constFind(*digest);
    if (owner != keptByDigest.constEnd()) {
      const QString keeper = *owner;
      const auto ownRef = _remoteRefs.value(path);
      const auto keeperRef = _remoteRefs.value(keeper);
      // The reference passes to the kept file if that has none; otherwise the picture would have
      // to be uploaded again.
      if (ownRef && !ownRef->isEmpty() && (!keeperRef || keeperRef->isEmpty()))
        _remoteRefs.insert(keeper, *ownRef);
      _remoteRefs.remove(path);
      if (!activePath.isEmpty() && activePath == path) newActive = keeper;
      _digests.remove(path);
      removePhotoFileQuietly(path);
      continue;
    }
    keptByDigest.insert(*digest, path);
    taken.insert(path);
    kept.append(path);
  }
  _paths = kept;
  co_return newActive;
}

QStringList AccountProfilePhotos::_listedByOtherScopes() const {
  // The folder is shared by every account on this computer (and by the state
  // kept before sign-in): whatever any stored scope lists stays.
  QStringList listed;
  // The leading dot makes the suffix match a whole key part, not a longer name that happens to end
  // the same way.
  const QString photosSuffix = QLatin1Char('.') + AccountPrefNames::profilePhotos;
  const QString avatarSuffix = QLatin1Char('.') + AccountPrefNames::avatar;
  for (const QString& key : _s.preferences.keys()) {
    if (!key.startsWith(QStringLiteral("account."))) continue;
    const bool photosKey = key.endsWith(photosSuffix) || key == AccountPrefNames::profilePhotos;
    const bool avatarKey = key.endsWith(avatarSuffix) || key == AccountPrefNames::avatar;
    if (!photosKey && !avatarKey) continue;
    const auto value = _s.preferences.getString(key);
    if (!value) continue;
    if (avatarKey) {
      // An avatar names a file to keep only in its local form; references and web addresses are
      // passed over.
      if (value->startsWith(avatarPrefix)) listed.append(pathOfAvatar(*value));
      continue;
    }
    for (const QString& path : readStoredTexts(*value).value_or(QStringList()))
      listed.append(normalizePath(path));
  }
  return listed;
}

void AccountProfilePhotos::cleanupOrphanFiles(const QString& activePath) {
  // Built here without photosDir(), which would create the folder; when there is none, there is
  // nothing to clean.
  const QString folder = QDir(_s.directories.documents).filePath(QStringLiteral("profile_photos"));
  if (!QFileInfo(folder).isDir()) return;
  QSet<QString> keep;
  for (const QString& path : _paths) keep.insert(normalizePath(path));
  // Inserted as given, so the caller passes a normalised path, as pathOfAvatar returns.
  if (!activePath.isEmpty()) keep.insert(activePath);
  for (const QString& path : _listedByOtherScopes()) keep.insert(path);
  const QFileInfoList files = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo& file : files) {
    const QString path = normalizePath(file.filePath());
    if (!keep.contains(path)) QFile::remove(path);
  }
}

// Also adds a path that was not listed. With a, b, c, moving c gives c, a, b.
void AccountProfilePhotos::moveToFront(const QString& path) {
  const QString normal = normalizePath(path);
  QStringList photos;
  photos.append(normal);
  for (const QString& photo : std::as_const(_paths))
    if (normalizePath(photo) != normal) photos.append(photo);
  _paths = photos;
}

// Drops the path, its reference and its digest together, so a later file of the same name is
// hashed afresh. The file itself is left to the caller.
void AccountProfilePhotos::forget(const QString& normalizedPath) {
  _paths.removeIf([&normalizedPath](const QString& photo) { return normalizePath(photo) == normalizedPath; });
  _remoteRefs.remove(normalizedPath);
  _digests.remove(normalizedPath);
}

}  // namespace lumex
