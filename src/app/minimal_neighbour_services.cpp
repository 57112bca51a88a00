#include "app/minimal_neighbour_services.h"

#include "core/api/korvo_api.h"
#include "core/errors/state_error.h"

namespace lumex {

// ---- Call recordings ----

QCoro::Task<> MinimalCallRecording::bindToUser(QString userId) {
  _scope = userId;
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

}  // namespace lumex
