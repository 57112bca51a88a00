#include "app/minimal_neighbour_services.h"

#include "core/api/korvo_api.h"
#include "core/errors/state_error.h"

namespace lumex {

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
