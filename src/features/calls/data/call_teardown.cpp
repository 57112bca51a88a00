#include "features/calls/data/call_teardown.h"

#include "core/api/korvo_api.h"
#include "core/ui/user_facing_error.h"
#include "features/calls/calls_log.h"
#include "features/calls/data/bounded_wait.h"
#include "features/calls/data/call_negotiation.h"
#include "features/calls/data/call_recorder.h"
#include "features/calls/data/call_signalling.h"
#include "features/calls/data/call_texts.h"
#include "features/calls/data/calls_shared_state.h"
#include "platform/log.h"

namespace lumex {

namespace {

QCoro::Task<> hangUpOverHttp(KorvoApi* api, QString callId, std::optional<QString> reason) {
  if (api) co_await api->hangupCall(callId, reason);
}

bool isMissedReason(const QString& reason) {
  return reason == QStringLiteral("timeout") || reason == QStringLiteral("hangup");
}

}  // namespace

CallTeardown::CallTeardown(CallsSharedState& state, CallSignalling& signalling, CallNegotiation& negotiation)
    : _s(state), _signalling(signalling), _negotiation(negotiation) {}

// ---- This side ends the call ----

QCoro::Task<> CallTeardown::hangUp(bool byService, std::optional<QString> reason) {
  ++_s.generation;
  const auto alive = _s.lifetime.guard();
  if (_s.devices.setProximityCallEnabled) {
    try {
      co_await _s.devices.setProximityCallEnabled(false);
    } catch (const std::exception&) {
      // The sensor is the platform's; the hang-up goes on without it.
      logCaught(lumexCallsLog(), "turn the proximity sensor off", std::current_exception());
    }
    if (!alive) co_return;
  }
  if (_s.devices.ringtoneStop) fireAndForget(lumexCallsLog(), "stop the ringtone", _s.devices.ringtoneStop());
  const QString callId = _s.activeCall ? _s.activeCall->callId : QString();
  const QString chatId = _s.activeCall ? _s.activeCall->chatId : QString();
  if (!callId.isEmpty()) {
    addLocallyEnded(callId);
    fireAndForget(lumexCallsLog(), "hang up over HTTP", hangUpOverHttp(_s.api, callId, reason));
    Json hangup = CallSignalling::frame("hangup");
    hangup["callId"] = toJson(callId);
    if (reason) hangup["reason"] = toJson(*reason);
    fireAndForget(lumexCallsLog(), "send the hang-up", _signalling.quickSend(hangup));
  } else if (!chatId.isEmpty() && _s.phase == CallPhase::outgoing) {
    Json cancel = CallSignalling::frame("cancel_invite");
    cancel["chatId"] = toJson(chatId);
    fireAndForget(lumexCallsLog(), "cancel the invite", _signalling.quickSend(cancel));
  }
  if (byService) _s.flags.serviceHangUp = true;
  co_await cleanup(QStringLiteral("hangup"));
}

// ---- The peer or the server ends the call ----

QCoro::Task<> CallTeardown::handleRemoteEnd(Json frame) {
  ++_s.generation;
  _s.dropBadNetworkText();
  const QString callId = textOr(frame, "callId", QString());
  const Json* reasonValue = member(frame, "reason");
  const QString reason =
      reasonValue && !reasonValue->is_null() ? textForm(*reasonValue) : textOr(frame, "event", QString());
  const bool unansweredIncoming =
      _s.phase == CallPhase::incoming && _s.activeCall && !_s.activeCall->isOutgoing;
  const Json* videoValue = member(frame, "video");
  const bool frameVideo = videoValue && videoValue->is_boolean() && videoValue->get<bool>();
  if (!_s.hasActiveCall()) {
    if (!callId.isEmpty() && _s.hooks.dismissStaleIncomingCall)
      fireAndForget(lumexCallsLog(), "dismiss a stale incoming call",
                    _s.hooks.dismissStaleIncomingCall(callId));
    if (isMissedReason(reason) && !callId.isEmpty() && !_locallyEndedCallIds.contains(callId) &&
        _s.hooks.onMissedIncomingCall) {
      Json missed = Json::object();
      missed["callId"] = toJson(callId);
      missed["reason"] = toJson(reason);
      missed["chatId"] = toJson(textOr(frame, "chatId", QString()));
      missed["fromDisplayName"] = toJson(textOr(frame, "fromDisplayName", QString()));
      missed["video"] = frameVideo;
      fireAndForget(lumexCallsLog(), "report a missed call", _s.hooks.onMissedIncomingCall(missed));
    }
    co_return;
  }
  if (_s.phase == CallPhase::connecting) {
    qCWarning(lumexCallsLog) << "the call never connected: the other side ended it while connecting, reason"
                             << reason.left(32);
  }
  if (unansweredIncoming && isMissedReason(reason) && _s.hooks.onMissedIncomingCall) {
    Json missed = Json::object();
    missed["callId"] = toJson(callId.isEmpty() ? _s.activeCall->callId : callId);
    missed["reason"] = toJson(reason);
    missed["chatId"] = toJson(_s.activeCall->chatId);
    missed["fromDisplayName"] = toJson(_s.activeCall->peerName);
    missed["video"] = _s.activeCall->video;
    fireAndForget(lumexCallsLog(), "report a missed call", _s.hooks.onMissedIncomingCall(missed));
  }
  co_await cleanup(reason);
}

QCoro::Task<> CallTeardown::handleBusy(Json frame) {
  const auto alive = _s.lifetime.guard();
  _s.setStatus(userFacingText(textOr(frame, "message", QString()), CallTexts::busy));
  // One pause ends the call: more frames meanwhile only set the text.
  if (_busyPause) co_return;
  if (_s.devices.ringtoneStop) fireAndForget(lumexCallsLog(), "stop the ringback", _s.devices.ringtoneStop());
  _busyPause = true;
  co_await sleepUnlessCancelled(_s.waits, _s.timings.busyPause);
  if (!alive) co_return;
  _busyPause = false;
  if (!_s.hasActiveCall()) co_return;
  co_await cleanup(QStringLiteral("busy"));
}

QCoro::Task<> CallTeardown::handleErrorFrame(Json frame) {
  const Json* codeValue = member(frame, "code");
  std::optional<QString> code;
  if (codeValue && !codeValue->is_null()) code = textForm(*codeValue);
  qCWarning(lumexCallsLog) << "the server refused a call step, code" << code.value_or(QStringLiteral("none"));
  if (code == QStringLiteral("peer_busy")) {
    _s.setStatus(CallTexts::busy);
    co_await cleanup(QStringLiteral("peer_busy"));
    co_return;
  }
  _s.setStatus(userFacingText(textOr(frame, "message", QString()), CallTexts::setupFailed));
  // While it rings here, or before this side's answer went out, the call goes on.
  if (_s.phase == CallPhase::incoming || (_s.phase == CallPhase::connecting && !_s.flags.acceptSent))
    co_return;
  co_await cleanup(code);
}

// ---- The one clean-up ----

QCoro::Task<> CallTeardown::cleanup(std::optional<QString> reason) {
  if (_s.cleaningUp) {
    _cleanupRequested = true;
    if (reason) {
      _pendingCleanupReason = reason;
    } else if (!_pendingCleanupReason) {
      _pendingCleanupReason = QStringLiteral("hangup");
    }
    _negotiation.startSessionDisposal();
    co_return;
  }
  if (!_s.hasActiveCall()) {
    _negotiation.startSessionDisposal();
    co_return;
  }
  const auto alive = _s.lifetime.guard();
  _s.cleaningUp = true;
  _cleanupRequested = false;
  ++_s.generation;
  try {
    co_await _cleanupSteps(reason);
  } catch (...) {
    // The recorder and the media pipeline are foreign: the call ends whatever they throw.
    logCaught(lumexCallsLog(), "clean up after the call", std::current_exception());
  }
  if (!alive) co_return;
  _s.cleaningUp = false;
  emit _s.cleanupFinished();
  if (!_cleanupRequested) co_return;
  const QString again = _pendingCleanupReason.value_or(QStringLiteral("hangup"));
  _cleanupRequested = false;
  _pendingCleanupReason.reset();
  _negotiation.startSessionDisposal();
  if (_s.hasActiveCall()) co_await cleanup(again);
}

QCoro::Task<> CallTeardown::_cleanupSteps(std::optional<QString> reason) {
  const auto alive = _s.lifetime.guard();
  if (_s.recorder) {
    try {
      co_await _s.recorder->stopAndSave();
    } catch (const std::exception&) {
      // The recording is lost, not the clean-up.
      logCaught(lumexCallsLog(), "save the call's recording", std::current_exception());
    }
    if (!alive) co_return;
  }
  const QString callId = _s.activeCall ? _s.activeCall->callId : QString();
  addLocallyEnded(callId);
  _chooseEndText(reason, _s.phase);
  _s.clearPerCallFlags();
  _negotiation.resetForEnd();
  if (_s.session) {
    bestEffort(lumexCallsLog(), "silence the ending call's media", [&] {
      _s.session->setMuted(true);
      _s.session->setVideoEnabled(false);
    });
  }
  _s.setPhase(CallPhase::ended);
  co_await _negotiation.disposeSession();
  if (!alive) co_return;
  if (_s.devices.ringtoneStop) fireAndForget(lumexCallsLog(), "stop the ringtone", _s.devices.ringtoneStop());
  if (_s.devices.releaseAudioRoute)
    fireAndForget(lumexCallsLog(), "release the audio route", _s.devices.releaseAudioRoute());
  if (_s.devices.setProximityCallEnabled)
    fireAndForget(lumexCallsLog(), "turn the proximity sensor off",
                  _s.devices.setProximityCallEnabled(false));
  _s.setActiveCall(std::nullopt);
  _s.uiOpen = false;
  _s.setVideoEnabled(true);
  _s.setSpeakerOn(false);
  emit _s.streamsChanged();
  if (!callId.isEmpty() && _s.hooks.endNativeIncomingCall)
    fireAndForget(lumexCallsLog(), "end the native call screen", _s.hooks.endNativeIncomingCall(callId));
  co_await sleepUnlessCancelled(_s.waits, _s.timings.endedToIdle);
  if (!alive) co_return;
  if (_s.phase == CallPhase::ended) _s.setPhase(CallPhase::idle);
}

void CallTeardown::_chooseEndText(const std::optional<QString>& reason, CallPhase phaseBefore) {
  _s.dropBadNetworkText();
  if (_s.userHungUp) {
    _s.userHungUp = false;
    _s.flags.serviceHangUp = false;
    _s.setStatus(std::nullopt);
    return;
  }
  if (_s.flags.serviceHangUp) {
    _s.flags.serviceHangUp = false;
    return;
  }
  _s.setStatus(callEndText(reason, phaseBefore, _s.statusMessage));
}

void CallTeardown::addLocallyEnded(const QString& callId) {
  if (callId.isEmpty()) return;
  _locallyEndedCallIds.remove(callId);
  _locallyEndedCallIds.insert(callId);
  while (_locallyEndedCallIds.size() > maxLocallyEndedIds)
    _locallyEndedCallIds.remove(_locallyEndedCallIds.toList().first());
}

}  // namespace lumex
