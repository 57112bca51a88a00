#include "app/user_app_settings_sync.h"

#include "core/api/korvo_api.h"
#include "core/ui/app_theme_palette.h"
#include "features/calls/data/call_settings_repository.h"
#include "features/notifications/push_settings_repository.h"
#include "features/settings/account_log.h"
#include "features/settings/data/account_repository.h"
#include "platform/log.h"

namespace lumex {

UserAppSettingsSync::UserAppSettingsSync(KorvoApi& api, AccountRepository& account,
                                         PushSettingsRepository& pushSettings,
                                         CallSettingsRepository& callSettings)
    : _api(api), _account(account), _pushSettings(pushSettings), _callSettings(callSettings) {}

Json UserAppSettingsSync::buildDocument() const {
  Json document = Json::object();
  document["themePalette"] = appThemePaletteName(_account.themePalette()).toStdString();
  // Settings not yet reconciled with the server stay out: sending them would
  // overwrite what another device stored with defaults or an old copy.
  if (_pushSettings.knownToServer()) document["push"] = _pushSettings.toRemoteJson();
  if (_callSettings.knownToServer()) document["calls"] = _callSettings.toRemoteJson();
  const std::optional<QString>& ref = _account.chatBackgroundRef();
  const std::optional<QString>& path = _account.chatBackgroundPath();
  if (ref && !ref->isEmpty()) {
    document["chatBackgroundRef"] = ref->toStdString();
  } else if (!path || path->trimmed().isEmpty()) {
    document["chatBackgroundRef"] = nullptr;
  }
  // A local background without a reference yet leaves the server's as it is.
  return document;
}

QCoro::Task<> UserAppSettingsSync::pushToServer() {
  try {
    co_await _push();
  } catch (const std::exception&) {
    // The next change or start-up pushes again.
    logCaught(lumexAccountLog(), "push app settings", std::current_exception());
  }
}

QCoro::Task<> UserAppSettingsSync::_push() {
  co_await _account.syncActiveAvatarToServer();
  co_await _account.ensureChatBackgroundUploaded();
  const Json document = buildDocument();
  co_await _api.patchAppSettings(document);
}

QCoro::Task<> UserAppSettingsSync::pullFromServer() {
  try {
    co_await _pull();
  } catch (const std::exception&) {
    // The settings stored here stay in force.
    logCaught(lumexAccountLog(), "pull app settings", std::current_exception());
  }
}

QCoro::Task<> UserAppSettingsSync::_pull() {
  const Json document = co_await _api.fetchAppSettings();
  co_await _account.applyRemoteAppSettings(document);
  const Json* push = member(document, "push");
  if (push && push->is_object()) {
    const Json settings = *push;
    co_await _pushSettings.applyRemoteAppSettings(settings);
  } else if (!push) {
    // The server holds none: what this device has may go there.
    _pushSettings.markKnownToServer();
  }
  const Json* calls = member(document, "calls");
  if (calls && calls->is_object()) {
    const Json settings = *calls;
    co_await _callSettings.applyRemoteAppSettings(settings);
  } else if (!calls) {
    _callSettings.markKnownToServer();
  }
  co_await _account.syncBlockedContactsFromServer();
}

}  // namespace lumex
