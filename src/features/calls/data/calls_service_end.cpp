// How a call ends: this side's hang-up, the peer's end frames, the busy
// answer and server errors, the one clean-up with its end text, and the
// in-call controls.

#include <qcoro/qcorotimer.h>

#include "core/api/korvo_api.h"
#include "core/ui/user_facing_error.h"
#include "features/calls/data/bounded_wait.h"
#include "features/calls/data/call_recorder.h"
#include "features/calls/data/call_texts.h"
#include "features/calls/data/calls_service.h"

namespace lumex {

using namespace std::chrono_literals;

namespace {

// The call id is taken by value because this coroutine is started without being awaited, so it has
// to own what it uses after the caller has moved on. A null api makes it finish without a request.
QCoro::Task<> hangUpOverHttp(KorvoApi* api, QString callId) {
  if (api) co_await api->hangupCall(callId);
}

// Decides which ends are reported as missed calls. An end frame without a reason is judged by its
// event name, so a bare "hangup" event counts, while "busy" or "sdp_error" does not.
bool isMissedReason(const QString& reason) {
  return reason == QStringLiteral("timeout") || reason == QStringLiteral("hangup");
}

}  // namespace

// ---- This side ends the call ----

void CallsService::hangUp() { startQuietly(hangUpAsync()); }

QCoro::Task<> CallsService::hangUpAsync() { co_await _hangUpAsync(false); }

// The flag has to be set before the clean-up runs: _chooseEndText reads it to leave no end text,
// and until then it also holds back ICE restarts and the lost-microphone ending.
QCoro::Task<> CallsService::userHangUpAsync() {
  _userHungUp = true;
  co_await hangUpAsync();
}

// Tells the server, then runs the common clean-up. With byService the service itself gave up on
// the call, and the status text it has already set stays visible after the end.
QCoro::Task<> CallsService::_hangUpAsync(bool byService) {
  // Coroutines still setting up the call compare their saved generation after each wait, so
  // raising it here makes them give up when they resume.
  ++_generation;
  const auto alive = _lifetime.guard();
  if (_devices.setProximityCallEnabled) {
    try {
      co_await _devices.setProximityCallEnabled(false);
    } catch (...) {
    }
    if (!alive) co_return;
  }
  if (_devices.ringtoneStop) startQuietly(_devices.ringtoneStop());
  // Both ids are copied before _cleanup, which empties _activeCall.
  const QString callId = _activeCall ? _activeCall->callId : QString();
  const QString chatId = _activeCall ? _activeCall->chatId : QString();
  if (!callId.isEmpty()) {
    // Remembered before the peer hears of it, so a late end frame for this id is not reported as a
    // missed call.
    _addLocallyEnded(callId);
    startQuietly(hangUpOverHttp(_api, callId));
    Json hangup = _frame("hangup");
    hangup["callId"] = toJson(callId);
    // The hang-up goes out over HTTP and the realtime socket, and neither is awaited, so a slow
    // network does not hold up the clean-up.
    startQuietly(_quickSend(hangup));
  } else if (!chatId.isEmpty() && _phase == CallPhase::outgoing) {
    // An outgoing call has no call id until the server supplies one, so its invitation is
    // withdrawn by chat id instead.
    Json cancel = _frame("cancel_invite");
    cancel["chatId"] = toJson(chatId);
    startQuietly(_quickSend(cancel));
  }
  if (byService) _serviceHangUp = true;
  co_await _cleanup(QStringLiteral("hangup"));
}

// ---- The peer or the server ends the call ----

QCoro::Task<> CallsService::_handleRemoteEnd(Json frame) {
  ++_generation;
  _dropBadNetworkText();
  const QString callId = textOr(frame, "callId", QString());
  const Json* reasonValue = member(frame, "reason");
  // A missing or null reason falls back to the event name: an "ended" event without a reason gives
  // "ended", which is not a missed call.
  const QString reason =
      reasonValue && !reasonValue->is_null() ? textForm(*reasonValue) : textOr(frame, "event", QString());
  const bool unansweredIncoming = _phase == CallPhase::incoming && _activeCall && !_activeCall->isOutgoing;
  const Json* videoValue = member(frame, "video");
  // The type is checked before the read, so a missing or non-boolean value counts as an audio
  // call.
  const bool frameVideo = videoValue && videoValue->is_boolean() && videoValue->get<bool>();
  if (!hasActiveCall()) {
    if (!callId.isEmpty() && _hooks.dismissStaleIncomingCall)
      startQuietly(_hooks.dismissStaleIncomingCall(callId));
    // An id this side ended itself is not a missed call, even though its end frame arrives after
    // the call is gone.
    if (isMissedReason(reason) && !callId.isEmpty() && !_locallyEndedCallIds.contains(callId) &&
        _hooks.onMissedIncomingCall) {
      Json missed = Json::object();
      missed["callId"] = toJson(callId);
      missed["reason"] = toJson(reason);
      missed["chatId"] = toJson(textOr(frame, "chatId", QString()));
      missed["fromDisplayName"] = toJson(textOr(frame, "fromDisplayName", QString()));
      missed["video"] = frameVideo;
      startQuietly(_hooks.onMissedIncomingCall(missed));
    }
    co_return;
  }
  // This report is built before _cleanup, which would clear the peer's name, the chat and the
  // video flag it needs.
  if (unansweredIncoming && isMissedReason(reason) && _hooks.onMissedIncomingCall) {
    Json missed = Json::object();
    missed["callId"] = toJson(callId.isEmpty() ? _activeCall->callId : callId);
    missed["reason"] = toJson(reason);
    missed["chatId"] = toJson(_activeCall->chatId);
    missed["fromDisplayName"] = toJson(_activeCall->peerName);
    missed["video"] = _activeCall->video;
    startQuietly(_hooks.onMissedIncomingCall(missed));
  }
  co_await _cleanup(reason);
}

QCoro::Task<> CallsService::_handleBusy(Json frame) {
  const auto alive = _lifetime.guard();
  _setStatus(userFacingText(textOr(frame, "message", QString()), CallTexts::busy));
  if (_devices.ringtoneStop) startQuietly(_devices.ringtoneStop());
  co_await sleepUnlessCancelled(_waits, timings.busyPause);
  // The call may have ended by another way during the pause, and then there is nothing left to
  // clean up.
  if (!alive || !hasActiveCall()) co_return;
  co_await _cleanup(QStringLiteral("busy"));
}

QCoro::Task<> CallsService::_handleErrorFrame(Json frame) {
  const Json* codeValue = member(frame, "code");
  std::optional<QString> code;
  if (codeValue && !codeValue->is_null()) code = textForm(*codeValue);
  // An empty optional never equals a string, so a frame without a code goes on to the general
  // error handling.
  if (code == QStringLiteral("peer_busy")) {
    _setStatus(CallTexts::busy);
    co_await _cleanup(QStringLiteral("peer_busy"));
    co_return;
  }
  _setStatus(userFacingText(textOr(frame, "message", QString()), CallTexts::setupFailed));
  // While it rings here, or before this side's answer went out, the call goes on.
  if (_phase == CallPhase::incoming || (_phase == CallPhase::connecting && !_acceptSent)) co_return;
  co_await _cleanup(code);
}

// ---- The one clean-up ----

QCoro::Task<> CallsService::_cleanup(std::optional<QString> reason) {
  // Only one clean-up runs at a time. A request made meanwhile is noted and the running one picks
  // it up at its end; a newer reason replaces the stored one, but a request without a reason does
  // not: "busy" followed by none stays "busy".
  if (_cleaningUp) {
    _cleanupRequested = true;
    if (reason) {
      _pendingCleanupReason = reason;
    } else if (!_pendingCleanupReason) {
      _pendingCleanupReason = QStringLiteral("hangup");
    }
    _startSessionDisposal();
    co_return;
  }
  // Without a call there may still be a session left over from setup, so it is disposed of anyway.
  if (!hasActiveCall()) {
    _startSessionDisposal();
    co_return;
  }
  const auto alive = _lifetime.guard();
  _cleaningUp = true;
  _cleanupRequested = false;
  ++_generation;
  try {
    // An exception is swallowed here because leaving early would keep _cleaningUp set, and later
    // requests would then only be queued.
    co_await _cleanupSteps(reason);
  } catch (...) {
  }
  if (!alive) co_return;
  // Cleared before the signal, since a directly connected slot runs inside the emit and may ask
  // for a clean-up itself.
  _cleaningUp = false;
  emit cleanupFinished();
  if (!_cleanupRequested) co_return;
  const QString again = _pendingCleanupReason.value_or(QStringLiteral("hangup"));
  _cleanupRequested = false;
  _pendingCleanupReason.reset();
  _startSessionDisposal();
  // The noted request leads to a second run only if a call is active by now.
  if (hasActiveCall()) co_await _cleanup(again);
}

// The order matters: the recording stops while the session still exists, the end text is chosen
// from the phase before "ended", and the active call is cleared only after the session's disposal.
QCoro::Task<> CallsService::_cleanupSteps(std::optional<QString> reason) {
  const auto alive = _lifetime.guard();
  if (_recorder) {
    try {
      co_await _recorder->stopAndSave();
    } catch (...) {
    }
    if (!alive) co_return;
  }
  const QString callId = _activeCall ? _activeCall->callId : QString();
  _addLocallyEnded(callId);
  _chooseEndText(reason, _phase);
  _clearPerCallFlags();
  _iceRestartTried = false;
  _handlingRemoteSdp = false;
  _pendingRemoteSdp.reset();
  _deferredRemoteAnswer.reset();
  _connectTimer.stop();
  _iceWatchdog.stop();
  _pendingOutboundIce.clear();
  _pendingInboundIce.clear();
  if (_session) {
    try {
      // Sound and picture stop at once, because the disposal below may take up to its 900 ms
      // limit.
      _session->setMuted(true);
      _session->setVideoEnabled(false);
    } catch (...) {
    }
  }
  _setPhase(CallPhase::ended);
  co_await _disposeSession();
  if (!alive) co_return;
  if (_devices.ringtoneStop) startQuietly(_devices.ringtoneStop());
  if (_devices.releaseAudioRoute) startQuietly(_devices.releaseAudioRoute());
  if (_devices.setProximityCallEnabled) startQuietly(_devices.setProximityCallEnabled(false));
  _setActiveCall(std::nullopt);
  _uiOpen = false;
  // These are the starting values for the next call: camera on, loudspeaker off.
  _setVideoEnabled(true);
  _setSpeakerOn(false);
  emit streamsChanged();
  if (!callId.isEmpty() && _hooks.endNativeIncomingCall) startQuietly(_hooks.endNativeIncomingCall(callId));
  co_await sleepUnlessCancelled(_waits, timings.endedToIdle);
  if (!alive) co_return;
  // Another call may have changed the phase during the pause, so only a phase that is still
  // "ended" becomes idle.
  if (_phase == CallPhase::ended) _setPhase(CallPhase::idle);
}

// A person's own hang-up clears the text, a service hang-up keeps the one already shown, and other
// ends get a text from the reason and the earlier phase. The flags are used up here so they do not
// affect the next call.
void CallsService::_chooseEndText(const std::optional<QString>& reason, CallPhase phaseBefore) {
  _dropBadNetworkText();
  if (_userHungUp) {
    _userHungUp = false;
    _serviceHangUp = false;
    _setStatus(std::nullopt);
    return;
  }
  if (_serviceHangUp) {
    _serviceHangUp = false;
    return;
  }
  _setStatus(callEndText(reason, phaseBefore, _statusMessage));
}

// The session leaves the member before the wait, so a second caller finds nothing to dispose of
// and a session stored meanwhile is left alone.
QCoro::Task<> CallsService::_disposeSession() {
  std::shared_ptr<CallSession> session = std::move(_session);
  _session.reset();
  if (!session) co_return;
  co_await waitAtMostVoid(_waits, session->dispose(), timings.disposeLimit);
}

void CallsService::_startSessionDisposal() { startQuietly(_disposeSession()); }

// The note is recognised by part of its wording, so a change to that text has to be made here and
// in _onConnectDeadline too.
void CallsService::_dropBadNetworkText() {
  if (_statusMessage && _statusMessage->contains(QStringLiteral("Плохая сеть"))) _setStatus(std::nullopt);
}

// ---- In-call controls ----

QCoro::Task<> CallsService::toggleMute() {
  if (!_session) co_return;
  _session->setMuted(!_session->muted());
  // Read back from the session, so the shown state is what the session really holds.
  _setMuted(_session->muted());
}

QCoro::Task<> CallsService::toggleSpeaker() {
  const auto alive = _lifetime.guard();
  const bool on = !_speakerOn;
  _setSpeakerOn(on);
  // The local pointer keeps the session alive through the wait even if a clean-up empties
  // _session.
  if (const std::shared_ptr<CallSession> session = _session) co_await session->applySpeakerRoute(on);
  if (!alive) co_return;
  if (_devices.applySpeakerRoute) co_await _devices.applySpeakerRoute(on);
  if (!alive) co_return;
  co_await sleepUnlessCancelled(_waits, 200ms);
  if (!alive) co_return;
  _syncProximity();
}

QCoro::Task<> CallsService::toggleVideo() {
  if (!_session || !_session->video()) co_return;
  // Without a camera there is nothing to turn on.
  if (!_session->hasLocalVideo()) {
    _session->setVideoEnabled(false);
    _setVideoEnabled(false);
    emit notice(CallTexts::noCamera);
    co_return;
  }
  const bool enabled = !_session->videoEnabled();
  _session->setVideoEnabled(enabled);
  _setVideoEnabled(enabled);
  _syncProximity();
}

QCoro::Task<> CallsService::switchCamera() {
  const auto alive = _lifetime.guard();
  if (const std::shared_ptr<CallSession> session = _session) co_await session->switchCamera();
  if (!alive) co_return;
  emit streamsChanged();
}

QCoro::Task<> CallsService::toggleRecording() {
  if (!_recorder || !_activeCall) co_return;
  // Copied because a clean-up may clear _activeCall while the recorder is still working.
  const ActiveCallInfo call = *_activeCall;
  co_await _recorder->toggle(call);
}

QCoro::Task<> CallsService::ensureVideoCallScreenAwake() {
  if (!isVideoCall()) co_return;
  _setSpeakerOn(true);
  if (_devices.setProximityCallEnabled) co_await _devices.setProximityCallEnabled(false);
}

}  // namespace lumex
