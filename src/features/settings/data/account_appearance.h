#pragma once
// Appearance settings that follow the user to every device: the theme
// palette and the chat background picture (its file here and its uploaded
// reference).

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "base/json/json.h"
#include "core/ui/app_theme_palette.h"
#include "features/settings/domain/value_notifier.h"

namespace lumex {

class AccountSharedState;
class MediaFileCache;
class MediaUploadService;

class AccountAppearance {
 public:
  // `uploads` may be null; `settingsChanged` is awaited after a setting that
  // follows the user changed here.
  AccountAppearance(AccountSharedState& state, MediaUploadService* uploads, MediaFileCache& mediaCache,
                    std::function<QCoro::Task<>()> settingsChanged);

  ValueNotifier<AppThemePalette> paletteNotifier{AppThemePalette::gray};
  ValueNotifier<std::optional<QString>> chatBackgroundNotifier;

  AppThemePalette themePalette() const { return _themePalette; }
  const std::optional<QString>& chatBackgroundPath() const { return _chatBackgroundPath; }
  const std::optional<QString>& chatBackgroundRef() const { return _chatBackgroundRef; }

  // Back to the defaults; nothing is announced.
  void reset();
  void loadPalette();
  void loadBackground();
  void emitChatBackground() { chatBackgroundNotifier.setValue(_chatBackgroundPath); }

  QCoro::Task<std::optional<QString>> setChatBackgroundFromBytes(QByteArray bytes);
  QCoro::Task<std::optional<QString>> ensureChatBackgroundUploaded();
  QCoro::Task<> clearChatBackground(bool syncRemote = true);
  QCoro::Task<> setThemePalette(AppThemePalette palette);
  QCoro::Task<> applyRemoteAppSettings(Json settings);
  // "chat_backgrounds" in the documents folder, created when missing.
  QString chatBackgroundsDir() const;

 private:
  void _applyChatBackgroundFile(const QString& path);
  void _persistThemePalette();
  void _persistChatBackgroundPath();
  void _persistChatBackgroundRef();

  AccountSharedState& _s;
  MediaUploadService* _uploads;
  MediaFileCache& _mediaCache;
  std::function<QCoro::Task<>()> _settingsChanged;

  AppThemePalette _themePalette = AppThemePalette::gray;
  std::optional<QString> _chatBackgroundPath;
  std::optional<QString> _chatBackgroundRef;
};

}  // namespace lumex
