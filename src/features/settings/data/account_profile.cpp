/*
 * Keeps the user's name, e-mail, phone visibility and avatar in memory, in the scoped preferences
 * and on the server. The avatar is one text: a prefixed path of a local photo, a server file
 * reference, a web address, or empty. Changes are made in memory first, then stored, then sent, so
 * a failed request gives a warning text and the local change stays. Loading runs as loadDetails,
 * loadPhotos, finishLoad, since the photo steps need the avatar already read. The photo list, its
 * digests and the path-to-reference map live in AccountProfilePhotos, and this code keeps the
 * avatar in step with them.
 */
#include "features/settings/data/account_profile.h"

#include <QFile>
#include <QFileInfo>

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/korvo_api.h"
#include "core/errors/state_error.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/local_image_store.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "features/settings/account_log.h"
#include "features/settings/data/account_profile_photos.h"
#include "features/settings/data/account_shared_state.h"
#include "features/settings/data/account_sync_warning.h"
#include "platform/log.h"

namespace lumex {

namespace {

const QString& imgPrefix = AccountProfilePhotos::avatarPrefix;
const QString photoSavedPrefix = QStringLiteral("Фото сохранено локально");

// Accepts a file reference, or a web address whose path has the form /users/42/avatar. The address
// must end there: with ?v=2 added it no longer matches.
bool isServerAvatarRef(const QString& text) {
  const QString value = text.trimmed();
  if (AttachmentRef::looksLikeFileRef(value)) return true;
  return (value.startsWith(QStringLiteral("http://")) || value.startsWith(QStringLiteral("https://"))) &&
         value.contains(QStringLiteral("/users/")) && value.endsWith(QStringLiteral("/avatar"));
}

// Compares the extracted ids instead of the whole texts; two texts that are not file references
// never match here, even when equal.
bool sameFileRef(const QString& a, const QString& b) {
  return AttachmentRef::looksLikeFileRef(a) && AttachmentRef::looksLikeFileRef(b) &&
         AttachmentRef::fileIdOnly(a.trimmed()) == AttachmentRef::fileIdOnly(b.trimmed());
}

}  // namespace

AccountProfile::AccountProfile(AccountSharedState& state, AccountProfilePhotos& photos, KorvoApi& korvoApi,
                               AuthSessionRepository& sessions, ApiClient& apiClient,
                               MediaUploadService* uploads, MediaFileCache& mediaCache)
    : _s(state),
      _photos(photos),
      _korvoApi(korvoApi),
      _sessions(sessions),
      _apiClient(apiClient),
      _uploads(uploads),
      _mediaCache(mediaCache) {}

// ---- State, loading and the stored keys ----

void AccountProfile::reset() {
  // Goes through the setter so that listeners hear of it. The photos and _revision are not touched
  // by a reset.
  _setDisplayName(defaultDisplayName);
  _email.clear();
  _avatar.clear();
  _phoneVisibility = PhoneVisibility::contactsOnly;
}

// Fills in what the preferences hold and leaves the other members alone, so after a reset the
// defaults remain for a missing or blank name, a missing avatar or an unknown visibility.
void AccountProfile::loadDetails() {
  if (const auto name = _s.readAndMigrate(AccountPrefNames::displayName); name && !name->trimmed().isEmpty())
    _setDisplayName(name->trimmed());
  // The e-mail falls back to the unscoped key but is never copied into a scope.
  if (const auto email = _s.readScopedOrLegacy(AccountPrefNames::email)) _email = email->trimmed();
  if (const auto avatar = _s.readAndMigrate(AccountPrefNames::avatar); avatar && !avatar->isEmpty())
    _avatar = *avatar;
  if (const auto visibility = _s.readAndMigrate(AccountPrefNames::phoneVisibility);
      visibility && !visibility->isEmpty()) {
    if (const auto value = phoneVisibilityFromName(*visibility)) _phoneVisibility = *value;
  }
}

// Needs _avatar from loadDetails, because both the de-duplication and the clean-up are told which
// photo is active.
QCoro::Task<> AccountProfile::loadPhotos() {
  const bool listed = co_await _photos.loadPaths();
  // When no list could be read, _paths does not say which files are in use, and a clean-up would
  // take wanted photos for orphans.
  if (listed) {
    co_await _dedupePhotos();
    _photos.cleanupOrphanFiles(AccountProfilePhotos::pathOfAvatar(_avatar));
  }
  _photos.loadRemoteRefs();
}

// Announces the avatar even if the repair changed nothing, since neither reset nor loadDetails
// does.
QCoro::Task<> AccountProfile::finishLoad() {
  co_await _repairAvatarPreviewFromLocalPhotos();
  emitAvatarPreview();
}

void AccountProfile::_setDisplayName(QString name) {
  // The member is set before the notifier, so a listener that reads displayName() gets the new
  // name.
  _displayName = name;
  displayNameNotifier.setValue(std::move(name));
}

QCoro::Task<> AccountProfile::_dedupePhotos() {
  const QString activePath = AccountProfilePhotos::pathOfAvatar(_avatar);
  // The result is set when the active photo's file was deleted as a duplicate; without the change
  // of _avatar it would point at a file that is gone.
  const auto newActive = co_await _photos.dedupe(activePath);
  if (newActive) _avatar = imgPrefix + *newActive;
}

QCoro::Task<> AccountProfile::_persistProfilePrefs() {
  // Comes first because it can change both the photo list and the avatar that are written below.
  co_await _dedupePhotos();
  _s.writeScoped(AccountPrefNames::displayName, _displayName);
  _s.writeScoped(AccountPrefNames::email, _email);
  _s.writeScoped(AccountPrefNames::avatar, _avatar);
  _s.writeScoped(AccountPrefNames::phoneVisibility, phoneVisibilityName(_phoneVisibility));
  _photos.persistPaths();
  _photos.persistRemoteRefs();
  co_await _refreshAccountSummary();
}

QCoro::Task<> AccountProfile::_refreshAccountSummary() {
  const auto userId = co_await _sessions.readActiveUserId();
  // Without an active user there is no account summary to update; the preferences are written
  // already.
  if (!userId || userId->isEmpty()) co_return;
  const QString name = _displayName;
  const QString avatar = _avatar;
  co_await _sessions.updateAccountSummary(*userId, name, avatar);
}

// ---- Changes the user makes ----

void AccountProfile::updateProfile(const QString& avatar, const QString& displayName,
                                   PhoneVisibility visibility) {
  // Changes memory and nothing else; saveProfile does the storing and sending. A blank name or
  // avatar means keep the present one, while the visibility is replaced every time.
  ++_revision;
  if (!displayName.trimmed().isEmpty()) _setDisplayName(displayName.trimmed());
  if (!avatar.trimmed().isEmpty()) _avatar = avatar.trimmed();
  _phoneVisibility = visibility;
}

QCoro::Task<std::optional<QString>> AccountProfile::saveProfile(QString avatar, QString displayName,
                                                                PhoneVisibility visibility) {
  updateProfile(avatar, displayName, visibility);
  // Stored before the first server request, so the edit survives a failure further on.
  co_await _persistProfilePrefs();
  const QString name = _displayName;
  co_await _sessions.updateDisplayName(name);
  // Kept until the end: it is returned if the name and visibility go through, and gives way to the
  // later warning if they do not.
  const std::optional<QString> avatarWarning = co_await syncActiveAvatarToServer();
  try {
    const std::optional<QString> sentName = _displayName;
    const std::optional<QString> sentVisibility = phoneVisibilityServerName(_phoneVisibility);
    // The avatar was dealt with by the sync above, so no value is passed for it here.
    const std::optional<QString> keepAvatar;
    co_await _korvoApi.patchProfile(sentName, sentVisibility, keepAvatar);
    co_await _refreshAccountSummary();
  } catch (const std::exception& error) {
    logCaught(lumexAccountLog(), "save the profile on the server", std::current_exception());
    co_return syncWarningText(QStringLiteral("Сохранено локально"), error);
  }
  co_return avatarWarning;
}

QCoro::Task<std::optional<QString>> AccountProfile::addProfilePhoto(QString sourcePath) {
  // May return a photo that is already listed, when the picked file has the same content.
  const auto stored = co_await _photos.resolveStorage(sourcePath);
  if (!stored) co_return std::nullopt;
  const QString path = *stored;
  // De-duplication keeps the first of several equal files, so the picked path has to be at the
  // front to be the one that survives.
  _photos.moveToFront(path);
  co_await _dedupePhotos();
  _avatar = imgPrefix + path;
  emitAvatarPreview();
  co_await _persistProfilePrefs();
  // Runs after the preferences are written, because the clean-up also spares files named in the
  // stored lists.
  _photos.cleanupOrphanFiles(AccountProfilePhotos::pathOfAvatar(_avatar));
  co_return co_await syncActiveAvatarToServer();
}

// Takes a path that is normally listed already, so nothing is imported. If its file is gone, the
// de-duplication drops the path again and the sync returns the text about a missing file.
QCoro::Task<std::optional<QString>> AccountProfile::setAvatarFromPhoto(QString photoPath) {
  const QString path = AccountProfilePhotos::normalizePath(photoPath.trimmed());
  if (path.isEmpty()) co_return std::nullopt;
  _photos.moveToFront(path);
  co_await _dedupePhotos();
  _avatar = imgPrefix + path;
  emitAvatarPreview();
  co_await _persistProfilePrefs();
  co_return co_await syncActiveAvatarToServer();
}

QCoro::Task<std::optional<QString>> AccountProfile::removeProfilePhoto(QString photoPath) {
  const QString path = AccountProfilePhotos::normalizePath(photoPath);
  // Asked before the photo is forgotten: for a server reference the answer depends on which photo
  // is first in the list.
  const bool wasActive = isActiveProfilePhoto(photoPath);
  _photos.forget(path);
  // The next photo in the list takes over. With the last one gone the avatar becomes empty, and
  // the sync below sends an empty reference.
  if (wasActive) _avatar = _photos.paths().isEmpty() ? QString() : imgPrefix + _photos.paths().first();
  if (!path.isEmpty() && QFileInfo(path).isFile()) QFile::remove(path);
  co_await _persistProfilePrefs();
  _photos.cleanupOrphanFiles(AccountProfilePhotos::pathOfAvatar(_avatar));
  emitAvatarPreview();
  // Removing a photo that was not the avatar changes nothing on the server.
  if (!wasActive) co_return std::nullopt;
  co_return co_await syncActiveAvatarToServer();
}

bool AccountProfile::isActiveProfilePhoto(const QString& photoPath) const {
  const QString normal = AccountProfilePhotos::normalizePath(photoPath);
  if (_avatar == imgPrefix + normal || _avatar == imgPrefix + photoPath) return true;
  // While the avatar is a server reference, the first photo counts as the active one, matching the
  // photo that _repairAvatarPreviewFromLocalPhotos would show for it.
  return AttachmentRef::looksLikeFileRef(_avatar) && !_photos.paths().isEmpty() &&
         AccountProfilePhotos::normalizePath(_photos.paths().first()) == normal;
}

QCoro::Task<> AccountProfile::rememberEmail(QString email) {
  const QString trimmed = email.trimmed();
  // A blank or unchanged address must not move the revision, or a server profile being read would
  // be held back for no change.
  if (trimmed.isEmpty() || trimmed == _email) co_return;
  ++_revision;
  _email = trimmed;
  _s.writeScoped(AccountPrefNames::email, _email);
}

// ---- The avatar on the server ----

QCoro::Task<std::optional<QString>> AccountProfile::syncActiveAvatarToServer() {
  // Sends the avatar as a reference: a local photo is uploaded first or its known reference
  // reused, and other text goes as it stands. Exceptions from the upload, the request or the local
  // follow-up become a warning text, so callers need no handler for them.
  try {
    // A copy, so that the kind of avatar and the text sent come from the same value even if
    // _avatar changes during an await.
    const QString avatar = _avatar;
    const bool isLocalPhoto = avatar.startsWith(imgPrefix);
    QString path;
    QString ref;
    if (isLocalPhoto) {
      path = AccountProfilePhotos::pathOfAvatar(avatar);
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
      // The file is checked again because it may have been removed while the upload and the
      // request were suspended.
      if (isLocalPhoto && QFileInfo(path).isFile()) {
        _mediaCache.registerLocalPath(AttachmentRef::fileIdOnly(ref), path);
        _photos.setRemoteRef(path, ref);
        _photos.persistRemoteRefs();
        // The local path stays the avatar and the reference is kept beside it in the photos' map,
        // so the picture can be shown without a download.
        _avatar = imgPrefix + path;
      } else {
        _avatar = ref;
      }
      emitAvatarPreview();
      co_await _persistProfilePrefs();
    }
  } catch (const std::exception& error) {
    logCaught(lumexAccountLog(), "send the avatar to the server", std::current_exception());
    co_return syncWarningText(photoSavedPrefix, error);
  }
  co_return std::nullopt;
}

QCoro::Task<QString> AccountProfile::_uploadLocalAvatarIfNeeded(QString path) {
  // A photo that already has a file reference is not uploaded again; the cache is just told where
  // its file lies.
  const auto known = _photos.remoteRef(path);
  if (known && AttachmentRef::looksLikeFileRef(*known)) {
    const QString ref = *known;
    _mediaCache.registerLocalPath(AttachmentRef::fileIdOnly(ref), path);
    co_return ref;
  }
  if (!_uploads) throw StateError(QStringLiteral("upload_unavailable"));
  const QString fileId = (co_await _uploads->uploadProfileAvatar(path)).trimmed();
  // An empty id would produce a reference to nothing, so it is treated as a failed upload and ends
  // in the caller's warning.
  if (fileId.isEmpty()) throw ApiException(500, QStringLiteral("empty_file_id"));
  // For an uploaded id abc the photo's reference is fileId:abc, while the cache is keyed by the
  // bare abc.
  const QString ref = QStringLiteral("fileId:") + fileId;
  _photos.setRemoteRef(path, ref);
  _mediaCache.registerLocalPath(fileId, path);
  // Written at once: if the profile request that follows fails, the next attempt finds the
  // reference and skips the upload.
  _photos.persistRemoteRefs();
  co_return ref;
}

// Takes over what the server sent and keeps the present value where a field is missing, blank or,
// for the visibility, unknown. The result is stored once, at the end.
QCoro::Task<> AccountProfile::applyFromServerUser(Json user) {
  ++_revision;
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
    // Tried in order of cost: a local photo known to be this picture is selected, otherwise a
    // local avatar that has been uploaded may stay, and failing both the picture is fetched.
    if (const auto linked = _localPathForRemoteAvatar(remote)) {
      co_await _selectLinkedPhoto(*linked);
    } else if (!_shouldKeepLocalAvatarOverServer(remote)) {
      co_await _restoreProfileAvatarFromServer(remote);
    }
  }
  co_await _persistProfilePrefs();
}

