// Appearance settings that follow the user to every device: the theme
// palette and the chat background picture.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "features/chats/media/attachment_ref.h"
#include "features/chats/media/local_image_store.h"
#include "features/settings/data/account_repository.h"
#include "features/settings/data/account_sync_warning.h"

namespace lumex {

namespace {

bool isBlank(const std::optional<QString>& text) { return !text || text->trimmed().isEmpty(); }

void removeFileQuietly(const std::optional<QString>& path) {
  if (path && !path->isEmpty() && QFileInfo(*path).isFile()) QFile::remove(*path);
}

}  // namespace

QString AccountRepository::chatBackgroundsDir() const {
  const QString dir = QDir(_directories.documents).filePath(QStringLiteral("chat_backgrounds"));
  QDir().mkpath(dir);
  return dir;
}

void AccountRepository::_applyChatBackgroundFile(const QString& path) {
  const std::optional<QString> old = _chatBackgroundPath;
  _chatBackgroundPath = path;
  if (old && !old->isEmpty() && *old != path) removeFileQuietly(old);
}

QCoro::Task<std::optional<QString>> AccountRepository::setChatBackgroundFromBytes(QByteArray bytes) {
  const std::optional<QString> current = _chatBackgroundPath;
  if (bytes.isEmpty()) co_return current;
  const QString folder = chatBackgroundsDir();
  const auto stored = co_await LocalImageStore::persistBytes(bytes, QStringLiteral("chat_bg"), folder,
                                                             QStringLiteral(".jpg"), _clock);
  if (!stored) co_return current;
  _applyChatBackgroundFile(*stored);
  // A new picture needs a new upload.
  _chatBackgroundRef.reset();
  _persistChatBackgroundRefToPrefs();
  _persistChatBackgroundToPrefs();
  _emitChatBackground();
  const std::optional<QString> path = _chatBackgroundPath;
  co_return path;
}

QCoro::Task<std::optional<QString>> AccountRepository::ensureChatBackgroundUploaded() {
  if (!_uploads || isBlank(_chatBackgroundPath) || !(!_chatBackgroundRef || _chatBackgroundRef->isEmpty()))
    co_return std::nullopt;
  const QString path = *_chatBackgroundPath;
  if (!QFileInfo(path).isFile()) co_return QStringLiteral("Локальный файл фона не найден");
  try {
    const QString fileId = (co_await _uploads->uploadProfileAvatar(path)).trimmed();
    _chatBackgroundRef = QStringLiteral("fileId:") + fileId;
    _mediaCache.registerLocalPath(fileId, path);
    _persistChatBackgroundRefToPrefs();
    co_await _notifyAppSettingsChanged();
  } catch (const std::exception& error) {
    co_return syncWarningText(QStringLiteral("Фон сохранён на этом устройстве"), error);
  }
  co_return std::nullopt;
}

QCoro::Task<> AccountRepository::clearChatBackground(bool syncRemote) {
  const std::optional<QString> old = _chatBackgroundPath;
  _chatBackgroundPath.reset();
  _chatBackgroundRef.reset();
  removeFileQuietly(old);
  _persistChatBackgroundToPrefs();
  _persistChatBackgroundRefToPrefs();
  _emitChatBackground();
  if (syncRemote) co_await _notifyAppSettingsChanged();
}

QCoro::Task<> AccountRepository::setThemePalette(AppThemePalette palette) {
  if (palette == _themePalette) co_return;
  _themePalette = palette;
  paletteNotifier.setValue(palette);
  _persistThemePalette();
  co_await _notifyAppSettingsChanged();
}

QCoro::Task<> AccountRepository::applyRemoteAppSettings(Json settings) {
  const QString paletteName = textOr(settings, "themePalette", QString());
  if (!paletteName.isEmpty()) {
    if (const auto palette = appThemePaletteFromName(paletteName)) {
      _themePalette = *palette;
      paletteNotifier.setValue(*palette);
      _persistThemePalette();
    }
  }
  const Json* remoteRef = member(settings, "chatBackgroundRef");
  if (!remoteRef) co_return;
  const QString ref = remoteRef->is_null() ? QString() : textForm(*remoteRef);
  if (!ref.isEmpty()) {
    const QString folder = chatBackgroundsDir();
    // The picture already kept for this reference stays as it is.
    const bool kept = _chatBackgroundRef == ref && !isBlank(_chatBackgroundPath) &&
                      QFileInfo(*_chatBackgroundPath).isFile() &&
                      QFileInfo(*_chatBackgroundPath).absolutePath() == QFileInfo(folder).absoluteFilePath();
    _chatBackgroundRef = ref;
    _persistChatBackgroundRefToPrefs();
    if (kept) co_return;
    // Only an attachment reference is looked up: a bare path from the server
    // would make any local file the background, and a later pick or reset
    // would delete it.
    std::optional<QString> local;
    if (AttachmentRef::parse(ref.trimmed())) {
      const std::optional<QString> preferredName = QStringLiteral("chat_bg.jpg");
      local = co_await _mediaCache.resolveToLocalPath(ref, preferredName);
    }
    // The media cache's copy lasts only while this account is bound in this
    // run: the background keeps a copy of its own beside the pictures picked here.
    if (local && QFileInfo(*local).absolutePath() != QFileInfo(folder).absoluteFilePath())
      local = co_await LocalImageStore::persistFromPath(QStringLiteral("chat_bg"), *local, folder, _clock);
    if (local) {
      _applyChatBackgroundFile(*local);
      _persistChatBackgroundToPrefs();
      _emitChatBackground();
    }
    co_return;
  }
  // Reset on another device: drop the synchronised picture here too, but keep
  // one that was never uploaded.
  if (_chatBackgroundRef && !_chatBackgroundRef->isEmpty()) co_await clearChatBackground(false);
}

}  // namespace lumex
