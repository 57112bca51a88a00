#include "app/user_app_settings_sync.h"

#include "app/neighbour_services.h"
#include "core/api/korvo_api.h"
#include "features/settings/data/account_repository.h"
#include "features/settings/domain/app_theme_palette.h"

namespace lumex {

UserAppSettingsSync::UserAppSettingsSync(KorvoApi& api, AccountRepository& account,
                                         PushSettingsService& pushSettings, CallSettingsService& callSettings)
    : _api(api), _account(account), _pushSettings(pushSettings), _callSettings(callSettings) {}

Json UserAppSettingsSync::buildDocument() const {
  Json document = Json::object();
  document["themePalette"] = appThemePaletteName(_account.themePalette()).toStdString();
  document["push"] = _pushSettings.toRemoteJson();
  document["calls"] = _callSettings.toRemoteJson();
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
  } catch (...) {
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
  } catch (...) {
  }
}

QCoro::Task<> UserAppSettingsSync::_pull() {
  const Json document = co_await _api.fetchAppSettings();
  co_await _account.applyRemoteAppSettings(document);
  if (document.is_object() && document.contains("push") && document.at("push").is_object()) {
    const Json push = document.at("push");
    co_await _pushSettings.applyRemoteAppSettings(push);
  }
  if (document.is_object() && document.contains("calls") && document.at("calls").is_object()) {
    const Json calls = document.at("calls");
    co_await _callSettings.applyRemoteAppSettings(calls);
  }
  co_await _account.syncBlockedContactsFromServer();
}

}  // namespace lumex
