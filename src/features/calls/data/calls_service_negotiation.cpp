// The call's session, the offer/answer and ICE exchange, the connection
// watch with its deadlines and ICE restart, and recovery after the realtime
// socket comes back.

#include <qcoro/qcorotimer.h>

#include <exception>

#include "core/api/korvo_api.h"
#include "core/errors/state_error.h"
#include "features/calls/data/bounded_wait.h"
#include "features/calls/data/call_recorder.h"
#include "features/calls/data/call_texts.h"
#include "features/calls/data/callkit_service.h"
#include "features/calls/data/calls_service.h"
#include "features/calls/webrtc/ice_servers.h"

namespace lumex {

using namespace std::chrono_literals;

namespace {

// Needs a non-null api, which _iceServersForCall checks. Wrapping the request in its own task lets
// that method put a time limit on it.
QCoro::Task<QList<Json>> turnServers(KorvoApi* api) {
  QList<Json> servers = co_await api->fetchTurnCredentials();
  co_return servers;
}

// The server's entries cleaned, as a list.
QList<Json> cleanIceServers(const QList<Json>& servers) {
  // The normaliser works on a single JSON array, so the entries are packed into one and unpacked
  // again afterwards.
  Json list = Json::array();
  for (const Json& server : servers) list.push_back(server);
  QList<Json> cleaned;
  for (const Json& server : normalizeIceServers(list)) cleaned.append(server);
  return cleaned;
}

// Used when the credentials request gives no answer in time, or when cleaning leaves no usable
// entry.
QList<Json> fallbackIceServers() {
  QList<Json> servers;
  for (const Json& server : defaultStunIceServers()) servers.append(server);
  return servers;
}

// Disposes a session that is no longer the call's, waiting at most `limit`.
QCoro::Task<> disposeWithin(CancellableWaits& waits, std::shared_ptr<CallSession> session,
                            std::chrono::milliseconds limit) {
  // The session is held by value, so this coroutine keeps it alive until the wait ends, even when
  // no member points to it any more.
  co_await waitAtMostVoid(waits, session->dispose(), limit);
}

}  // namespace

// Tells a resumed coroutine whether it still works for the same call: the generation has not
// moved, the call is active and a session exists.
bool CallsService::_mountedCall(quint64 generation) const {
  return generation == _generation && hasActiveCall() && _session;
}

// ---- ICE servers and the session ----

QCoro::Task<QList<Json>> CallsService::_iceServersForCall() {
  if (_api) {
    // The call does not wait longer than 1600 ms for TURN servers; no answer, or an answer with
    // nothing usable, leads to the STUN defaults.
    const std::optional<QList<Json>> answer =
        co_await waitAtMost(_waits, turnServers(_api), timings.turnLimit);
    if (answer) {
      QList<Json> servers = cleanIceServers(*answer);
      if (!servers.isEmpty()) co_return servers;
    }
  }
  QList<Json> fallback = fallbackIceServers();
  co_return fallback;
}

// Builds a session and stores it in _session only after init has succeeded and the call is still
// the same one. Until then _session is empty, so remote candidates and descriptions that arrive
// meanwhile are parked. A session that fails or comes too late is disposed of, and a failure is
// thrown on to the caller.
QCoro::Task<> CallsService::_createSession(QList<Json> iceServers, bool video) {
  const auto alive = _lifetime.guard();
  const quint64 generation = _generation;
  if (_session) {
    co_await _disposeSession();
    // Disposal can take a while, and a call that ended or was replaced in that time must not get a
    // new session.
    if (!alive || generation != _generation) co_return;
  }
  _session.reset();
  QList<Json> servers = cleanIceServers(iceServers);
  if (servers.isEmpty()) servers = fallbackIceServers();
  if (!_sessionFactory) throw StateError(CallTexts::setupFailed);

  // Events of an older session (one being disposed) are not this call's.
  const quint64 serial = ++_sessionSerial;
  // Every callback checks the guard first, because the serial is a member and can be read only
  // while the service exists. If session 3 has been replaced by session 4, a late "failed" from
  // session 3 carries serial 3, does not match and is ignored.
  const Lifetime::Guard weak = _lifetime.guard();
  CallSessionCallbacks callbacks;
  callbacks.onIceCandidate = [this, weak, serial](Json candidate) {
    if (weak && serial == _sessionSerial) _onOwnCandidate(std::move(candidate));
  };
  callbacks.onRemoteStream = [this, weak, serial]() {
    if (weak && serial == _sessionSerial) emit streamsChanged();
  };
  callbacks.onConnectionState = [this, weak, serial](CallConnectionState state) {
    if (weak && serial == _sessionSerial) _onConnectionState(state);
  };
  callbacks.onIceConnectionState = [this, weak, serial](CallConnectionState state) {
    if (weak && serial == _sessionSerial) _onIceConnectionState(state);
  };
  callbacks.onMicrophoneLost = [this, weak, serial](QString text) {
    if (weak && serial == _sessionSerial) _onMicrophoneLost(std::move(text));
  };
  std::shared_ptr<CallSession> session = _sessionFactory(std::move(callbacks), video);
  if (!session) throw StateError(CallTexts::setupFailed);
  // The exception is kept until the unfinished session's disposal has been started, and is then
  // thrown again.
  std::exception_ptr failure;
  try {
    co_await session->init(servers, video);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    startQuietly(disposeWithin(_waits, session, timings.disposeLimit));
    std::rethrow_exception(failure);
  }
  // The call may have ended while init was opening devices or waiting, so all three conditions are
  // checked again before the session is stored.
  if (alive && generation == _generation && hasActiveCall()) {
    _session = session;
    // A video call without a camera goes on with its camera off.
    if (video && !session->hasLocalVideo()) {
      session->setVideoEnabled(false);
      _setVideoEnabled(false);
      // Said once, so a session made again later does not repeat the notice.
      if (!_noCameraSaid) {
        _noCameraSaid = true;
        emit notice(CallTexts::noCamera);
      }
    }
    emit streamsChanged();
  } else {
    startQuietly(disposeWithin(_waits, session, timings.disposeLimit));
  }
}

// Empties _session only if it still holds this very session, so a newer one stored meanwhile
// survives. The disposal runs on its own and the caller does not wait for it.
void CallsService::_dropSession(const std::shared_ptr<CallSession>& session) {
  if (!session) return;
  if (_session == session) _session.reset();
  startQuietly(disposeWithin(_waits, session, timings.disposeLimit));
}

// ---- Candidates ----

void CallsService::_onOwnCandidate(Json candidate) {
  // An outgoing call can gather candidates before it has a call id, and a frame needs that id.
  // Until then they are queued for _sendPendingOutboundIce.
  if (_activeCall && !_activeCall->callId.isEmpty()) {
    Json frame = _frame("ice");
    frame["callId"] = toJson(_activeCall->callId);
    frame["candidate"] = std::move(candidate);
    _send(frame);
  } else {
    _pendingOutboundIce.append(std::move(candidate));
  }
}

void CallsService::_sendPendingOutboundIce() {
  if (!_activeCall || _activeCall->callId.isEmpty()) return;
  // The queue is emptied before sending, so no candidate goes out twice.
  const QList<Json> pending = std::exchange(_pendingOutboundIce, {});
  for (const Json& candidate : pending) {
    Json frame = _frame("ice");
    frame["callId"] = toJson(_activeCall->callId);
    frame["candidate"] = candidate;
    _send(frame);
  }
}

void CallsService::_onRemoteCandidate(const Json& frame) {
  const Json* candidate = member(frame, "candidate");
  if (!candidate || !candidate->is_object()) return;
  if (!_session) {
    // The queue is bounded: once it is full, further candidates are dropped and the earlier ones
    // are kept.
    if (_pendingInboundIce.size() < maxPendingInboundIce) _pendingInboundIce.append(*candidate);
    return;
  }
  startQuietly(_session->addIceCandidate(*candidate));
}

// Hands the parked candidates to the session in the order they came. The list is taken out first,
// and later candidates go straight to the session. One that fails is skipped, so it does not hold
// back the rest.
QCoro::Task<> CallsService::_applyPendingInboundIce() {
  const std::shared_ptr<CallSession> session = _session;
  if (!session) co_return;
  const auto alive = _lifetime.guard();
  const QList<Json> pending = std::exchange(_pendingInboundIce, {});
  for (const Json& candidate : pending) {
    try {
      co_await session->addIceCandidate(candidate);
    } catch (...) {
    }
    if (!alive) co_return;
  }
}

// ---- Accept and offer ----

void CallsService::_enterConnecting() {
  // The earlier phase has to be read before it is overwritten, because it picks the deadline:
  // coming from outgoing gives 60 s, being in connecting already gives 45 s.
  const CallPhase previous = _phase;
  _setPhase(CallPhase::connecting);
  _syncProximity();
  if (_activeCall && !_activeCall->callId.isEmpty() && _hooks.onNativeCallConnected)
    startQuietly(_hooks.onNativeCallConnected(_activeCall->callId));
  _armConnectDeadline(previous == CallPhase::connecting ? timings.reconnectingDeadline
                                                        : timings.connectDeadline);
}

// Turns the peer's accept into the offer. A repeated accept is ignored once an offer has been sent
// or while one is being prepared, so a call does not negotiate twice. A failure ends the call with
// an error text, but only if it is still the same call.
QCoro::Task<> CallsService::_handlePeerAccept(Json frame) {
  if (_offerSent || _handlingPeerAccept || !_activeCall) co_return;
  const QString frameId = textOr(frame, "callId", QString());
  // The accept may be the first frame to carry the call id.
  if (_activeCall->callId.isEmpty() && !frameId.isEmpty()) _setActiveCall(_activeCall->copyWith(frameId));
  if (_activeCall->callId.isEmpty()) {
    // The answer came before "ringing" brought the call id.
    _pendingPeerAccept = true;
    // The phase stays outgoing here, and _onConnectDeadline watches that phase only while
    // _pendingPeerAccept is set, so a missing id cannot leave the call waiting forever.
    _armConnectDeadline(timings.exchangeDeadline);
    co_return;
  }
  const auto alive = _lifetime.guard();
  _pendingPeerAccept = false;
  // Set before the first wait: _offerSent becomes true only much later, and a second accept could
  // otherwise slip in between.
  _handlingPeerAccept = true;
  const quint64 generation = _generation;
  _enterConnecting();
  if (_devices.ringtoneStopPlayersOnly) startQuietly(_devices.ringtoneStopPlayersOnly());
  std::optional<QString> failure;
  try {
    co_await _peerAcceptSteps(generation);
  } catch (const std::exception& error) {
    failure = sdpErrorText(error);
  } catch (...) {
    failure = CallTexts::setupFailed;
  }
  if (!alive) co_return;
  if (failure && generation == _generation) {
    _setStatus(*failure);
    _sdpFailureEnd();
  }
  _handlingPeerAccept = false;
}

// Makes a session if there is none, sends the offer, then works through what arrived too early.
// After each wait it checks that the service exists and, before going further with the call, that
// the call is still the same.
QCoro::Task<> CallsService::_peerAcceptSteps(quint64 generation) {
  const auto alive = _lifetime.guard();
  const bool video = isVideoCall();
  if (!_session) {
    const bool ready = co_await _ensureSignaling();
    if (!alive) co_return;
    if (!ready) throw StateError(CallTexts::noSignalling);
    if (generation != _generation || !hasActiveCall()) co_return;
    const QList<Json> servers = co_await _iceServersForCall();
    if (!alive || generation != _generation || !hasActiveCall()) co_return;
    co_await _createSession(servers, video);
    if (!alive || generation != _generation || !hasActiveCall()) co_return;
    // Candidates that came while there was no session were parked and can be handed over now.
    co_await _applyPendingInboundIce();
    if (!alive) co_return;
  }
  if (generation != _generation || !hasActiveCall()) co_return;
  _setSpeakerOn(video);
  if (!_activeCall || _activeCall->callId.isEmpty()) {
    _pendingPeerAccept = true;
    _armConnectDeadline(timings.exchangeDeadline);
    co_return;
  }
  const std::shared_ptr<CallSession> session = _session;
  if (!session) co_return;
  std::optional<CallSessionDescription> offer;
  // An offer the session already has is reused, so a second one is created only when there is
  // none.
  const bool hasOffer = co_await session->hasLocalOffer();
  if (!alive) co_return;
  if (hasOffer) {
    offer = co_await session->currentLocalOffer();
    if (!alive) co_return;
  }
  if (!offer) {
    CallSessionDescription created = co_await session->createOffer();
    offer = created;
    if (!alive) co_return;
  }
  // The call ended while the offer was being made, so nobody will use this session and it is
  // dropped.
  if (generation != _generation || !hasActiveCall() || !_activeCall) {
    _dropSession(session);
    co_return;
  }
  // Set before sending, so a repeated accept or a "reconnected" frame with the state "active" does
  // not start another offer.
  _offerSent = true;
  emit streamsChanged();
  _sendSdp(_activeCall->callId, *offer);
  // The peer gets the description first, then the candidates that had been waiting for a call id.
  _sendPendingOutboundIce();
  co_await _applyPendingInboundIce();
  if (!alive) co_return;
  // An answer that came before the offer was ready sits in one of two places: parked because there
  // was no session or another description was being applied, or deferred because there was no
  // local offer. Both are replayed now that the offer exists.
  co_await _handleParkedRemoteSdp();
  if (!alive) co_return;
  co_await _handleDeferredRemoteAnswer();
  if (!alive) co_return;
  co_await _applyPendingInboundIce();
  if (!alive) co_return;
  // True only if a replayed answer was applied. Otherwise the peer's answer is still to come, and
  // _applyRemoteSdp marks the exchange done.
  if (_session == session && session->remoteDescriptionSet()) _markSdpExchangeDone();
}

// Throws when no frame can be built from the description, so the callers treat it like any other
// failed negotiation step.
void CallsService::_sendSdp(const QString& callId, const CallSessionDescription& description) {
  const std::optional<Json> frame = sdpFrame(callId, description.type, description.sdp);
  if (!frame) throw StateError(CallTexts::setupFailed);
  _send(*frame);
}

// Tells the other side why the call ends, if there is an id to name it by, and starts the clean-up
// without waiting for it. The caller sets the error text beforehand.
void CallsService::_sdpFailureEnd() {
  if (_activeCall && !_activeCall->callId.isEmpty()) {
    Json hangup = _frame("hangup");
    hangup["callId"] = toJson(_activeCall->callId);
    hangup["reason"] = "sdp_error";
    _send(hangup);
  }
  startQuietly(_cleanup(QStringLiteral("sdp_error")));
}

// ---- Remote descriptions ----

QCoro::Task<> CallsService::_handleRemoteSdp(Json frame) {
  // Descriptions are applied one at a time and need a session. One that comes too early is parked
  // in a single slot, where a newer one replaces it.
  if ((!_session && (_phase == CallPhase::incoming || _phase == CallPhase::connecting)) ||
      _handlingRemoteSdp) {
    _pendingRemoteSdp = std::move(frame);
    co_return;
  }
  const auto alive = _lifetime.guard();
  _handlingRemoteSdp = true;
  std::exception_ptr failure;
  try {
    co_await _applyRemoteSdp(frame);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  // Cleared before the parked frame is started, which would otherwise only be parked again.
  _handlingRemoteSdp = false;
  if (_pendingRemoteSdp) {
    Json next = *std::exchange(_pendingRemoteSdp, std::nullopt);
    startQuietly(_handleRemoteSdp(std::move(next)));
  }
  // Thrown on only after the flag is cleared, so a failure does not block later descriptions.
  if (failure) std::rethrow_exception(failure);
}

// The slot is emptied before the frame is handled, because _handleRemoteSdp may need it to park
// the frame again.
QCoro::Task<> CallsService::_handleParkedRemoteSdp() {
  if (!_pendingRemoteSdp) co_return;
  Json frame = *std::exchange(_pendingRemoteSdp, std::nullopt);
  co_await _handleRemoteSdp(std::move(frame));
}

QCoro::Task<> CallsService::_handleDeferredRemoteAnswer() {
  if (!_deferredRemoteAnswer) co_return;
  Json frame = *std::exchange(_deferredRemoteAnswer, std::nullopt);
  co_await _handleRemoteSdp(std::move(frame));
}

// An answer is applied to this side's offer; an offer is applied and then answered. Errors are
// gathered in failure and end the call at the bottom, unless the call has changed by then.
QCoro::Task<> CallsService::_applyRemoteSdp(Json frame) {
  const QString callId = textOr(frame, "callId", QString());
  // Spaces and letter case do not matter: " Offer " becomes "offer" before the comparisons.
  const QString type = textOr(frame, "sdpType", QString()).trimmed().toLower();
  const QString sdp = receivedSdpText(member(frame, "sdp"));
  if (callId.isEmpty() || type.isEmpty() || sdp.isEmpty() || !_activeCall) co_return;
  if (_activeCall->callId.isEmpty()) _setActiveCall(_activeCall->copyWith(callId));
  if (!_session) {
    _pendingRemoteSdp = frame;
    co_return;
  }
  const auto alive = _lifetime.guard();
  const std::shared_ptr<CallSession> session = _session;
  const quint64 generation = _generation;
  std::optional<QString> failure;
  try {
    if (type == QStringLiteral("answer")) {
      const bool hasOffer = co_await session->hasLocalOffer();
      if (!alive) co_return;
      if (!hasOffer) {
        // An answer makes sense only against a local offer. It is kept until _peerAcceptSteps has
        // sent one and replays it.
        _deferredRemoteAnswer = frame;
        co_return;
      }
    } else if (type == QStringLiteral("offer")) {
      const bool hasAnswer = co_await session->hasLocalAnswer();
      if (!alive) co_return;
      // A repeated offer while the first exchange is still under way.
      if (hasAnswer && _phase == CallPhase::connecting && !_sdpExchangeDone) co_return;
    }
    co_await session->setRemoteSdp(type, sdp);
    // The session may have been replaced during the wait, and an answer from the old one would not
    // fit the new one.
    if (!alive || generation != _generation || _session != session) co_return;
    if (type == QStringLiteral("offer")) {
      std::optional<CallSessionDescription> answer;
      // Creating the answer gets two tries. If the first throws, the error is swallowed and the
      // second follows after 120 ms; if that throws too, the error goes to the outer handler and
      // ends the call.
      for (int attempt = 0; attempt < 2 && !answer; ++attempt) {
        if (attempt > 0) {
          co_await sleepUnlessCancelled(_waits, 120ms);
          if (!alive || generation != _generation) co_return;
        }
        try {
          CallSessionDescription created = co_await session->createAnswer();
          answer = created;
        } catch (...) {
          if (attempt > 0) throw;
        }
        if (!alive) co_return;
      }
      if (generation != _generation || !_activeCall) co_return;
      _sendSdp(_activeCall->callId, *answer);
      _sendPendingOutboundIce();
    }
    co_await _applyPendingInboundIce();
    if (!alive) co_return;
    _pendingRemoteSdp.reset();
    if (_devices.ringtoneStopPlayersOnly) co_await _devices.ringtoneStopPlayersOnly();
    if (!alive) co_return;
    emit streamsChanged();
    // The exchange counts as done only when the session confirms that it has the remote
    // description, because the ICE watchdog starts from that point.
    if (!session->remoteDescriptionSet()) throw StateError(CallTexts::setupFailed);
    _markSdpExchangeDone();
  } catch (const std::exception& error) {
    failure = sdpErrorText(error);
  } catch (...) {
    failure = CallTexts::setupFailed;
  }
  if (!failure || !alive || generation != _generation || !hasActiveCall()) co_return;
  _setStatus(*failure);
  _sdpFailureEnd();
}

// ---- Connection watch ----

void CallsService::_markSdpExchangeDone() {
  // Only the first exchange starts the timers; the descriptions of a later ICE restart do not
  // extend them. The watchdog fires after 22 s and the deadline after 45 s, which leaves a restart
  // about 23 s to bring the connection up.
  if (_sdpExchangeDone) return;
  _sdpExchangeDone = true;
  _iceRestartTried = false;
  _armConnectDeadline(timings.exchangeDeadline);
  _iceWatchdog.start(timings.iceWatchdog);
}

void CallsService::_armConnectDeadline(std::chrono::milliseconds after) { _connectTimer.start(after); }

void CallsService::_onConnectDeadline() {
  if (!hasActiveCall()) return;
  // An outgoing call that is merely ringing is not cut off here; it is watched only once the peer
  // has accepted and the call id is still awaited.
  const bool watched = _phase == CallPhase::connecting || _phase == CallPhase::active ||
                       (_pendingPeerAccept && _phase == CallPhase::outgoing);
  if (!watched) return;
  // The bad-network note gives way: the end text says what happened.
  if (!_statusMessage || _statusMessage->contains(QStringLiteral("Плохая сеть")))
    _setStatus(CallTexts::connectFailed);
  // Ending as the service keeps the text just set, where a person's hang-up would clear it.
  startQuietly(_hangUpAsync(true));
}

// The microphone went away during the call (its device was unplugged, the
// sound server stopped): the peer would hear nothing more, so the service
// ends the call itself and its text stays shown.
void CallsService::_onMicrophoneLost(QString text) {
  // While a clean-up is running or the person has hung up, losing the microphone is expected and
  // must not replace the end text.
  if (!hasActiveCall() || !_session || _cleaningUp || _userHungUp) return;
  _setStatus(text);
  startQuietly(_hangUpAsync(true));
}

// A second chance for a call whose descriptions are exchanged but which still has no connection:
// one ICE restart, unless a lost connection has already used it.
void CallsService::_onIceWatchdog() {
  if (!hasActiveCall() || _phase != CallPhase::connecting || !_sdpExchangeDone || !_session ||
      _iceRestartTried)
    return;
  _iceRestartTried = true;
  startQuietly(_restartIce());
}

// Makes a fresh offer on the same session and sends it to the peer. When that fails the call is
// not ended at once; it gets a shorter deadline of 12 s, in which the existing connection may
// still come up.
QCoro::Task<> CallsService::_restartIce() {
  if (!_activeCall || _activeCall->callId.isEmpty() || !_session || _cleaningUp || _userHungUp) co_return;
  const auto alive = _lifetime.guard();
  const quint64 generation = _generation;
  const std::shared_ptr<CallSession> session = _session;
  const QString callId = _activeCall->callId;
  std::optional<CallSessionDescription> offer;
  try {
    CallSessionDescription created = co_await session->restartIce();
    offer = created;
  } catch (...) {
  }
  if (!alive) co_return;
  if (!offer) {
    if (_mountedCall(generation)) _armConnectDeadline(timings.restartFailedDeadline);
    co_return;
  }
  // The call may have ended while the offer was being made, and then nothing may be sent for it.
  if (!_mountedCall(generation)) co_return;
  try {
    _sendSdp(callId, *offer);
  } catch (...) {
    _armConnectDeadline(timings.restartFailedDeadline);
    co_return;
  }
  _sendPendingOutboundIce();
}

QCoro::Task<> CallsService::_restartIceAfterGrace() {
  const auto alive = _lifetime.guard();
  const quint64 generation = _generation;
  co_await sleepUnlessCancelled(_waits, timings.iceRestartGrace);
  // The call can end or be hung up within the 450 ms, so everything is checked anew before the
  // restart.
  if (!alive || !_mountedCall(generation) || _cleaningUp || _userHungUp) co_return;
  if (_phase != CallPhase::active && _phase != CallPhase::connecting) co_return;
  // The note appears only in a call that was already running, and never covers another text.
  if (_phase == CallPhase::active && !_statusMessage) _setStatus(CallTexts::badNetwork);
  co_await _restartIce();
}

// A working connection makes the call active. The first loss after the exchange starts a restart;
// a further one only sets a deadline, 12 s while connecting or 25 s in an active call, which
// _becomeActive stops if the connection returns.
void CallsService::_onIceConnectionState(CallConnectionState state) {
  if (state == CallConnectionState::connected || state == CallConnectionState::completed) {
    _becomeActive();
    return;
  }
  if (_cleaningUp || _userHungUp || !_session || !_sdpExchangeDone || !hasActiveCall()) return;
  if (_phase != CallPhase::connecting && _phase != CallPhase::active) return;
  if (state != CallConnectionState::failed && state != CallConnectionState::disconnected) return;
  if (_iceRestartTried) {
    _armConnectDeadline(_phase == CallPhase::connecting ? timings.iceLostConnecting : timings.iceLostActive);
    return;
  }
  // Set before the grace pause, so that "disconnected" quickly followed by "failed" gives one
  // restart and a deadline, not two restarts.
  _iceRestartTried = true;
  startQuietly(_restartIceAfterGrace());
}

// The connection state and the ICE state can both report success, so _becomeActive has to cope
// with being called more than once.
void CallsService::_onConnectionState(CallConnectionState state) {
  if (state == CallConnectionState::connected) _becomeActive();
}

void CallsService::_becomeActive() {
  if (_phase != CallPhase::connecting && _phase != CallPhase::active) return;
  // The server logs the call as connected, and its duration from now.
  if (_phase == CallPhase::connecting && _activeCall && !_activeCall->callId.isEmpty()) {
    Json connected = _frame("connected");
    connected["callId"] = toJson(_activeCall->callId);
    _send(connected);
  }
  // This also stops a deadline set after a lost connection, so a recovered call is not ended by
  // it.
  _connectTimer.stop();
  _iceWatchdog.stop();
  _setPhase(CallPhase::active);
  if (_devices.ringtoneStopPlayersOnly) startQuietly(_devices.ringtoneStopPlayersOnly());
  if (_activeCall && !_activeCall->callId.isEmpty() && _hooks.onNativeCallConnected)
    startQuietly(_hooks.onNativeCallConnected(_activeCall->callId));
  startQuietly(_applyDefaultAudioRoute());
  if (_session) startQuietly(_session->applyVideoQualityIfNeeded());
  if (_recorder && _activeCall) startQuietly(_recorder->onCallBecameActive(*_activeCall));
}

// Chooses the loudspeaker for a video call without a headset and the quiet route otherwise, then
// applies it to the device and the session. Proximity is brought in line last, 250 ms after the
// route has been applied.
QCoro::Task<> CallsService::_applyDefaultAudioRoute() {
  const auto alive = _lifetime.guard();
  bool headset = false;
  if (_devices.headsetConnected) headset = co_await _devices.headsetConnected();
  if (!alive) co_return;
  _setSpeakerOn(isVideoCall() && !headset);
  if (_activeCall && !_activeCall->callId.isEmpty() && !_systemCallReported) {
    // Set before the waits below, because a second run may start while this one is suspended and
    // must not report the call again.
    _systemCallReported = true;
    const ActiveCallInfo call = *_activeCall;
    const bool visible = co_await CallkitService::isIncomingUiVisible(call.callId);
    if (!alive) co_return;
    // An outgoing call is always reported to the system; an incoming one only if its system screen
    // is not already visible.
    if (call.isOutgoing || !visible) co_await CallkitService::reportSystemCall(call.callId, call.video);
    if (!alive) co_return;
  }
  // Read after the waits, so a change of speaker made in the meantime is kept.
  const bool speaker = _speakerOn;
  if (_devices.applySpeakerRoute) co_await _devices.applySpeakerRoute(speaker);
  if (!alive) co_return;
  if (const std::shared_ptr<CallSession> session = _session) co_await session->applySpeakerRoute(speaker);
  if (!alive) co_return;
  co_await sleepUnlessCancelled(_waits, 250ms);
  if (!alive) co_return;
  _syncProximity();
}

// ---- The realtime socket came back ----

void CallsService::onWsReconnected() {
  // The server can be asked about a call only by its id. Its reply is handled in
  // _handleReconnected.
  if (!_activeCall || _activeCall->callId.isEmpty() || !hasActiveCall()) return;
  Json frame = _frame("reconnect");
  frame["callId"] = toJson(_activeCall->callId);
  _send(frame);
}

// Catches up on what was missed while the socket was down by turning the reported state into the
// ordinary frames: "ended" runs the remote end, "active" stands for an accept that never arrived,
// and "ringing" supplies the call id.
QCoro::Task<> CallsService::_handleReconnected(Json frame) {
  const QString callId = textOr(frame, "callId", QString());
  const QString state = textOr(frame, "state", QString());
  if (!callId.isEmpty() && _activeCall && _activeCall->callId.isEmpty())
    _setActiveCall(_activeCall->copyWith(callId));
  if (state == QStringLiteral("ended")) {
    Json end = _frame("ended");
    end["callId"] = toJson(callId);
    const Json* reason = member(frame, "reason");
    // A missing or null reason becomes "ended", which is not one of the reasons for a missed call.
    end["reason"] = reason && !reason->is_null() ? toJson(textForm(*reason)) : Json("ended");
    co_await _handleRemoteEnd(end);
  } else if (state == QStringLiteral("active") && !_offerSent &&
             (_phase == CallPhase::outgoing || _phase == CallPhase::connecting || _pendingPeerAccept)) {
    Json accept = _frame("accept");
    accept["callId"] = toJson(callId);
    co_await _handlePeerAccept(accept);
  } else if (state == QStringLiteral("ringing") && _phase == CallPhase::outgoing && !callId.isEmpty() &&
             _activeCall) {
    _setActiveCall(_activeCall->copyWith(callId));
    // The accept had been waiting for the call id just stored, so the frame made here needs no id
    // of its own.
    if (_pendingPeerAccept && !_offerSent) startQuietly(_handlePeerAccept(_frame("accept")));
  }
}

// When the peer has come back, this side offers an ICE restart on the same session. It applies
// only to an active call with exactly this id, and a failure is ignored so that the call carries
// on as it is.
QCoro::Task<> CallsService::_handlePeerReconnect(Json frame) {
  const QString callId = textOr(frame, "callId", QString());
  if (!_activeCall || _activeCall->callId != callId || !_session || _phase != CallPhase::active) co_return;
  const auto alive = _lifetime.guard();
  const std::shared_ptr<CallSession> session = _session;
  try {
    CallSessionDescription offer = co_await session->restartIce();
    if (!alive) co_return;
    _sendSdp(callId, offer);
  } catch (...) {
  }
}

}  // namespace lumex