QCoro::Task<> AccountProfile::_selectLinkedPhoto(QString path) {
  // Put first so that de-duplication keeps this file if an equal one is listed.
  _photos.moveToFront(path);
  _avatar = imgPrefix + AccountProfilePhotos::normalizePath(path);
  co_await _dedupePhotos();
  emitAvatarPreview();
}

std::optional<QString> AccountProfile::_localPathForRemoteAvatar(const QString& remote) const {
  const QString value = remote.trimmed();
  if (value.isEmpty()) return std::nullopt;
  // The remembered references come first, matched by exact text or by file id. An entry whose file
  // is gone is skipped, so the result names a file that existed when checked.
  for (const auto& [path, ref] : _photos.remoteRefs()) {
    if (!QFileInfo(path).isFile()) continue;
    if (ref == value || sameFileRef(ref, value)) return path;
  }
  if (AttachmentRef::looksLikeFileRef(value)) {
    const auto local = _mediaCache.localPathForFileId(AttachmentRef::fileIdOnly(value));
    if (local && QFileInfo(*local).isFile()) {
      // A cached file counts only if it is also a listed photo; other cached files are left for
      // the restore, which copies them into the photo folder.
      const QString normal = AccountProfilePhotos::normalizePath(*local);
      for (const QString& photo : _photos.paths())
        if (AccountProfilePhotos::normalizePath(photo) == normal) return normal;
    }
  }
  return std::nullopt;
}

