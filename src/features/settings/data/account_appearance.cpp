/*
 * Keeps the theme palette and the chat background in memory, in the account's scoped preferences
 * and in notifiers, and carries them between this device and the synchronised settings. The
 * background is a pair: a local file and the reference of its upload. Picking a picture clears the
 * reference, and the separate upload step sets it again and runs the settings hook. Values from
 * the server are stored and announced without that hook, so applying them does not send them back.
 */
#include "features/settings/data/account_appearance.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/local_image_store.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "features/settings/account_log.h"
#include "features/settings/data/account_shared_state.h"
#include "features/settings/data/account_sync_warning.h"
#include "platform/log.h"

namespace lumex {

namespace {

bool isBlank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

// The result of the removal is ignored: a file that cannot be deleted stays on disk and the caller
// carries on. The file check keeps missing paths and directories out.
void removeFileQuietly(const std::optional<QString>& path) {
  if (path && !path->isEmpty() && QFileInfo(*path).isFile()) QFile::remove(*path);
}

}  // namespace

AccountAppearance::AccountAppearance(AccountSharedState& state, MediaUploadService* uploads,
                                     MediaFileCache& mediaCache,
                                     std::function<QCoro::Task<>()> settingsChanged)
    : _s(state), _uploads(uploads), _mediaCache(mediaCache), _settingsChanged(std::move(settingsChanged)) {}

// Only the fields change. The stored preferences and the picture file stay, so the load methods
// can bring them back.
void AccountAppearance::reset() {
  _themePalette = AppThemePalette::gray;
  _chatBackgroundPath.reset();
  _chatBackgroundRef.reset();
}

void AccountAppearance::loadPalette() {
  const auto palette = _s.readAndMigrate(AccountPrefNames::themePalette);
  if (!palette || palette->isEmpty()) return;
  // A stored name that matches no palette leaves the current one in place.
  if (const auto value = appThemePaletteFromName(*palette)) {
    _themePalette = *value;
    paletteNotifier.setValue(*value);
  }
}

void AccountAppearance::loadBackground() {
  if (const auto background = _s.readAndMigrate(AccountPrefNames::chatBackgroundPath);
      background && !background->isEmpty()) {
    // A path whose file has gone is also removed from the preferences. The reference is read
    // separately below, so it can be present without a picture; applyRemoteAppSettings then
    // fetches the picture again when the server sends that reference.
    if (QFileInfo(*background).isFile())
      _chatBackgroundPath = *background;
    else
      _s.removeScoped(AccountPrefNames::chatBackgroundPath);
  }
  if (const auto ref = _s.readAndMigrate(AccountPrefNames::chatBackgroundRef); ref && !ref->isEmpty())
    _chatBackgroundRef = *ref;
}

void AccountAppearance::_persistThemePalette() {
  _s.writeScoped(AccountPrefNames::themePalette, appThemePaletteName(_themePalette));
}

void AccountAppearance::_persistChatBackgroundPath() {
  _s.writeOrRemove(AccountPrefNames::chatBackgroundPath, _chatBackgroundPath);
}

void AccountAppearance::_persistChatBackgroundRef() {
  _s.writeOrRemove(AccountPrefNames::chatBackgroundRef, _chatBackgroundRef);
}

QString AccountAppearance::chatBackgroundsDir() const {
  const QString dir = QDir(_s.directories.documents).filePath(QStringLiteral("chat_backgrounds"));
  QDir().mkpath(dir);
  return dir;
}

void AccountAppearance::_applyChatBackgroundFile(const QString& path) {
  // The old path is copied before the field is overwritten, because the old file is deleted
  // afterwards. When both paths are equal nothing is deleted, since that would remove the new
  // picture itself.
  const std::optional<QString> old = _chatBackgroundPath;
  _chatBackgroundPath = path;
  if (old && !old->isEmpty() && *old != path) removeFileQuietly(old);
}

// Returns the path of the background in force afterwards: the new file, or the previous one when
// the bytes are empty or cannot be stored. The settings hook is not run here, as there is no
// reference to share until ensureChatBackgroundUploaded has made one.
QCoro::Task<std::optional<QString>> AccountAppearance::setChatBackgroundFromBytes(QByteArray bytes) {
  const std::optional<QString> current = _chatBackgroundPath;
  if (bytes.isEmpty()) co_return current;
  const QString folder = chatBackgroundsDir();
  const auto stored = co_await LocalImageStore::persistBytes(bytes, QStringLiteral("chat_bg"), folder,
                                                             QStringLiteral(".jpg"), _s.clock);
  if (!stored) co_return current;
  _applyChatBackgroundFile(*stored);
  // A new picture needs a new upload.
  _chatBackgroundRef.reset();
  _persistChatBackgroundRef();
  _persistChatBackgroundPath();
  emitChatBackground();
  const std::optional<QString> path = _chatBackgroundPath;
  co_return path;
}

// Returns a warning text for the user, or none. None covers both a finished upload and having
// nothing to do: no upload service, no picture, or a reference that already exists.
QCoro::Task<std::optional<QString>> AccountAppearance::ensureChatBackgroundUploaded() {
  if (!_uploads || isBlank(_chatBackgroundPath) || !(!_chatBackgroundRef || _chatBackgroundRef->isEmpty()))
    co_return std::nullopt;
  const QString path = *_chatBackgroundPath;
  if (!QFileInfo(path).isFile()) co_return QStringLiteral("Локальный файл фона не найден");
  try {
    const QString fileId = (co_await _uploads->uploadProfileAvatar(path)).trimmed();
    // An id of "abc" gives the reference "fileId:abc", while the cache below is given the bare
    // "abc".
    _chatBackgroundRef = QStringLiteral("fileId:") + fileId;
    _mediaCache.registerLocalPath(fileId, path);
    _persistChatBackgroundRef();
    // An exception from the hook also ends in the catch below, but by then the reference is
    // already set and stored.
    co_await _settingsChanged();
  } catch (const std::exception& error) {
    logCaught(lumexAccountLog(), "upload the chat background", std::current_exception());
    co_return syncWarningText(QStringLiteral("Фон сохранён на этом устройстве"), error);
  }
  co_return std::nullopt;
}

QCoro::Task<> AccountAppearance::clearChatBackground(bool syncRemote) {
  const std::optional<QString> old = _chatBackgroundPath;
  _chatBackgroundPath.reset();
  _chatBackgroundRef.reset();
  // The field is already empty here, so the file is deleted through the copy taken at the start.
  removeFileQuietly(old);
  _persistChatBackgroundPath();
  _persistChatBackgroundRef();
  emitChatBackground();
  if (syncRemote) co_await _settingsChanged();
}

QCoro::Task<> AccountAppearance::setThemePalette(AppThemePalette palette) {
  // Choosing the palette already in use writes nothing, notifies nobody and starts no sync.
  if (palette == _themePalette) co_return;
  _themePalette = palette;
  paletteNotifier.setValue(palette);
  _persistThemePalette();
  co_await _settingsChanged();
}

QCoro::Task<> AccountAppearance::applyRemoteAppSettings(Json settings) {
  const QString paletteName = textOr(settings, "themePalette", QString());
  if (!paletteName.isEmpty()) {
    if (const auto palette = appThemePaletteFromName(paletteName)) {
      _themePalette = *palette;
      paletteNotifier.setValue(*palette);
      _persistThemePalette();
    }
  }
  const Json* remoteRef = member(settings, "chatBackgroundRef");
  // A missing member says nothing about the background and leaves it alone. A null or an empty
  // text goes on to the reset branch at the end.
  if (!remoteRef) co_return;
  const QString ref = remoteRef->is_null() ? QString() : textForm(*remoteRef);
  if (!ref.isEmpty()) {
    const QString folder = chatBackgroundsDir();
    // The picture already kept for this reference stays as it is.
    const bool kept = _chatBackgroundRef == ref && !isBlank(_chatBackgroundPath) &&
                      QFileInfo(*_chatBackgroundPath).isFile() &&
                      QFileInfo(*_chatBackgroundPath).absolutePath() == QFileInfo(folder).absoluteFilePath();
    _chatBackgroundRef = ref;
    _persistChatBackgroundRef();
    if (kept) co_return;
    // Only an attachment reference is looked up: a bare path from the server
    // would make any local file the background, and a later pick or reset
    // would delete it.
    std::optional<QString> local;
    // Held until the background has a copy of its own.
    std::optional<MediaCopy> fetched;
    if (AttachmentRef::parse(ref.trimmed())) {
      const std::optional<QString> preferredName = QStringLiteral("chat_bg.jpg");
      fetched = co_await _mediaCache.resolveToLocalPath(ref, preferredName);
      if (fetched) local = fetched->path;
    }
    // The media cache's copy lasts only while this account is bound in this
    // run: the background keeps a copy of its own beside the pictures picked here.
    if (local && QFileInfo(*local).absolutePath() != QFileInfo(folder).absoluteFilePath())
      local = co_await LocalImageStore::persistFromPath(QStringLiteral("chat_bg"), *local, folder, _s.clock);
    if (local) {
      // Deletes the previous picture if it was a different file, so this runs only once the new
      // one is in place.
      _applyChatBackgroundFile(*local);
      _persistChatBackgroundPath();
      emitChatBackground();
    }
    // Ends the branch for a non-empty reference even when no picture was obtained; falling through
    // would clear the background as if it had been reset.
    co_return;
  }
  // Reset on another device: drop the synchronised picture here too, but keep
  // one that was never uploaded.
  if (_chatBackgroundRef && !_chatBackgroundRef->isEmpty()) co_await clearChatBackground(false);
}

}  // namespace lumex
