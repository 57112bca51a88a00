/*
 * Brings a call from the peer's acceptance or offer to a connected media session, then watches
 * that connection. On the calling side handlePeerAccept builds the session and sends an offer; a
 * peer's offer or answer enters through handleRemoteSdp and is applied, and answered if need be,
 * in _applyRemoteSdp. Both paths end in _markSdpExchangeDone, which arms the timers, and ICE
 * events then lead to _becomeActive, a restart or a deadline. Phase, session and flags live in the
 * shared state `_s`. Coroutines that resume after a wait test a lifetime guard, and often compare
 * the call's generation, before they go on.
 */
#include "features/calls/data/call_negotiation.h"

#include <exception>

#include "core/api/korvo_api.h"
#include "core/errors/state_error.h"
#include "features/calls/calls_log.h"
#include "features/calls/data/bounded_wait.h"
#include "features/calls/data/call_signalling.h"
#include "features/calls/data/call_texts.h"
#include "features/calls/data/callkit_service.h"
#include "features/calls/data/calls_shared_state.h"
#include "features/calls/webrtc/ice_servers.h"
#include "features/calls/webrtc/sdp_text.h"
#include "platform/log.h"

namespace lumex {

using namespace std::chrono_literals;

namespace {

// Puts the API request into a Task of its own, the form in which iceServersForCall hands it to
// waitAtMost to be bounded by turnLimit.
QCoro::Task<QList<Json>> turnServers(KorvoApi* api) {
  QList<Json> servers = co_await api->fetchTurnCredentials();
  co_return servers;
}

// The server's entries cleaned, as a list.
QList<Json> cleanIceServers(const QList<Json>& servers) {
  // normalizeIceServers works on one JSON array, so the list is packed into one and the result
  // unpacked again. The result can be empty even when the input was not; both callers then turn to
  // the STUN list.
  Json list = Json::array();
  for (const Json& server : servers) list.push_back(server);
  QList<Json> cleaned;
  for (const Json& server : normalizeIceServers(list)) cleaned.append(server);
  return cleaned;
}

// Used when TURN servers are missing, late or all dropped by the cleaning, so a session does not
// start with the server's empty list.
QList<Json> fallbackIceServers() {
  QList<Json> servers;
  for (const Json& server : defaultStunIceServers()) servers.append(server);
  return servers;
}

// Disposes a session that is no longer the call's, waiting at most `limit`.
QCoro::Task<> disposeWithin(CancellableWaits& waits, std::shared_ptr<CallSession> session,
                            std::chrono::milliseconds limit) {
  // The session is held by value in this coroutine's frame, so it outlives the wait even when
  // nobody else refers to it any more. Running over the limit is only logged.
  const bool disposed = co_await waitAtMostVoid(waits, session->dispose(), limit);
  if (!disposed) qCDebug(lumexCallsLog) << "a dropped call session did not stop within its limit";
}

// For log lines only. _onIceConnectionState has returned for other states before it calls this, so
// "other" is just the fallback of the switch.
const char* stateName(CallConnectionState state) {
  switch (state) {
    case CallConnectionState::failed:
      return "failed";
    case CallConnectionState::disconnected:
      return "disconnected";
    default:
      return "other";
  }
}

}  // namespace

// The connect deadline and the ICE watchdog fire once per start; the microphone check is left
// repeating and runs until resetForEnd stops it. Each timer is also the context object of its own
// connection, so the lambda holding `this` is disconnected when the timer is destroyed.
CallNegotiation::CallNegotiation(CallsSharedState& state, CallSignalling& signalling,
                                 CallSessionFactory sessionFactory)
    : _s(state), _signalling(signalling), _sessionFactory(std::move(sessionFactory)) {
  _connectTimer.setSingleShot(true);
  _iceWatchdog.setSingleShot(true);
  QObject::connect(&_connectTimer, &QTimer::timeout, &_connectTimer, [this]() { _onConnectDeadline(); });
  QObject::connect(&_iceWatchdog, &QTimer::timeout, &_iceWatchdog, [this]() { _onIceWatchdog(); });
  QObject::connect(&_microphoneCheck, &QTimer::timeout, &_microphoneCheck,
                   [this]() { _onMicrophoneCheck(); });
}

// Whether the call that a coroutine started with is still the current one and still has its
// session. Pass the generation read before the wait: a value read afterwards would match whatever
// call is current by then.
bool CallNegotiation::_mountedCall(quint64 generation) const {
  return generation == _s.generation && _s.hasActiveCall() && _s.session;
}

// Returns what this class keeps per call to its starting values, so that a held description, a
// running deadline or a used-up ICE restart does not reach the next call. The session itself is
// not touched here; disposeSession or startSessionDisposal takes care of it. _sessionSerial is
// left alone on purpose of its use: it must keep growing to tell sessions apart.
void CallNegotiation::resetForEnd() {
  _iceRestartTried = false;
  _handlingRemoteSdp = false;
  _remoteDescriptions = 0;
  _remoteDescriptionsRefused = false;
  _restartingIce = false;
  _pendingRemoteSdp.reset();
  _deferredRemoteAnswer.reset();
  _connectTimer.stop();
  _iceWatchdog.stop();
  _microphoneCheck.stop();
  _signalling.clearPendingOutboundIce();
  _pendingInboundIce.clear();
}

// ---- ICE servers and the session ----

QCoro::Task<QList<Json>> CallNegotiation::iceServersForCall() {
  // Without an API object the request is skipped and the STUN list is returned directly. With one,
  // an absent answer and an answer that is empty after cleaning both fall through to the same
  // list, so the caller gets a result in either case instead of an error.
  if (_s.api) {
    const std::optional<QList<Json>> answer =
        co_await waitAtMost(_s.waits, turnServers(_s.api), _s.timings.turnLimit);
    if (answer) {
      QList<Json> servers = cleanIceServers(*answer);
      if (!servers.isEmpty()) co_return servers;
    }
    qCInfo(lumexCallsLog) << "no TURN servers for the call in time: it goes on with public STUN only";
  }
  QList<Json> fallback = fallbackIceServers();
  co_return fallback;
}

// Builds and starts the media session, and puts it into `_s.session` only after init has succeeded
// for a call that is still current. Throws when there is no factory, when the factory returns
// null, or when init throws; the callers turn that into the end of the call.
QCoro::Task<> CallNegotiation::createSession(QList<Json> iceServers, bool video) {
  const auto alive = _s.lifetime.guard();
  const quint64 generation = _s.generation;
  // A session left from before is disposed first, so two do not run for one call. That wait can
  // last up to disposeLimit, long enough for the call to end, hence the check of the generation
  // after it.
  if (_s.session) {
    co_await disposeSession();
    if (!alive || generation != _s.generation) co_return;
  }
  _s.session.reset();
  QList<Json> servers = cleanIceServers(iceServers);
  if (servers.isEmpty()) servers = fallbackIceServers();
  if (!_sessionFactory) throw StateError(CallTexts::setupFailed);

  // Events of an older session (one being disposed) are not this call's.
  const quint64 serial = ++_sessionSerial;
  // Each callback carries the serial of the session it was made for. If session 1 is replaced by
  // session 2, a late candidate from 1 compares 1 with 2 and is ignored. `owner` has to be tested
  // first: the short circuit keeps `_sessionSerial` from being read once this object is gone.
  const Lifetime::Guard owner = _s.lifetime.guard();
  CallSessionCallbacks callbacks;
  callbacks.onIceCandidate = [this, owner, serial](Json candidate) {
    if (owner && serial == _sessionSerial) _signalling.onOwnCandidate(std::move(candidate));
  };
  callbacks.onRemoteStream = [this, owner, serial]() {
    if (owner && serial == _sessionSerial) emit _s.streamsChanged();
  };
  callbacks.onConnectionState = [this, owner, serial](CallConnectionState state) {
    if (owner && serial == _sessionSerial) _onConnectionState(state);
  };
  callbacks.onIceConnectionState = [this, owner, serial](CallConnectionState state) {
    if (owner && serial == _sessionSerial) _onIceConnectionState(state);
  };
  callbacks.onMicrophoneLost = [this, owner, serial](QString text) {
    if (owner && serial == _sessionSerial) _onMicrophoneLost(std::move(text));
  };
  // The callbacks are passed in before init, so a candidate gathered while init is still running
  // already reaches the signalling, although `_s.session` is still empty.
  std::shared_ptr<CallSession> session = _sessionFactory(std::move(callbacks), video);
  if (!session) {
    qCWarning(lumexCallsLog) << "the call never connected: no media session could be made";
    throw StateError(CallTexts::setupFailed);
  }
  // The exception is kept until the half-started session has been handed to a bounded background
  // disposal, and only then passed on, so the caller need not wait for the disposal.
  std::exception_ptr failure;
  try {
    co_await session->init(servers, video);
  } catch (...) {
    // The media pipeline is a foreign library: whatever it throws fails the set-up.
    failure = std::current_exception();
  }
  if (failure) {
    logCaught(lumexCallsLog(), "start the call's media (microphone, camera, ICE)", failure);
    fireAndForget(lumexCallsLog(), "dispose a failed call session",
                  disposeWithin(_s.waits, session, _s.timings.disposeLimit));
    std::rethrow_exception(failure);
  }
  // Until this assignment the rest of the class sees no session: the peer's candidates collect in
  // _pendingInboundIce and its descriptions are parked. Assigning without the generation check
  // would give the session of an ended call to its successor.
  if (alive && generation == _s.generation && _s.hasActiveCall()) {
    _s.session = session;
    // A video call without a camera goes on with its camera off.
    if (video && !session->hasLocalVideo()) {
      qCInfo(lumexCallsLog) << "a video call found no camera: it goes on with its camera off";
      // The session and the shared state each keep their own video flag and both must change, or
      // the call screen would show a camera that sends nothing. noCameraSaid keeps the notice from
      // being repeated if the session is built again.
      session->setVideoEnabled(false);
      _s.setVideoEnabled(false);
      if (!_s.flags.noCameraSaid) {
        _s.flags.noCameraSaid = true;
        emit _s.notice(CallTexts::noCamera);
      }
    }
    emit _s.streamsChanged();
  } else {
    fireAndForget(lumexCallsLog(), "dispose a superseded call session",
                  disposeWithin(_s.waits, session, _s.timings.disposeLimit));
  }
}

// Gives up one particular session. `_s.session` is cleared only if it still points to that one, so
// a newer session stays in place. Pass a pointer the caller owns, as _peerAcceptSteps does: a
// reference to `_s.session` itself would be emptied by the reset before the disposal could use it.
void CallNegotiation::_dropSession(const std::shared_ptr<CallSession>& session) {
  if (!session) return;
  if (_s.session == session) _s.session.reset();
  fireAndForget(lumexCallsLog(), "dispose a dropped call session",
                disposeWithin(_s.waits, session, _s.timings.disposeLimit));
}

// The session is taken out of the shared state before the wait, not after it. Code that runs
// meanwhile therefore finds no session, and a second call returns at once instead of disposing the
// same one twice.
QCoro::Task<> CallNegotiation::disposeSession() {
  std::shared_ptr<CallSession> session = std::move(_s.session);
  _s.session.reset();
  if (!session) co_return;
  const bool disposed = co_await waitAtMostVoid(_s.waits, session->dispose(), _s.timings.disposeLimit);
  if (!disposed) qCDebug(lumexCallsLog) << "the call session did not stop within its limit";
}

// For callers that cannot wait. A QCoro task runs straight away up to its first suspension, so
// `_s.session` is already empty when this returns, while the disposal itself goes on in the
// background.
void CallNegotiation::startSessionDisposal() {
  fireAndForget(lumexCallsLog(), "dispose the call session", disposeSession());
}

// ---- Candidates ----

void CallNegotiation::onRemoteCandidate(const Json& frame) {
  // A frame whose candidate is missing or not a JSON object is ignored without ending the call.
  const Json* candidate = member(frame, "candidate");
  if (!candidate || !candidate->is_object()) return;
  // Candidates may arrive before the session exists. They are held in order of arrival up to
  // maxPendingInboundIce, which bounds the memory a peer can take up; later ones are dropped.
  if (!_s.session) {
    if (_pendingInboundIce.size() < maxPendingInboundIce) _pendingInboundIce.append(*candidate);
    return;
  }
  fireAndForget(lumexCallsLog(), "add the peer's ICE candidate", _s.session->addIceCandidate(*candidate));
}

// Feeds the held candidates to the session. It is called at several points of the exchange, before
// and after descriptions are applied, and costs nothing when the list is empty.
QCoro::Task<> CallNegotiation::applyPendingInboundIce() {
  const std::shared_ptr<CallSession> session = _s.session;
  if (!session) co_return;
  const auto alive = _s.lifetime.guard();
  // The list is emptied in one step before the first wait, so an overlapping call finds nothing
  // left and no candidate is added twice. The local copy also cannot change under the loop.
  const QList<Json> pending = std::exchange(_pendingInboundIce, {});
  for (const Json& candidate : pending) {
    try {
      co_await session->addIceCandidate(candidate);
    } catch (...) {
      // A candidate the media pipeline refuses is one path less, not the call's end.
      logCaught(lumexCallsLog(), "add a held ICE candidate of the peer", std::current_exception());
    }
    if (!alive) co_return;
  }
}

// ---- Accept and offer ----

void CallNegotiation::enterConnecting() {
  // The old phase is read before it is overwritten because it picks the deadline: entering from
  // another phase gets connectDeadline, entering while already connecting gets
  // reconnectingDeadline.
  const CallPhase previous = _s.phase;
  _s.setPhase(CallPhase::connecting);
  _s.syncProximity();
  if (_s.activeCall && !_s.activeCall->callId.isEmpty() && _s.hooks.onNativeCallConnected)
    fireAndForget(lumexCallsLog(), "report the call connecting",
                  _s.hooks.onNativeCallConnected(_s.activeCall->callId));
  _armConnectDeadline(previous == CallPhase::connecting ? _s.timings.reconnectingDeadline
                                                        : _s.timings.connectDeadline);
}

// Answers the peer's acceptance with this side's offer. Without a call id nothing can be addressed
// to the peer, so the acceptance is then only noted in pendingPeerAccept, under a deadline.
QCoro::Task<> CallNegotiation::handlePeerAccept(Json frame) {
  // A repeated accept frame must not lead to a second offer. handlingPeerAccept covers the time
  // while the first one is being made, offerSent the time after it was sent.
  if (_s.flags.offerSent || _s.flags.handlingPeerAccept || !_s.activeCall) co_return;
  const QString frameId = textOr(frame, "callId", QString());
  if (_s.activeCall->callId.isEmpty() && !frameId.isEmpty())
    _s.setActiveCall(_s.activeCall->copyWith(frameId));
  if (_s.activeCall->callId.isEmpty()) {
    // The answer came before "ringing" brought the call id.
    _s.flags.pendingPeerAccept = true;
    // The phase is still outgoing here. _onConnectDeadline acts in that phase only because
    // pendingPeerAccept is set, so the flag and this timer belong together.
    _armConnectDeadline(_s.timings.exchangeDeadline);
    co_return;
  }
  const auto alive = _s.lifetime.guard();
  _s.flags.pendingPeerAccept = false;
  _s.flags.handlingPeerAccept = true;
  const quint64 generation = _s.generation;
  enterConnecting();
  if (_s.devices.ringtoneStopPlayersOnly)
    fireAndForget(lumexCallsLog(), "silence the ringback", _s.devices.ringtoneStopPlayersOnly());
  // The steps throw for failures such as missing signalling or no media session. The text is kept
  // here and used only if the same call is still current, so that a late failure does not end the
  // call that followed it.
  std::optional<QString> failure;
  try {
    co_await _peerAcceptSteps(generation);
  } catch (const std::exception& error) {
    logCaught(lumexCallsLog(), "make the offer after the peer answered", std::current_exception());
    failure = sdpErrorText(error);
  } catch (...) {
    // The media pipeline is a foreign library.
    logCaught(lumexCallsLog(), "make the offer after the peer answered", std::current_exception());
    failure = CallTexts::setupFailed;
  }
  if (!alive) co_return;
  if (failure && generation == _s.generation) {
    qCWarning(lumexCallsLog) << "the call never connected: this side's offer failed";
    _s.setStatus(*failure);
    _sdpFailureEnd();
  }
  _s.flags.handlingPeerAccept = false;
}

// Makes the session if there is none, sends the offer, then works off what the peer sent too
// early. The call can end during each wait, which is why the checks are repeated after them; a
// return without an exception means there is nothing left to do, not that the offer was sent.
QCoro::Task<> CallNegotiation::_peerAcceptSteps(quint64 generation) {
  const auto alive = _s.lifetime.guard();
  const bool video = _s.isVideoCall();
  if (!_s.session) {
    const bool ready = co_await _signalling.ensureSignaling();
    if (!alive) co_return;
    if (!ready) throw StateError(CallTexts::noSignalling);
    if (generation != _s.generation || !_s.hasActiveCall()) co_return;
    const QList<Json> servers = co_await iceServersForCall();
    if (!alive || generation != _s.generation || !_s.hasActiveCall()) co_return;
    co_await createSession(servers, video);
    if (!alive || generation != _s.generation || !_s.hasActiveCall()) co_return;
    co_await applyPendingInboundIce();
    if (!alive) co_return;
  }
  if (generation != _s.generation || !_s.hasActiveCall()) co_return;
  // A video call starts on the loudspeaker, a voice call does not. This is a first choice:
  // _applyDefaultAudioRoute decides again, with a headset taken into account, once the call is
  // connected.
  _s.setSpeakerOn(video);
  if (!_s.activeCall || _s.activeCall->callId.isEmpty()) {
    _s.flags.pendingPeerAccept = true;
    _armConnectDeadline(_s.timings.exchangeDeadline);
    co_return;
  }
  const std::shared_ptr<CallSession> session = _s.session;
  if (!session) co_return;
  // An offer the session already holds is sent as it is; a new one is created only when there is
  // none.
  std::optional<CallSessionDescription> offer;
  const bool hasOffer = co_await session->hasLocalOffer();
  if (!alive) co_return;
  if (hasOffer) {
    offer = co_await session->currentLocalOffer();
    if (!alive) co_return;
  }
  if (!offer) {
    CallSessionDescription created = co_await session->createOffer();
    if (!alive) co_return;
    offer = created;
  }
  // The call ended or changed while the offer was being made. The offer is not sent, and the
  // session made for the old call is given up.
  if (generation != _s.generation || !_s.hasActiveCall() || !_s.activeCall) {
    _dropSession(session);
    co_return;
  }
  // Set before anything is sent, so that a further accept frame is turned away by the first check
  // in handlePeerAccept.
  _s.flags.offerSent = true;
  emit _s.streamsChanged();
  // The offer goes out ahead of this side's held candidates, since those belong to the description
  // it carries.
  _signalling.sendSdp(_s.activeCall->callId, *offer);
  _signalling.sendPendingOutboundIce();
  co_await applyPendingInboundIce();
  if (!alive) co_return;
  // Early input is taken up in turn: a description parked for want of a session, then an answer
  // that had come before there was a local offer. Both can be applied now that session and offer
  // exist. Candidates are tried once more afterwards, for those held in the meantime.
  co_await handleParkedRemoteSdp();
  if (!alive) co_return;
  co_await _handleDeferredRemoteAnswer();
  if (!alive) co_return;
  co_await applyPendingInboundIce();
  if (!alive) co_return;
  // Covers a remote description that was set along the way. If applying it has already marked the
  // exchange as done, the second call changes nothing.
  if (_s.session == session && session->remoteDescriptionSet()) _markSdpExchangeDone();
}

// Ends the call because descriptions could not be exchanged. The hangup is sent first, while the
// call id is still at hand; a call without an id skips the frame but is cleaned up all the same.
// Set the status text before calling this, as the callers do.
void CallNegotiation::_sdpFailureEnd() {
  if (_s.activeCall && !_s.activeCall->callId.isEmpty()) {
    Json hangup = CallSignalling::frame("hangup");
    hangup["callId"] = toJson(_s.activeCall->callId);
    hangup["reason"] = "sdp_error";
    _signalling.send(hangup);
  }
  if (_ends.cleanup)
    fireAndForget(lumexCallsLog(), "end the call after a failed exchange",
                  _ends.cleanup(QStringLiteral("sdp_error")));
}

// ---- Remote descriptions ----

QCoro::Task<> CallNegotiation::handleRemoteSdp(Json frame) {
  // Frames from the peer are admitted and counted here once. Parked and deferred ones come back
  // through _takeRemoteSdp directly, so they are not counted a second time.
  if (!_admitRemoteSdp(frame)) co_return;
  co_await _takeRemoteSdp(std::move(frame));
}

bool CallNegotiation::_admitRemoteSdp(const Json& frame) {
  // Without a call in progress there is nothing to apply it to, and a frame
  // parked now would wait for the next call.
  if (!_s.hasActiveCall()) return false;
  // The call is ending for a description already refused: the rest waits
  // for nothing.
  if (_remoteDescriptionsRefused) return false;
  // An oversized description is refused at once, whatever the count. Otherwise the count goes up
  // before it is compared, so the limit itself still passes: with a limit of 3, descriptions 1 to
  // 3 are admitted and the fourth ends the call.
  const bool tooLong = peerSdpTooLong(member(frame, "sdp"));
  if (!tooLong && ++_remoteDescriptions <= maxRemoteDescriptionsPerCall) return true;
  // Set before the call is ended, so that frames arriving during the cleanup are turned away above
  // without a second warning or hangup. resetForEnd clears it for the next call.
  _remoteDescriptionsRefused = true;
  qCWarning(lumexCallsLog) << (_s.phase == CallPhase::active ? "the call ends:" : "the call never connected:")
                           << (tooLong ? "the peer sent an oversized description"
                                       : "the peer sent more descriptions than a call takes");
  _s.setStatus(CallTexts::setupFailed);
  _sdpFailureEnd();
  return false;
}

QCoro::Task<> CallNegotiation::_takeRemoteSdp(Json frame) {
  // There is a single parking slot, so a newer description replaces one already parked. A frame
  // that comes without a session in another phase, such as outgoing, passes this test and is
  // parked by _applyRemoteSdp instead.
  if ((!_s.session && (_s.phase == CallPhase::incoming || _s.phase == CallPhase::connecting)) ||
      _handlingRemoteSdp) {
    _pendingRemoteSdp = std::move(frame);
    co_return;
  }
  const auto alive = _s.lifetime.guard();
  _handlingRemoteSdp = true;
  std::exception_ptr failure;
  // True when _applyRemoteSdp has put the frame back into the slot for lack of a session. Trying
  // it again right away would only park it again, so it is left for handleParkedRemoteSdp.
  bool waitsForSession = false;
  try {
    waitsForSession = co_await _applyRemoteSdp(std::move(frame));
  } catch (...) {
    // Handed on to the caller below, once the parked description has its turn.
    failure = std::current_exception();
  }
  if (!alive) co_return;
  // One parked meanwhile has its turn; one that waits for the session stays.
  if (_pendingRemoteSdp && !waitsForSession) {
    // _handlingRemoteSdp is deliberately still true here: _applyParkedInTurn takes it over and
    // clears it at its end. Clearing it in between would let a new frame be applied alongside the
    // parked one.
    fireAndForget(lumexCallsLog(), "apply the peer's next description", _applyParkedInTurn());
  } else {
    _handlingRemoteSdp = false;
  }
  if (failure) std::rethrow_exception(failure);
}

// The descriptions parked while one was applied, in a loop (not a call per
// description, so a peer that keeps sending never deepens the stack); the
// handling flag stays set until none is left.
QCoro::Task<> CallNegotiation::_applyParkedInTurn() {
  const auto alive = _s.lifetime.guard();
  while (_pendingRemoteSdp) {
    // The slot is emptied before the description is applied, so it is free when _applyRemoteSdp
    // needs to park again.
    Json next = *std::exchange(_pendingRemoteSdp, std::nullopt);
    bool waitsForSession = false;
    try {
      waitsForSession = co_await _applyRemoteSdp(std::move(next));
    } catch (...) {
      // Each description stands alone: the next one still has its turn.
      logCaught(lumexCallsLog(), "apply the peer's next description", std::current_exception());
    }
    if (!alive) co_return;
    // The frame is back in the slot, so without this break the loop would take it out and park it
    // for ever.
    if (waitsForSession) break;
  }
  _handlingRemoteSdp = false;
}

// For use once a session exists. The frame leaves the slot before _takeRemoteSdp sees it, and may
// be parked again there if another description is just being applied.
QCoro::Task<> CallNegotiation::handleParkedRemoteSdp() {
  if (!_pendingRemoteSdp) co_return;
  Json frame = *std::exchange(_pendingRemoteSdp, std::nullopt);
  co_await _takeRemoteSdp(std::move(frame));
}

// Takes up an answer that _applyRemoteSdp set aside because there was no local offer yet.
// _peerAcceptSteps calls this after making one.
QCoro::Task<> CallNegotiation::_handleDeferredRemoteAnswer() {
  if (!_deferredRemoteAnswer) co_return;
  Json frame = *std::exchange(_deferredRemoteAnswer, std::nullopt);
  co_await _takeRemoteSdp(std::move(frame));
}

// Applies one description and, for an offer, sends the answer. Returns true only when the frame
// was parked for want of a session; success, a dropped frame, a stale call and a refusal all
// return false. A refusal by the media pipeline is dealt with in here: it ends the call and does
// not reach the caller as an exception.
QCoro::Task<bool> CallNegotiation::_applyRemoteSdp(Json frame) {
  const QString callId = textOr(frame, "callId", QString());
  // Trimmed and lowered so that " Offer" and "offer" take the same branch below.
  const QString type = textOr(frame, "sdpType", QString()).trimmed().toLower();
  const QString sdp = receivedSdpText(member(frame, "sdp"));
  if (callId.isEmpty() || type.isEmpty() || sdp.isEmpty() || !_s.activeCall) {
    if (_s.activeCall)
      qCWarning(lumexCallsLog) << "dropped a description of the peer without its id, type or text";
    co_return false;
  }
  // A call placed here may not know its id yet; the first description that carries one supplies
  // it.
  if (_s.activeCall->callId.isEmpty()) _s.setActiveCall(_s.activeCall->copyWith(callId));
  if (!_s.session) {
    _pendingRemoteSdp = std::move(frame);
    co_return true;
  }
  const auto alive = _s.lifetime.guard();
  const std::shared_ptr<CallSession> session = _s.session;
  const quint64 generation = _s.generation;
  std::optional<QString> failure;
  try {
    // An answer only makes sense against an offer of this side. If it comes too early it is set
    // aside, to be taken up after the offer, and not passed to the session, which could not use
    // it.
    if (type == QStringLiteral("answer")) {
      const bool hasOffer = co_await session->hasLocalOffer();
      if (!alive) co_return false;
      if (!hasOffer) {
        _deferredRemoteAnswer = std::move(frame);
        co_return false;
      }
    } else if (type == QStringLiteral("offer")) {
      const bool hasAnswer = co_await session->hasLocalAnswer();
      if (!alive) co_return false;
      // A repeated offer while the first exchange is still under way.
      if (hasAnswer && _s.phase == CallPhase::connecting && !_s.flags.sdpExchangeDone) co_return false;
    }
    co_await session->setRemoteSdp(type, sdp);
    // The session is compared as well as the generation, because it can be replaced within the
    // same call; an answer made by the old one would not fit the new one.
    if (!alive || generation != _s.generation || _s.session != session) co_return false;
    if (type == QStringLiteral("offer")) {
      std::optional<CallSessionDescription> answer;
      // Two attempts at most. If the first throws, `answer` stays empty, the loop waits 120 ms and
      // tries again; if the second throws too, the exception goes on to the outer handler. The
      // loop is therefore left normally only with an answer set, which the dereference below
      // relies on.
      for (int attempt = 0; attempt < 2 && !answer; ++attempt) {
        if (attempt > 0) {
          co_await sleepUnlessCancelled(_s.waits, 120ms);
          if (!alive || generation != _s.generation) co_return false;
        }
        try {
          CallSessionDescription created = co_await session->createAnswer();
          if (!alive) co_return false;
          answer = created;
        } catch (...) {
          // The media pipeline is a foreign library: one more try, then the failure ends the call.
          logCaught(lumexCallsLog(), "answer the peer's offer", std::current_exception());
          if (attempt > 0) throw;
        }
        if (!alive) co_return false;
      }
      if (generation != _s.generation || !_s.activeCall) co_return false;
      _signalling.sendSdp(_s.activeCall->callId, *answer);
      _signalling.sendPendingOutboundIce();
    }
    // Candidates held so far are added after setRemoteSdp, as WebRTC accepts remote candidates
    // only once it has a remote description.
    co_await applyPendingInboundIce();
    if (!alive) co_return false;
    _pendingRemoteSdp.reset();
    if (_s.devices.ringtoneStopPlayersOnly) {
      co_await _s.devices.ringtoneStopPlayersOnly();
      if (!alive) co_return false;
    }
    emit _s.streamsChanged();
    // setRemoteSdp returning without an exception is not taken as proof. The exchange counts as
    // done only if the session itself reports a remote description.
    if (!session->remoteDescriptionSet()) throw StateError(CallTexts::setupFailed);
    _markSdpExchangeDone();
  } catch (const std::exception& error) {
    logCaught(lumexCallsLog(), "apply the peer's description", std::current_exception());
    failure = sdpErrorText(error);
  } catch (...) {
    // The media pipeline is a foreign library.
    logCaught(lumexCallsLog(), "apply the peer's description", std::current_exception());
    failure = CallTexts::setupFailed;
  }
  // A failure that belongs to an ended or replaced call stops here: it is logged above but sets no
  // status and sends no hangup.
  if (!failure || !alive || generation != _s.generation || !_s.hasActiveCall()) co_return false;
  qCWarning(lumexCallsLog) << (_s.phase == CallPhase::active ? "the call ends:" : "the call never connected:")
                           << "the peer's" << type << "description was refused";
  _s.setStatus(*failure);
  _sdpFailureEnd();
  co_return false;
}

// ---- Connection watch ----

void CallNegotiation::_markSdpExchangeDone() {
  // Acts on the first completed exchange only. The answer to an ICE restart comes through here
  // too, and without this check it would put the timers back on a running call and grant the
  // automatic restart again.
  if (_s.flags.sdpExchangeDone) return;
  _s.flags.sdpExchangeDone = true;
  _iceRestartTried = false;
  // Two timers start together: the watchdog may try an ICE restart while the call is still
  // connecting, and the deadline ends the call if no path is found.
  _armConnectDeadline(_s.timings.exchangeDeadline);
  _iceWatchdog.start(_s.timings.iceWatchdog);
}

// There is one deadline at a time: starting a running QTimer restarts it, so the latest reason to
// wait replaces the earlier one, whether it is shorter or longer.
void CallNegotiation::_armConnectDeadline(std::chrono::milliseconds after) { _connectTimer.start(after); }

void CallNegotiation::_onConnectDeadline() {
  if (!_s.hasActiveCall()) return;
  // An outgoing call that is merely ringing is not ended by this timer; it is watched only after
  // the peer has accepted and the call id is still awaited.
  const bool watched = _s.phase == CallPhase::connecting || _s.phase == CallPhase::active ||
                       (_s.flags.pendingPeerAccept && _s.phase == CallPhase::outgoing);
  if (!watched) return;
  if (_s.phase == CallPhase::active) {
    qCWarning(lumexCallsLog) << "the call's connection was lost and did not come back in time";
  } else {
    qCWarning(lumexCallsLog) << "the call never connected: timed out"
                             << (_s.flags.sdpExchangeDone ? "finding a network path (ICE)"
                                                          : "exchanging descriptions with the peer");
  }
  // The bad-network note gives way: the end text says what happened.
  if (!_s.statusMessage || _s.statusMessage->contains(QStringLiteral("Плохая сеть")))
    _s.setStatus(CallTexts::connectFailed);
  // The peer learns why, and says so too, rather than that this side hung up.
  const bool neverConnected = _s.phase != CallPhase::active;
  if (_ends.hangUpByService)
    fireAndForget(
        lumexCallsLog(), "end a call that did not connect",
        _ends.hangUpByService(neverConnected ? std::optional<QString>(CallTexts::connectFailedReason)
                                             : std::nullopt));
}

// The microphone went away during the call (its device was unplugged, the
// sound server stopped): the peer would hear nothing more, so the service
// ends the call itself and its text stays shown.
void CallNegotiation::_onMicrophoneLost(QString text) {
  // A microphone that goes away because the call is already ending is no news: the status then
  // keeps the text of the real reason. An event from a session still in its init is ignored as
  // well, since `_s.session` is empty until then.
  if (!_s.hasActiveCall() || !_s.session || _s.cleaningUp || _s.userHungUp) return;
  qCWarning(lumexCallsLog) << "the call's microphone was lost: the call ends";
  _s.setStatus(text);
  if (_ends.hangUpByService)
    fireAndForget(lumexCallsLog(), "end a call without its microphone", _ends.hangUpByService(std::nullopt));
}

// A microphone that delivers nothing (a stalled device, driver or sound
// server) raises no error: the peer hears nothing, and only the person here
// can fix it. Said once each time it stops.
void CallNegotiation::_onMicrophoneCheck() {
  // Compares the session's buffer count with that of the last tick. Readings of 40, 90, 90, 90,
  // 130 give nothing, nothing, the notice, silence as it was already said, and a reset that allows
  // a new notice. A count of 0 is a stall even on the first tick, where the stored value is -1. A
  // session that reports no count is not judged.
  if (_s.phase != CallPhase::active || !_s.session) return;
  const std::optional<qint64> buffers = _s.session->microphoneBuffers();
  if (!buffers) return;
  const bool stalled = *buffers == _microphoneBuffers || *buffers == 0;
  _microphoneBuffers = *buffers;
  if (!stalled) {
    _microphoneSilentSaid = false;
    return;
  }
  if (_microphoneSilentSaid) return;
  _microphoneSilentSaid = true;
  qCWarning(lumexCallsLog) << "the call's microphone delivers no sound";
  emit _s.notice(CallTexts::microphoneSilent);
}

// Helps a call that has both descriptions but has not connected. It shares _iceRestartTried with
// _onIceConnectionState, so whichever comes first uses up the one automatic restart.
void CallNegotiation::_onIceWatchdog() {
  if (!_s.hasActiveCall() || _s.phase != CallPhase::connecting || !_s.flags.sdpExchangeDone || !_s.session ||
      _iceRestartTried)
    return;
  qCInfo(lumexCallsLog) << "no network path to the peer yet: restarting ICE";
  _iceRestartTried = true;
  fireAndForget(lumexCallsLog(), "restart ICE", _restartIce());
}

// Makes a new offer with fresh ICE details and sends it to the peer. _restartingIce keeps a second
// restart, from here or from handlePeerReconnect, from starting while the session is still making
// the offer.
QCoro::Task<> CallNegotiation::_restartIce() {
  if (!_s.activeCall || _s.activeCall->callId.isEmpty() || !_s.session || _s.cleaningUp || _s.userHungUp ||
      _restartingIce)
    co_return;
  const auto alive = _s.lifetime.guard();
  const quint64 generation = _s.generation;
  const std::shared_ptr<CallSession> session = _s.session;
  // Copied because `_s.activeCall` may be cleared or replaced during the wait.
  const QString callId = _s.activeCall->callId;
  std::optional<CallSessionDescription> offer;
  _restartingIce = true;
  try {
    CallSessionDescription created = co_await session->restartIce();
    if (!alive) co_return;
    offer = created;
  } catch (...) {
    // The media pipeline is a foreign library; the connect deadline ends the call.
    logCaught(lumexCallsLog(), "restart ICE", std::current_exception());
  }
  if (!alive) co_return;
  _restartingIce = false;
  // No offer came out of the restart, so waiting for the network is pointless: if the call still
  // stands, its deadline is replaced by restartFailedDeadline. An offer that cannot be sent is
  // treated alike below.
  if (!offer) {
    if (_mountedCall(generation)) _armConnectDeadline(_s.timings.restartFailedDeadline);
    co_return;
  }
  if (!_mountedCall(generation)) co_return;
  const bool sent =
      bestEffort(lumexCallsLog(), "send the ICE restart offer", [&] { _signalling.sendSdp(callId, *offer); });
  if (!sent) {
    _armConnectDeadline(_s.timings.restartFailedDeadline);
    co_return;
  }
  _signalling.sendPendingOutboundIce();
}

// Waits iceRestartGrace before it restarts. The call may have ended, been replaced or be ending by
// then, so all conditions are tested again after the wait.
QCoro::Task<> CallNegotiation::_restartIceAfterGrace() {
  const auto alive = _s.lifetime.guard();
  const quint64 generation = _s.generation;
  co_await sleepUnlessCancelled(_s.waits, _s.timings.iceRestartGrace);
  if (!alive || !_mountedCall(generation) || _s.cleaningUp || _s.userHungUp) co_return;
  if (_s.phase != CallPhase::active && _s.phase != CallPhase::connecting) co_return;
  // The note is set only on a running call and only if no other text is shown. _onConnectDeadline
  // later replaces it with the final reason if the connection stays lost.
  if (_s.phase == CallPhase::active && !_s.statusMessage) _s.setStatus(CallTexts::badNetwork);
  co_await _restartIce();
}

// A first loss starts a restart after a grace. A second one, or a first one after the watchdog has
// already restarted, only arms a deadline, shorter or longer by phase. If ICE then reports
// connected, _becomeActive stops that deadline and the call goes on.
void CallNegotiation::_onIceConnectionState(CallConnectionState state) {
  if (state == CallConnectionState::connected || state == CallConnectionState::completed) {
    _becomeActive();
    return;
  }
  if (_s.cleaningUp || _s.userHungUp || !_s.session || !_s.flags.sdpExchangeDone || !_s.hasActiveCall())
    return;
  if (_s.phase != CallPhase::connecting && _s.phase != CallPhase::active) return;
  if (state != CallConnectionState::failed && state != CallConnectionState::disconnected) return;
  if (_iceRestartTried) {
    qCWarning(lumexCallsLog) << "ICE" << stateName(state)
                             << "again after its restart: the call ends unless it recovers";
    _armConnectDeadline(_s.phase == CallPhase::connecting ? _s.timings.iceLostConnecting
                                                          : _s.timings.iceLostActive);
    return;
  }
  qCInfo(lumexCallsLog) << "ICE" << stateName(state) << ": restarting it";
  // Set now and not after the grace, so that "failed" following "disconnected" within the grace
  // does not queue a second restart.
  _iceRestartTried = true;
  fireAndForget(lumexCallsLog(), "restart ICE after a grace", _restartIceAfterGrace());
}

// The connection and ICE states both report success, in either order. The later report finds the
// phase already active, so the "connected" frame is sent once.
void CallNegotiation::_onConnectionState(CallConnectionState state) {
  if (state == CallConnectionState::connected) _becomeActive();
}

// Called on the first connection and again on later connected or completed events. The "connected"
// frame and the start of the microphone check belong to the first; the other steps are repeated,
// so what is added here must bear running more than once.
void CallNegotiation::_becomeActive() {
  if (_s.phase != CallPhase::connecting && _s.phase != CallPhase::active) return;
  // The server logs the call as connected, and its duration from now.
  if (_s.phase == CallPhase::connecting && _s.activeCall && !_s.activeCall->callId.isEmpty()) {
    Json connected = CallSignalling::frame("connected");
    connected["callId"] = toJson(_s.activeCall->callId);
    _signalling.send(connected);
  }
  // Read before setPhase overwrites the phase it depends on.
  const bool connectedNow = _s.phase == CallPhase::connecting;
  _connectTimer.stop();
  _iceWatchdog.stop();
  _s.setPhase(CallPhase::active);
  if (connectedNow && !_microphoneCheck.isActive()) {
    // -1 matches no real count, so the first tick has nothing to be equal to and only a count of 0
    // can be called a stall.
    _microphoneBuffers = -1;
    _microphoneSilentSaid = false;
    _microphoneCheck.start(_s.timings.microphoneCheck);
  }
  if (_s.devices.ringtoneStopPlayersOnly)
    fireAndForget(lumexCallsLog(), "silence the ringtone", _s.devices.ringtoneStopPlayersOnly());
  if (_s.activeCall && !_s.activeCall->callId.isEmpty() && _s.hooks.onNativeCallConnected)
    fireAndForget(lumexCallsLog(), "report the call connected",
                  _s.hooks.onNativeCallConnected(_s.activeCall->callId));
  fireAndForget(lumexCallsLog(), "choose the call's audio route", _applyDefaultAudioRoute());
  if (_s.session)
    fireAndForget(lumexCallsLog(), "apply the call's video quality", _s.session->applyVideoQualityIfNeeded());
  if (_s.recorder && _s.activeCall)
    fireAndForget(lumexCallsLog(), "tell the recorder the call is active",
                  _s.recorder->onCallBecameActive(*_s.activeCall));
}

// Picks loudspeaker or not, reports the call to the system once, then applies the route to the
// device and the session. An unbound headset hook counts as no headset.
QCoro::Task<> CallNegotiation::_applyDefaultAudioRoute() {
  const auto alive = _s.lifetime.guard();
  bool headset = false;
  if (_s.devices.headsetConnected) {
    headset = co_await _s.devices.headsetConnected();
    if (!alive) co_return;
  }
  _s.setSpeakerOn(_s.isVideoCall() && !headset);
  if (_s.activeCall && !_s.activeCall->callId.isEmpty() && !_s.flags.systemCallReported) {
    // Set before the waits below, so that a second run started meanwhile does not report the call
    // again. The call's data is copied for the same reason: it may change or vanish during the
    // wait.
    _s.flags.systemCallReported = true;
    const ActiveCallInfo call = *_s.activeCall;
    const bool visible = co_await CallkitService::isIncomingUiVisible(call.callId);
    if (!alive) co_return;
    // An outgoing call is always reported. An incoming one is reported only if its native call
    // display is not visible.
    if (call.isOutgoing || !visible) {
      co_await CallkitService::reportSystemCall(call.callId, call.video);
      if (!alive) co_return;
    }
  }
  // Read from the state after the waits, not taken from the choice made above, so a switch made by
  // the user in the meantime is kept.
  const bool speaker = _s.speakerOn;
  if (_s.devices.applySpeakerRoute) {
    co_await _s.devices.applySpeakerRoute(speaker);
    if (!alive) co_return;
  }
  if (const std::shared_ptr<CallSession> session = _s.session) {
    co_await session->applySpeakerRoute(speaker);
    if (!alive) co_return;
  }
  // Proximity is brought in line last, 250 ms after the route was set, with whatever state the
  // call has by then.
  co_await sleepUnlessCancelled(_s.waits, 250ms);
  if (!alive) co_return;
  _s.syncProximity();
}

// The peer has come back after losing its connection, so it gets an offer with a new ICE start. A
// frame for another call, or before the call is active, is ignored. _iceRestartTried is not
// touched, so the automatic restart stays available.
QCoro::Task<> CallNegotiation::handlePeerReconnect(Json frame) {
  const QString callId = textOr(frame, "callId", QString());
  if (!_s.activeCall || _s.activeCall->callId != callId || !_s.session || _s.phase != CallPhase::active)
    co_return;
  // A restart under way already gives the peer a fresh path: frames that
  // come meanwhile do not rebuild the connection once each.
  if (_restartingIce) co_return;
  const auto alive = _s.lifetime.guard();
  const std::shared_ptr<CallSession> session = _s.session;
  _restartingIce = true;
  try {
    CallSessionDescription offer = co_await session->restartIce();
    if (!alive) co_return;
    // Cleared as soon as the offer exists, so the flag covers the making of the offer but not its
    // sending. The line after the handler clears it when restartIce throws.
    _restartingIce = false;
    _signalling.sendSdp(callId, offer);
  } catch (...) {
    // The media pipeline is a foreign library; the connection watch ends a call that stays lost.
    logCaught(lumexCallsLog(), "restart ICE for the reconnected peer", std::current_exception());
  }
  if (alive) _restartingIce = false;
}

}  // namespace lumex