bool AccountProfile::_shouldKeepLocalAvatarOverServer(const QString& remote) const {
  if (!_avatar.startsWith(imgPrefix)) return false;
  // Reached when no local photo matched the server's value. A local avatar that has a reference
  // was sent or restored earlier and stays; one without a reference gives way to the server's
  // picture.
  const auto ref = _photos.remoteRef(AccountProfilePhotos::pathOfAvatar(_avatar));
  return ref && !ref->isEmpty() && isServerAvatarRef(remote);
}

// Handles three forms: a web address is downloaded, a file reference is resolved through the media
// cache, and other text is adopted as it is. When a picture cannot be stored locally the server's
// value itself becomes the avatar.
QCoro::Task<> AccountProfile::_restoreProfileAvatarFromServer(QString remote) {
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
      // An empty answer leaves the present avatar in place, unlike a failed download, which falls
      // back to the address.
      if (bytes.isEmpty()) co_return;
      const QString folder = _photos.photosDir();
      stored = co_await LocalImageStore::persistBytes(bytes, QStringLiteral("profile"), folder,
                                                      QStringLiteral(".jpg"), _s.clock);
    } catch (const std::exception&) {
      // The server's address is shown as it is instead.
      logCaught(lumexAccountLog(), "fetch the avatar from the server", std::current_exception());
      failed = true;
    }
    if (failed || !stored) {
      _avatar = value;
      emitAvatarPreview();
      co_return;
    }
    co_await _rememberRestoredAvatar(AccountProfilePhotos::normalizePath(*stored), value);
    co_return;
  }
  if (AttachmentRef::looksLikeFileRef(value)) {
    const std::optional<QString> preferredName = QStringLiteral("profile_avatar.jpg");
    // Held until the picture has a copy of its own.
    const std::optional<MediaCopy> local = co_await _mediaCache.resolveToLocalPath(value, preferredName);
    if (!local) {
      _avatar = value;
      emitAvatarPreview();
      co_return;
    }
    QString path = AccountProfilePhotos::normalizePath(local->path);
    // A file outside the photo folder is copied in, so the avatar does not depend on a file the
    // cache manages.
    if (!_photos.isInsidePhotosDir(path) || !QFileInfo(path).isFile()) {
      const auto copy = co_await _photos.importFromSource(path);
      if (!copy) {
        _avatar = value;
        emitAvatarPreview();
        co_return;
      }
      path = *copy;
    }
    const QString fileId = AttachmentRef::fileIdOnly(value);
    _mediaCache.registerLocalPath(fileId, path);
    co_await _rememberRestoredAvatar(path, value);
    // _rememberRestoredAvatar may have kept an equal photo and deleted this path, so the id is
    // registered again with the path the avatar really uses.
    if (_avatar.startsWith(imgPrefix))
      _mediaCache.registerLocalPath(fileId,
                                    AccountProfilePhotos::normalizePath(_avatar.mid(imgPrefix.size())));
    co_return;
  }
  _avatar = value;
  emitAvatarPreview();
}

