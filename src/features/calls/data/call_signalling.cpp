#include "features/calls/data/call_signalling.h"

#include "core/api/korvo_api.h"
#include "core/errors/state_error.h"
#include "features/calls/calls_log.h"
#include "features/calls/data/bounded_wait.h"
#include "features/calls/data/call_texts.h"
#include "features/calls/data/calls_shared_state.h"
#include "platform/log.h"

namespace lumex {

namespace {

QCoro::Task<> rejectOverHttp(KorvoApi* api, QString callId, bool busy) {
  if (!api) co_return;
  std::optional<QString> reason;
  if (busy) reason = QStringLiteral("busy");
  co_await api->rejectCall(callId, reason);
}

}  // namespace

CallSignalling::CallSignalling(CallsSharedState& state) : _s(state) {}

Json CallSignalling::frame(const char* event) {
  Json frame = Json::object();
  frame["type"] = "call";
  frame["event"] = event;
  return frame;
}

void CallSignalling::send(const Json& frame) {
  if (_s.hooks.send) _s.hooks.send(frame);
}

QCoro::Task<bool> CallSignalling::ensureSignaling() {
  if (!_s.hooks.ensureSignalingForCalls) co_return false;
  const bool ready = co_await _s.hooks.ensureSignalingForCalls();
  co_return ready;
}

QCoro::Task<> CallSignalling::quickSend(Json frame) {
  const auto alive = _s.lifetime.guard();
  const std::optional<bool> ready =
      co_await waitAtMost(_s.waits, ensureSignaling(), _s.timings.quickSendLimit);
  if (!alive) co_return;
  if (!ready.value_or(false)) {
    qCWarning(lumexCallsLog) << "call signalling was not up in time: a" << textOr(frame, "event", QString())
                             << "frame was not sent";
    co_return;
  }
  send(frame);
}

void CallSignalling::sendSdp(const QString& callId, const CallSessionDescription& description) {
  const std::optional<Json> frame = sdpFrame(callId, description.type, description.sdp);
  if (!frame) {
    qCWarning(lumexCallsLog) << "this side's" << description.type << "description broke the rules; not sent";
    throw StateError(CallTexts::setupFailed);
  }
  send(*frame);
}

QCoro::Task<> CallSignalling::reject(QString callId, bool busy) {
  // Both paths at once: the server learns of the decline by either.
  fireAndForget(lumexCallsLog(), "decline the call over HTTP", rejectOverHttp(_s.api, callId, busy));
  Json reject = frame("reject");
  reject["callId"] = toJson(callId);
  if (busy) reject["reason"] = "busy";
  co_await quickSend(reject);
}

void CallSignalling::onOwnCandidate(Json candidate) {
  if (_s.activeCall && !_s.activeCall->callId.isEmpty()) {
    Json ice = frame("ice");
    ice["callId"] = toJson(_s.activeCall->callId);
    ice["candidate"] = std::move(candidate);
    send(ice);
  } else {
    _pendingOutboundIce.append(std::move(candidate));
  }
}

void CallSignalling::sendPendingOutboundIce() {
  if (!_s.activeCall || _s.activeCall->callId.isEmpty()) return;
  const QList<Json> pending = std::exchange(_pendingOutboundIce, {});
  for (const Json& candidate : pending) {
    Json ice = frame("ice");
    ice["callId"] = toJson(_s.activeCall->callId);
    ice["candidate"] = candidate;
    send(ice);
  }
}

void CallSignalling::onWsReconnected() {
  if (!_s.activeCall || _s.activeCall->callId.isEmpty() || !_s.hasActiveCall()) return;
  Json reconnect = frame("reconnect");
  reconnect["callId"] = toJson(_s.activeCall->callId);
  send(reconnect);
}

}  // namespace lumex
