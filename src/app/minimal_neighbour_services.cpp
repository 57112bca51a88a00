#include "app/minimal_neighbour_services.h"

#include "core/api/korvo_api.h"
#include "core/errors/state_error.h"

namespace lumex {

namespace {

bool isTrue(const Json& object, const char* key, bool fallback) {
  if (!object.is_object() || !object.contains(key)) return fallback;
  const Json& value = object.at(key);
  if (!value.is_boolean()) return fallback;
  return value.get<bool>();
}

}  // namespace

// ---- Notification settings ----

void MinimalPushSettings::_resetDefaults() {
  _previewPolicy = QStringLiteral("senderOnly");
  _allowInOverview = true;
  _plaintextAllowed = false;
  _notifyMessages = true;
  _notifyCalls = true;
  _notifySounds = true;
  _quickActions = {QStringLiteral("Ответить"), QStringLiteral("Прочитано")};
}

QCoro::Task<> MinimalPushSettings::bindToUser(QString userId) {
  if (userId == _scope) co_return;
  _scope = userId;
  _resetDefaults();
}

Json MinimalPushSettings::toRemoteJson() const {
  Json actions = Json::array();
  for (const QString& action : _quickActions) actions.push_back(action.toStdString());
  Json document = Json::object();
  document["previewPolicy"] = _previewPolicy.toStdString();
  document["allowInOverview"] = _allowInOverview;
  document["plaintextAllowed"] = _plaintextAllowed;
  document["notifyMessages"] = _notifyMessages;
  document["notifyCalls"] = _notifyCalls;
  document["notifySounds"] = _notifySounds;
  document["quickActions"] = actions;
  return document;
}

QCoro::Task<> MinimalPushSettings::applyRemoteAppSettings(Json settings) {
  const QString policy = textOr(settings, "previewPolicy", QString());
  if (policy == QStringLiteral("hidden") || policy == QStringLiteral("senderOnly") ||
      policy == QStringLiteral("full"))
    _previewPolicy = policy;
  _allowInOverview = isTrue(settings, "allowInOverview", _allowInOverview);
  _plaintextAllowed = isTrue(settings, "plaintextAllowed", _plaintextAllowed);
  _notifyMessages = isTrue(settings, "notifyMessages", _notifyMessages);
  _notifyCalls = isTrue(settings, "notifyCalls", _notifyCalls);
  _notifySounds = isTrue(settings, "notifySounds", _notifySounds);
  if (refreshNotificationPlatformSetup) co_await refreshNotificationPlatformSetup();
}

// ---- Call settings ----

QCoro::Task<> MinimalCallSettings::bindToUser(QString userId) {
  if (userId == _scope) co_return;
  _scope = userId;
  _blockUnknownCallers = false;
  _blockCallsNotInContacts = false;
}

QCoro::Task<bool> MinimalCallSettings::isIncomingCallAllowed(QString) {
  // Without the contact look-up a caller is allowed only while neither
  // restriction is on.
  const bool allowed = !_blockUnknownCallers && !_blockCallsNotInContacts;
  co_return allowed;
}

Json MinimalCallSettings::toRemoteJson() const {
  Json document = Json::object();
  document["blockUnknownCallers"] = _blockUnknownCallers;
  document["blockCallsNotInContacts"] = _blockCallsNotInContacts;
  return document;
}

QCoro::Task<> MinimalCallSettings::applyRemoteAppSettings(Json settings) {
  _blockUnknownCallers = isTrue(settings, "blockUnknownCallers", _blockUnknownCallers);
  _blockCallsNotInContacts = isTrue(settings, "blockCallsNotInContacts", _blockCallsNotInContacts);
  co_return;
}

// ---- Call recordings ----

QCoro::Task<> MinimalCallRecording::bindToUser(QString userId) {
  _scope = userId;
  co_return;
}

// ---- Notifications ----

QCoro::Task<> MinimalPushNotifications::initialize() {
  _initialized = true;
  co_return;
}

QCoro::Task<> MinimalPushNotifications::clearRegisteredToken() {
  if (!_initialized) co_return;
  try {
    co_await _api.clearPushToken();
  } catch (...) {
  }
}

QCoro::Task<> MinimalPushNotifications::processPendingChatOpen() {
  if (!_pendingChatOpen || !openChatFromPushNotification) co_return;
  const auto [chatId, title] = *_pendingChatOpen;
  _pendingChatOpen.reset();
  QString shown = title.isEmpty() ? QStringLiteral("Чат") : title;
  co_await openChatFromPushNotification(chatId, shown);
}

QCoro::Task<> MinimalPushNotifications::processPendingDeviceLogin() {
  if (!_pendingDeviceLogin || !presentDeviceLoginDialog) co_return;
  const Json data = *_pendingDeviceLogin;
  _pendingDeviceLogin.reset();
  const bool shown = co_await presentDeviceLoginDialog(data);
  if (!shown) _pendingDeviceLogin = data;
}

QCoro::Task<> MinimalPushNotifications::processPendingLoginCode() {
  if (!_pendingLoginCode || !presentLoginCodeDialog) co_return;
  const Json data = *_pendingLoginCode;
  _pendingLoginCode.reset();
  const bool shown = co_await presentLoginCodeDialog(data);
  if (!shown) _pendingLoginCode = data;
}

QCoro::Task<> MinimalPushNotifications::presentLoginCode(Json frame) {
  bool shown = false;
  if (presentLoginCodeDialog) shown = co_await presentLoginCodeDialog(frame);
  if (!shown) _pendingLoginCode = frame;
}

QCoro::Task<> MinimalPushNotifications::presentNewDeviceLogin(Json frame) {
  const QString deviceId = textOr(frame, "deviceId", QString());
  if (deviceId.isEmpty() || _presentedDevices.contains(deviceId)) co_return;
  bool shown = false;
  if (presentDeviceLoginDialog) shown = co_await presentDeviceLoginDialog(frame);
  if (shown) {
    _presentedDevices.insert(deviceId);
  } else {
    _pendingDeviceLogin = frame;
  }
}

QCoro::Task<> MinimalPushNotifications::persistPendingChatOpen(QString chatId, QString title) {
  _pendingChatOpen = std::make_pair(chatId, title);
  co_return;
}

QCoro::Task<bool> MinimalPushNotifications::revokeNewDeviceFromAlert(Json data) {
  const QString token = textOr(data, "alertToken", QString());
  if (token.isEmpty()) co_return false;
  try {
    const bool revoked = co_await _api.revokeDeviceByLoginAlert(token);
    co_return revoked;
  } catch (...) {
    co_return false;
  }
}

QCoro::Task<> MinimalIncomingMessageNotifier::onRealtimeNewMessage(QString chatId, QString messageId) {
  _received.append({chatId, messageId});
  co_return;
}

// ---- Calls ----

void MinimalCallsService::addPhaseListener(std::function<void(CallPhase)> listener) {
  _listeners.append(std::move(listener));
}

void MinimalCallsService::setPhase(CallPhase phase, std::optional<ActiveCallInfo> call) {
  _phase = phase;
  if (call) _activeCall = std::move(call);
  const auto listeners = _listeners;
  for (const auto& listener : listeners) listener(phase);
  if (phase == CallPhase::idle) _activeCall.reset();
}

QCoro::Task<> MinimalCallsService::handleCallEvent(Json frame) {
  // Bounded: only the last frames are kept for inspection.
  if (_handledFrames.size() >= 64) _handledFrames.removeFirst();
  _handledFrames.append(frame);
  co_return;
}

QCoro::Task<> MinimalCallsService::startOutgoingCall(QString, QString, bool) {
  if (hasActiveCall()) throw StateError(QStringLiteral("Уже идёт другой звонок"));
  // No call machinery on this build yet.
  throw StateError(QStringLiteral("Звонки пока недоступны"));
  co_return;
}

QCoro::Task<> MinimalCallsService::userHangUpAsync() {
  if (hasActiveCall()) setPhase(CallPhase::ended);
  co_return;
}

QCoro::Task<> MinimalCallsHistory::syncGlobal() {
  try {
    co_await _api.fetchCallHistory(50);
  } catch (...) {
  }
}

QCoro::Task<> MinimalCallsHistory::syncChat(QString chatId) {
  try {
    co_await _api.fetchCallHistory(50, chatId);
  } catch (...) {
  }
}

QCoro::Task<> MinimalStatuses::syncFromServer(QString) {
  const QList<Json> visible = co_await _api.listStories();
  const QList<Json> own = co_await _api.listMyStories();
  _storyCount = int(visible.size() + own.size());
}

}  // namespace lumex