QCoro::Task<> AccountProfile::_rememberRestoredAvatar(QString path, QString remote) {
  // Looks for a listed photo with the same content; if there is one, the file just fetched is
  // deleted and the older one is used.
  const auto match = co_await _photos.findMatching(path);
  const QString kept = match ? *match : path;
  if (match && *match != path && QFileInfo(path).isFile()) QFile::remove(path);
  co_await _photos.cachedDigest(kept);
  _photos.moveToFront(kept);
  // The link lets _localPathForRemoteAvatar recognise this picture the next time the server names
  // it, without another download.
  _photos.setRemoteRef(kept, remote);
  co_await _dedupePhotos();
  _avatar = imgPrefix + kept;
  emitAvatarPreview();
}

QCoro::Task<> AccountProfile::_repairAvatarPreviewFromLocalPhotos() {
  // Applies to a server reference when a local photo exists. With fileId:abc and a first photo
  // a.jpg, the avatar becomes the prefixed a.jpg, and the cache keeps the tie between the id and
  // that file.
  if (!_avatar.startsWith(QStringLiteral("fileId:")) || _photos.paths().isEmpty()) co_return;
  const QString newest = _photos.paths().first();
  if (!QFileInfo(newest).isFile()) co_return;
  const QString fileId = AttachmentRef::fileIdOnly(_avatar);
  _avatar = imgPrefix + newest;
  if (!fileId.isEmpty()) _mediaCache.registerLocalPath(fileId, newest);
}

}  // namespace lumex
