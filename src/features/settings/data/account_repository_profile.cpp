// The user's own profile: name, e-mail, phone visibility and the avatar,
// with the avatar's upload and its synchronisation with the server.
#include <QFile>
#include <QFileInfo>

#include "core/api/api_exception.h"
#include "core/errors/state_error.h"
#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/local_image_store.h"
#include "features/settings/data/account_repository.h"
#include "features/settings/data/account_sync_warning.h"

namespace lumex {

namespace {

const QString imgPrefix = QStringLiteral("img:");
const QString photoSavedPrefix = QStringLiteral("Фото сохранено локально");

// Accepts a file reference or a web address of the server's avatar form: one ending in
// "/users/7/avatar" passes, while one ending in "/avatar?size=64" does not.
bool isServerAvatarRef(const QString& text) {
  const QString value = text.trimmed();
  if (AttachmentRef::looksLikeFileRef(value)) return true;
  return (value.startsWith(QStringLiteral("http://")) || value.startsWith(QStringLiteral("https://"))) &&
         value.contains(QStringLiteral("/users/")) && value.endsWith(QStringLiteral("/avatar"));
}

// Compares the file ids, so two spellings of one reference are equal. Web addresses give false
// even when identical; the caller compares plain text as well.
bool sameFileRef(const QString& a, const QString& b) {
  return AttachmentRef::looksLikeFileRef(a) && AttachmentRef::looksLikeFileRef(b) &&
         AttachmentRef::fileIdOnly(a.trimmed()) == AttachmentRef::fileIdOnly(b.trimmed());
}

}  // namespace

// Changes memory only; saveProfile() does the storing and sending. A blank name or avatar means
// "leave as it is", so neither can be cleared this way.
void AccountRepository::updateProfile(const QString& avatar, const QString& displayName,
                                      PhoneVisibility visibility) {
  if (!displayName.trimmed().isEmpty()) _setDisplayName(displayName.trimmed());
  if (!avatar.trimmed().isEmpty()) _avatar = avatar.trimmed();
  _phoneVisibility = visibility;
}

// Everything is stored locally before the server is contacted. A failed avatar upload does not
// stop the name and visibility from being sent; if that request fails too, its warning is the one
// returned.
QCoro::Task<std::optional<QString>> AccountRepository::saveProfile(QString avatar, QString displayName,
                                                                   PhoneVisibility visibility) {
  updateProfile(avatar, displayName, visibility);
  co_await _persistProfilePrefs();
  const QString name = _displayName;
  co_await _sessions.updateDisplayName(name);
  const std::optional<QString> avatarWarning = co_await syncActiveAvatarToServer();
  try {
    const std::optional<QString> sentName = _displayName;
    const std::optional<QString> sentVisibility = phoneVisibilityServerName(_phoneVisibility);
    // The avatar was handled by syncActiveAvatarToServer() above, so this request carries no value
    // for it.
    const std::optional<QString> keepAvatar;
    co_await _korvoApi.patchProfile(sentName, sentVisibility, keepAvatar);
    co_await _refreshAccountSummary();
  } catch (const std::exception& error) {
    co_return syncWarningText(QStringLiteral("Сохранено локально"), error);
  }
  co_return avatarWarning;
}

// Stores the photo, makes it the avatar, and then synchronises. The local state is complete and
// saved before the upload starts, so a network failure costs only the synchronisation.
QCoro::Task<std::optional<QString>> AccountRepository::addProfilePhoto(QString sourcePath) {
  const auto stored = co_await _resolveProfilePhotoStorage(sourcePath);
  if (!stored) co_return std::nullopt;
  const QString path = *stored;
  // Being first in the list makes this path the one that de-duplication keeps, so it is still
  // valid when the avatar is set below.
  _movePhotoToFront(path);
  co_await _dedupeProfilePhotoPaths();
  _avatar = imgPrefix + path;
  _emitAvatarPreview();
  co_await _persistProfilePrefs();
  _cleanupOrphanProfilePhotoFiles();
  co_return co_await syncActiveAvatarToServer();
}

// Meant for a photo that is already stored: unlike addProfilePhoto(), it copies nothing into the
// photos folder.
QCoro::Task<std::optional<QString>> AccountRepository::setAvatarFromPhoto(QString photoPath) {
  const QString path = _normalizePath(photoPath.trimmed());
  if (path.isEmpty()) co_return std::nullopt;
  _movePhotoToFront(path);
  co_await _dedupeProfilePhotoPaths();
  _avatar = imgPrefix + path;
  _emitAvatarPreview();
  co_await _persistProfilePrefs();
  co_return co_await syncActiveAvatarToServer();
}

QCoro::Task<std::optional<QString>> AccountRepository::removeProfilePhoto(QString photoPath) {
  const QString path = _normalizePath(photoPath);
  // Must be asked before the list changes, because for a server reference the answer depends on
  // which photo comes first.
  const bool wasActive = isActiveProfilePhoto(photoPath);
  _profilePhotoPaths.removeIf([&path](const QString& photo) { return _normalizePath(photo) == path; });
  _profilePhotoRemoteRefs.remove(path);
  _profilePhotoDigests.remove(path);
  // The next photo in the list takes over. With none left the avatar becomes empty, and the
  // synchronisation below sends that empty value.
  if (wasActive) _avatar = _profilePhotoPaths.isEmpty() ? QString() : imgPrefix + _profilePhotoPaths.first();
  if (!path.isEmpty() && QFileInfo(path).isFile()) QFile::remove(path);
  co_await _persistProfilePrefs();
  _cleanupOrphanProfilePhotoFiles();
  _emitAvatarPreview();
  if (!wasActive) co_return std::nullopt;
  co_return co_await syncActiveAvatarToServer();
}

// The given path may be normalised or raw. When the avatar is a server reference and names no
// local file, the first photo in the list counts as the active one.
bool AccountRepository::isActiveProfilePhoto(const QString& photoPath) const {
  if (_avatar == imgPrefix + _normalizePath(photoPath) || _avatar == imgPrefix + photoPath) return true;
  return AttachmentRef::looksLikeFileRef(_avatar) && !_profilePhotoPaths.isEmpty() &&
         _normalizePath(_profilePhotoPaths.first()) == _normalizePath(photoPath);
}

// Returns nothing on success and otherwise a warning to show; exceptions from the upload or the
// request are turned into such a text. A local photo is uploaded first if it has no reference yet,
// while any other avatar value is sent as it stands.
QCoro::Task<std::optional<QString>> AccountRepository::syncActiveAvatarToServer() {
  try {
    const QString avatar = _avatar;
    const bool isLocalPhoto = avatar.startsWith(imgPrefix);
    QString path;
    QString ref;
    if (isLocalPhoto) {
      path = _normalizePath(avatar.mid(imgPrefix.size()).trimmed());
      if (path.isEmpty() || !QFileInfo(path).isFile())
        co_return photoSavedPrefix + QStringLiteral(". Файл не найден — выберите фото снова");
      if (!_uploads) co_return photoSavedPrefix + QStringLiteral(". Загрузка на сервер недоступна");
      ref = co_await _uploadLocalAvatarIfNeeded(path);
    } else {
      ref = avatar;
    }
    const std::optional<QString> sentRef = ref;
    const std::optional<QString> unchanged;
    co_await _korvoApi.patchProfile(unchanged, unchanged, sentRef);
    if (!ref.isEmpty() && AttachmentRef::looksLikeFileRef(ref)) {
      // The file is checked again because it may have vanished during the upload. If it is still
      // there, the avatar stays local and the reference is remembered beside it; otherwise the
      // reference itself becomes the avatar.
      if (isLocalPhoto && QFileInfo(path).isFile()) {
        _mediaCache.registerLocalPath(AttachmentRef::fileIdOnly(ref), path);
        _profilePhotoRemoteRefs.insert(path, ref);
        _persistProfilePhotoRemoteRefs();
        _avatar = imgPrefix + path;
      } else {
        _avatar = ref;
      }
      _emitAvatarPreview();
      co_await _persistProfilePrefs();
    }
  } catch (const std::exception& error) {
    co_return syncWarningText(photoSavedPrefix, error);
  }
  co_return std::nullopt;
}

// Uploads a photo once per path: a remembered reference is returned without a new transfer.
// Failures are thrown, and syncActiveAvatarToServer() turns them into a warning.
QCoro::Task<QString> AccountRepository::_uploadLocalAvatarIfNeeded(QString path) {
  const auto known = _profilePhotoRemoteRefs.value(path);
  if (known && AttachmentRef::looksLikeFileRef(*known)) {
    const QString ref = *known;
    _mediaCache.registerLocalPath(AttachmentRef::fileIdOnly(ref), path);
    co_return ref;
  }
  if (!_uploads) throw StateError(QStringLiteral("upload_unavailable"));
  const QString fileId = (co_await _uploads->uploadProfileAvatar(path)).trimmed();
  // A blank id would yield the bare text "fileId:", which names no file, so it is treated as a
  // server error before anything is remembered.
  if (fileId.isEmpty()) throw ApiException(500, QStringLiteral("empty_file_id"));
  const QString ref = QStringLiteral("fileId:") + fileId;
  _profilePhotoRemoteRefs.insert(path, ref);
  _mediaCache.registerLocalPath(fileId, path);
  _persistProfilePhotoRemoteRefs();
  co_return ref;
}

// Merges the server's profile into the local one: an empty or unrecognised field leaves the local
// value alone. Everything is saved once at the end, after the avatar has been settled.
QCoro::Task<> AccountRepository::applyFromServerUser(Json user) {
  const QString name = textOr(user, "displayName", QString()).trimmed();
  if (!name.isEmpty()) {
    _setDisplayName(name);
    co_await _sessions.updateDisplayName(name);
  }
  const QString email = textOr(user, "email", QString()).trimmed();
  if (!email.isEmpty()) _email = email;
  if (const auto visibility = phoneVisibilityFromServerName(textOr(user, "phoneVisibility", QString())))
    _phoneVisibility = *visibility;
  const QString remote = textOr(user, "avatarUrl", QString());
  // A local photo path from the server is never adopted: the next avatar
  // synchronisation would upload whatever file it names.
  if (!remote.isEmpty() && !remote.trimmed().startsWith(imgPrefix)) {
    // A local photo already tied to this avatar is chosen first, since it needs no download.
    // Failing that, the local avatar may be kept, and only then is the remote one fetched.
    if (const auto linked = _localPathForRemoteAvatar(remote)) {
      co_await _selectLinkedPhoto(*linked);
    } else if (!_shouldKeepLocalAvatarOverServer(remote)) {
      co_await _restoreProfileAvatarFromServer(remote);
    }
  }
  co_await _persistProfilePrefs();
}

// The path goes to the front and becomes the avatar before de-duplication, so it is the copy that
// survives.
QCoro::Task<> AccountRepository::_selectLinkedPhoto(QString path) {
  _movePhotoToFront(path);
  _avatar = imgPrefix + _normalizePath(path);
  co_await _dedupeProfilePhotoPaths();
  _emitAvatarPreview();
}

// Looks first at the references remembered for local photos, then at the media cache. In both
// cases the file must still exist.
std::optional<QString> AccountRepository::_localPathForRemoteAvatar(const QString& remote) const {
  const QString value = remote.trimmed();
  if (value.isEmpty()) return std::nullopt;
  for (const auto& [path, ref] : _profilePhotoRemoteRefs) {
    if (!QFileInfo(path).isFile()) continue;
    if (ref == value || sameFileRef(ref, value)) return path;
  }
  if (AttachmentRef::looksLikeFileRef(value)) {
    const auto local = _mediaCache.localPathForFileId(AttachmentRef::fileIdOnly(value));
    if (local && QFileInfo(*local).isFile()) {
      const QString normal = _normalizePath(*local);
      // A cached file counts only if it is also in the photo list; other cached files are left to
      // the restore path, which copies them in.
      for (const QString& photo : _profilePhotoPaths)
        if (_normalizePath(photo) == normal) return normal;
    }
  }
  return std::nullopt;
}

// True when the current avatar is a local photo that has a remembered server reference and the
// remote value has a known server form. A local photo without a reference gives way to the
// server's avatar.
bool AccountRepository::_shouldKeepLocalAvatarOverServer(const QString& remote) const {
  if (!_avatar.startsWith(imgPrefix)) return false;
  const auto ref = _profilePhotoRemoteRefs.value(_normalizePath(_avatar.mid(imgPrefix.size()).trimmed()));
  return ref && !ref->isEmpty() && isServerAvatarRef(remote);
}

// Tries a linked local photo, then a web address, then a file reference; any other text becomes
// the avatar as it is. When a picture cannot be fetched or stored, the remote value itself is kept
// as the avatar.
QCoro::Task<> AccountRepository::_restoreProfileAvatarFromServer(QString remote) {
  const QString value = remote.trimmed();
  if (value.isEmpty()) co_return;
  if (const auto linked = _localPathForRemoteAvatar(value)) {
    co_await _selectLinkedPhoto(*linked);
    co_return;
  }
  if (value.startsWith(QStringLiteral("http://")) || value.startsWith(QStringLiteral("https://"))) {
    std::optional<QString> stored;
    bool failed = false;
    try {
      const QByteArray bytes = co_await _apiClient.getBytes(value, true, maxServerPhotoBytes);
      // An empty answer leaves the current avatar unchanged, unlike a failed download.
      if (bytes.isEmpty()) co_return;
      const QString folder = profilePhotosDir();
      stored = co_await LocalImageStore::persistBytes(bytes, QStringLiteral("profile"), folder,
                                                      QStringLiteral(".jpg"), _clock);
    } catch (const std::exception&) {
      failed = true;
    }
    // A failed download and a failed save share this fallback.
    if (failed || !stored) {
      _avatar = value;
      _emitAvatarPreview();
      co_return;
    }
    co_await _rememberRestoredAvatar(_normalizePath(*stored), value);
    co_return;
  }
  if (AttachmentRef::looksLikeFileRef(value)) {
    const std::optional<QString> preferredName = QStringLiteral("profile_avatar.jpg");
    const auto local = co_await _mediaCache.resolveToLocalPath(value, preferredName);
    if (!local) {
      _avatar = value;
      _emitAvatarPreview();
      co_return;
    }
    QString path = _normalizePath(*local);
    // The media cache may keep its file elsewhere, while the clean-up and the duplicate check
    // expect profile photos in their own folder, so a copy is made there.
    if (!_isInsidePhotosDir(path) || !QFileInfo(path).isFile()) {
      const auto copy = co_await importProfilePhotoFromSource(path);
      if (!copy) {
        _avatar = value;
        _emitAvatarPreview();
        co_return;
      }
      path = *copy;
    }
    const QString fileId = AttachmentRef::fileIdOnly(value);
    _mediaCache.registerLocalPath(fileId, path);
    co_await _rememberRestoredAvatar(path, value);
    // _rememberRestoredAvatar() may have found an older photo with the same contents and deleted
    // this path. The id is then registered again for the file that was really kept.
    if (_avatar.startsWith(imgPrefix))
      _mediaCache.registerLocalPath(fileId, _normalizePath(_avatar.mid(imgPrefix.size())));
    co_return;
  }
  _avatar = value;
  _emitAvatarPreview();
}

// Makes a freshly stored picture the avatar. If the list already holds the same contents, the new
// file is deleted and the older one is used.
QCoro::Task<> AccountRepository::_rememberRestoredAvatar(QString path, QString remote) {
  const auto match = co_await _findMatchingProfilePhoto(path);
  const QString kept = match ? *match : path;
  if (match && *match != path && QFileInfo(path).isFile()) QFile::remove(path);
  co_await _cachedDigest(kept);
  _movePhotoToFront(kept);
  // The reference lets the next profile update find this photo without a download. It is set
  // before de-duplication, so a duplicate's older reference cannot take its place.
  _profilePhotoRemoteRefs.insert(kept, remote);
  co_await _dedupeProfilePhotoPaths();
  _avatar = imgPrefix + kept;
  _emitAvatarPreview();
}

// Writes the setting only for a real change; a blank address never erases the known one.
QCoro::Task<> AccountRepository::rememberEmail(QString email) {
  const QString trimmed = email.trimmed();
  if (trimmed.isEmpty() || trimmed == _email) co_return;
  _email = trimmed;
  _preferences.setString(scopedPref(PrefNames::email), _email);
}

}  // namespace lumex
