#include "features/calls/data/call_setup.h"

#include "core/errors/state_error.h"
#include "features/calls/calls_log.h"
#include "features/calls/data/bounded_wait.h"
#include "features/calls/data/call_negotiation.h"
#include "features/calls/data/call_signalling.h"
#include "features/calls/data/call_teardown.h"
#include "features/calls/data/call_texts.h"
#include "features/calls/data/calls_shared_state.h"
#include "platform/log.h"

namespace lumex {

using namespace std::chrono_literals;

namespace {

// A received push or native call in the form of an "invite" frame.
Json inviteFrom(const Json& data) {
  Json frame = Json::object();
  frame["event"] = "invite";
  frame["callId"] = toJson(textOr(data, "callId", QString()));
  frame["chatId"] = toJson(textOr(data, "chatId", QString()));
  frame["fromUserId"] = toJson(textOr(data, "fromUserId", QString()));
  frame["fromDisplayName"] = toJson(textOr(data, "fromDisplayName", CallTexts::defaultPeerName));
  frame["video"] = callVideoFlag(member(data, "video"));
  return frame;
}

}  // namespace

CallSetup::CallSetup(CallsSharedState& state, CallSignalling& signalling, CallNegotiation& negotiation,
                     CallTeardown& teardown)
    : _s(state), _signalling(signalling), _negotiation(negotiation), _teardown(teardown) {}

QCoro::Task<> CallSetup::_afterCleanup() {
  const auto alive = _s.lifetime.guard();
  const CancellableWaits::Wake wake = _s.waits.start();
  CallsSharedState* const state = &_s;
  const QMetaObject::Connection finished =
      QObject::connect(state, &CallsSharedState::cleanupFinished, state, [state, wake] {
        if (state->cleaningUp) return;
        QMetaObject::invokeMethod(
            state, [wake] { wake->set(WaitEnd::finished); }, Qt::QueuedConnection);
      });
  co_await *wake;
  if (!alive) co_return;
  QObject::disconnect(finished);
}

// ---- Placing a call ----

QCoro::Task<> CallSetup::startOutgoingCall(QString chatId, QString peerName, bool video) {
  if (_s.hasActiveCall()) {
    _s.setStatus(CallTexts::anotherCall);
    throw StateError(CallTexts::anotherCall);
  }
  const auto alive = _s.lifetime.guard();
  // The last call's clean-up is still stopping its media: its last steps
  // (the call and its screen let go, the sound stopped) would undo this call,
  // so it goes out once they have run. The clean-up's waits are bounded.
  if (_s.cleaningUp) {
    co_await _afterCleanup();
    if (!alive) co_return;
    if (_s.hasActiveCall()) {
      _s.setStatus(CallTexts::anotherCall);
      throw StateError(CallTexts::anotherCall);
    }
  }
  _s.setStatus(std::nullopt);
  _s.setVideoEnabled(true);
  _s.setSpeakerOn(video);
  _s.clearPerCallFlags();
  std::optional<QString> failure;
  try {
    const bool ready = co_await _signalling.ensureSignaling();
    if (!alive) co_return;
    if (!ready) failure = CallTexts::noSignalling;
  } catch (const std::exception& error) {
    logCaught(lumexCallsLog(), "bring signalling up for a call", std::current_exception());
    failure = callErrorText(error);
  } catch (...) {
    // The registry's hook may reach foreign code.
    logCaught(lumexCallsLog(), "bring signalling up for a call", std::current_exception());
    failure = CallTexts::noSignalling;
  }
  if (!alive) co_return;
  // Another call came in while the connection was being made.
  if (!failure && _s.hasActiveCall()) failure = CallTexts::anotherCall;
  if (failure) {
    qCWarning(lumexCallsLog) << "a call was not placed:"
                             << (*failure == CallTexts::anotherCall ? "another call is under way"
                                                                    : "signalling is not up");
    if (!_s.hasActiveCall() || *failure == CallTexts::anotherCall) _s.setStatus(*failure);
    throw StateError(*failure);
  }
  ActiveCallInfo call;
  call.chatId = chatId;
  call.peerName = peerName;
  call.isOutgoing = true;
  call.video = video;
  _s.setActiveCall(call);
  _s.setPhase(CallPhase::outgoing);
  const quint64 generation = _s.generation;
  if (_s.hooks.openCallUi) _s.hooks.openCallUi(call, CallPhase::outgoing);
  _s.chooseRingtone();
  _s.syncProximity();
  co_await sleepUnlessCancelled(_s.waits, 0ms);
  // Hung up before the invite went out: nothing to tell the server.
  if (!alive || generation != _s.generation || !_s.hasActiveCall()) co_return;
  Json invite = CallSignalling::frame("invite");
  invite["chatId"] = toJson(chatId);
  invite["video"] = video;
  try {
    _signalling.send(invite);
  } catch (const std::exception& error) {
    logCaught(lumexCallsLog(), "send the invite", std::current_exception());
    failure = callErrorText(error);
  }
  if (!failure) co_return;
  _s.setStatus(*failure);
  co_await sleepUnlessCancelled(_s.waits, 400ms);
  if (!alive) co_return;
  if (_s.hasActiveCall()) {
    co_await _teardown.cleanup(QStringLiteral("error"));
    if (!alive) co_return;
  }
  throw StateError(*failure);
}

// ---- Receiving an invite ----

QCoro::Task<> CallSetup::handleInvite(Json frame, bool deferUi) {
  const auto alive = _s.lifetime.guard();
  const QString callId = textOr(frame, "callId", QString());
  const QString fromUserId = textOr(frame, "fromUserId", QString());
  const QString chatId = textOr(frame, "chatId", QString());
  if (!callId.isEmpty() && _s.hasActiveCall() && _s.activeCall && _s.activeCall->callId == callId &&
      _s.phase == CallPhase::incoming) {
    co_return;
  }
  if (!fromUserId.isEmpty() && _s.hooks.isIncomingCallAllowed) {
    bool allowed = true;
    try {
      allowed = co_await _s.hooks.isIncomingCallAllowed(fromUserId);
    } catch (...) {
      // The filter answers for itself (it may reach foreign code); a failure of it refuses nothing.
      logCaught(lumexCallsLog(), "ask whether the caller may call", std::current_exception());
    }
    if (!alive) co_return;
    if (!allowed) {
      if (!callId.isEmpty()) {
        Json reject = CallSignalling::frame("reject");
        reject["callId"] = toJson(callId);
        _signalling.send(reject);
      }
      co_return;
    }
  }
  if (_s.hasActiveCall()) {
    if (_s.phase == CallPhase::outgoing && _s.activeCall && _s.activeCall->chatId == chatId &&
        !callId.isEmpty()) {
      // Both called each other: this side gives way and takes the peer's call.
      Json cancel = CallSignalling::frame("cancel_invite");
      cancel["chatId"] = toJson(chatId);
      _signalling.send(cancel);
      co_await _teardown.cleanup(QStringLiteral("glare"));
      if (!alive) co_return;
      // Another call may have taken the place meanwhile.
      if (_s.hasActiveCall()) co_return;
    } else {
      const bool busy =
          _s.phase == CallPhase::active || _s.phase == CallPhase::connecting ||
          (_s.phase == CallPhase::incoming && _s.activeCall && !_s.activeCall->callId.isEmpty() &&
           !callId.isEmpty() && _s.activeCall->callId != callId);
      if (busy && !callId.isEmpty()) {
        Json reject = CallSignalling::frame("reject");
        reject["callId"] = toJson(callId);
        reject["reason"] = "busy";
        _signalling.send(reject);
      }
      co_return;
    }
  }
  _s.setStatus(std::nullopt);
  const bool video = callVideoFlag(member(frame, "video"));
  _s.clearPerCallFlags();
  ActiveCallInfo call;
  call.callId = callId;
  call.chatId = chatId;
  const Json* name = member(frame, "fromDisplayName");
  call.peerName = name && !name->is_null() ? textForm(*name) : CallTexts::defaultPeerName;
  call.isOutgoing = false;
  call.fromUserId = fromUserId;
  call.video = video;
  _s.setActiveCall(call);
  _s.uiOpen = false;
  _s.setPhase(CallPhase::incoming);
  if (deferUi) co_return;
  _s.chooseRingtone();
  _s.syncProximity();
  if (_s.hooks.openCallUi) _s.hooks.openCallUi(call, CallPhase::incoming);
}

void CallSetup::handleRinging(const Json& frame) {
  if (!_s.activeCall) return;
  _s.setActiveCall(_s.activeCall->copyWith(textOr(frame, "callId", QString())));
  _s.setPhase(CallPhase::outgoing);
  _signalling.sendPendingOutboundIce();
  _s.chooseRingtone();
  if (_s.flags.pendingPeerAccept && !_s.flags.offerSent) {
    fireAndForget(lumexCallsLog(), "take the peer's early answer",
                  _negotiation.handlePeerAccept(CallSignalling::frame("accept")));
  }
}

// ---- The realtime socket came back ----

QCoro::Task<> CallSetup::handleReconnected(Json frame) {
  const QString callId = textOr(frame, "callId", QString());
  const QString state = textOr(frame, "state", QString());
  if (!callId.isEmpty() && _s.activeCall && _s.activeCall->callId.isEmpty())
    _s.setActiveCall(_s.activeCall->copyWith(callId));
  if (state == QStringLiteral("ended")) {
    Json end = CallSignalling::frame("ended");
    end["callId"] = toJson(callId);
    const Json* reason = member(frame, "reason");
    end["reason"] = reason && !reason->is_null() ? toJson(textForm(*reason)) : Json("ended");
    co_await _teardown.handleRemoteEnd(end);
  } else if (state == QStringLiteral("active") && !_s.flags.offerSent &&
             (_s.phase == CallPhase::outgoing || _s.phase == CallPhase::connecting ||
              _s.flags.pendingPeerAccept)) {
    Json accept = CallSignalling::frame("accept");
    accept["callId"] = toJson(callId);
    co_await _negotiation.handlePeerAccept(accept);
  } else if (state == QStringLiteral("ringing") && _s.phase == CallPhase::outgoing && !callId.isEmpty() &&
             _s.activeCall) {
    _s.setActiveCall(_s.activeCall->copyWith(callId));
    if (_s.flags.pendingPeerAccept && !_s.flags.offerSent) {
      fireAndForget(lumexCallsLog(), "take the peer's early answer",
                    _negotiation.handlePeerAccept(CallSignalling::frame("accept")));
    }
  }
}

// ---- Answering ----

QCoro::Task<> CallSetup::acceptIncoming() {
  if (!_s.activeCall || _s.flags.accepting) co_return;
  if (!(_s.phase == CallPhase::incoming || (_s.phase == CallPhase::connecting && !_s.flags.acceptSent)))
    co_return;
  const auto alive = _s.lifetime.guard();
  _s.flags.accepting = true;
  _negotiation.enterConnecting();
  if (_s.devices.ringtoneStopPlayersOnly)
    fireAndForget(lumexCallsLog(), "silence the ringtone", _s.devices.ringtoneStopPlayersOnly());
  if (!_s.uiOpen && _s.hooks.openCallUi) _s.hooks.openCallUi(*_s.activeCall, CallPhase::connecting);
  _s.setVideoEnabled(true);
  const quint64 generation = _s.generation;
  std::optional<QString> failure;
  try {
    co_await _acceptSteps();
  } catch (const std::exception& error) {
    logCaught(lumexCallsLog(), "answer the call", std::current_exception());
    failure = callErrorText(error);
  } catch (...) {
    // The media pipeline is a foreign library.
    logCaught(lumexCallsLog(), "answer the call", std::current_exception());
    failure = CallTexts::setupFailed;
  }
  if (!alive) co_return;
  if (failure && generation == _s.generation) {
    _s.setStatus(*failure);
    if (_s.flags.acceptSent) {
      qCWarning(lumexCallsLog) << "the call never connected: its media could not start after the answer";
      _s.flags.accepting = false;
      co_await _teardown.hangUp(true);
      co_return;
    }
    if (_s.phase == CallPhase::connecting || _s.phase == CallPhase::incoming) {
      qCWarning(lumexCallsLog) << "the answer did not go out: the call rings on";
      _negotiation.stopConnectDeadline();
      _s.setPhase(CallPhase::incoming);
      _s.setStatus(CallTexts::answerRetry);
      _s.chooseRingtone();
      _s.syncProximity();
    }
  }
  _s.flags.accepting = false;
}

QCoro::Task<> CallSetup::_acceptSteps() {
  const auto alive = _s.lifetime.guard();
  const quint64 generation = _s.generation;
  const QString callId = _s.activeCall ? _s.activeCall->callId : QString();
  const bool video = _s.isVideoCall();
  if (!_s.flags.acceptSent) {
    bool ready = co_await _signalling.ensureSignaling();
    if (!alive || generation != _s.generation || !_s.hasActiveCall()) co_return;
    for (int retry = 0; !ready && retry < 3; ++retry) {
      co_await sleepUnlessCancelled(_s.waits, std::chrono::milliseconds((retry + 1) * 200));
      if (!alive || generation != _s.generation || !_s.hasActiveCall()) co_return;
      ready = co_await _signalling.ensureSignaling();
      if (!alive || generation != _s.generation || !_s.hasActiveCall()) co_return;
    }
    if (!ready) throw StateError(CallTexts::noSignalling);
    Json accept = CallSignalling::frame("accept");
    accept["callId"] = toJson(callId);
    _signalling.send(accept);
    _s.flags.acceptSent = true;
    if (!callId.isEmpty() && _s.hooks.onNativeCallConnected)
      fireAndForget(lumexCallsLog(), "report the call answered", _s.hooks.onNativeCallConnected(callId));
  }
  if (generation != _s.generation || !_s.hasActiveCall()) co_return;
  const QList<Json> servers = co_await _negotiation.iceServersForCall();
  if (!alive || generation != _s.generation || !_s.hasActiveCall()) co_return;
  co_await _negotiation.createSession(servers, video);
  if (!alive || generation != _s.generation || !_s.hasActiveCall()) co_return;
  _s.setSpeakerOn(video);
  co_await _negotiation.applyPendingInboundIce();
  if (!alive) co_return;
  co_await _negotiation.handleParkedRemoteSdp();
  if (!alive) co_return;
  co_await _negotiation.applyPendingInboundIce();
  if (!alive) co_return;
  _s.syncProximity();
}

// ---- Declining ----

QCoro::Task<> CallSetup::rejectIncoming(bool busy) {
  ++_s.generation;
  if (_s.devices.ringtoneStop) fireAndForget(lumexCallsLog(), "stop the ringtone", _s.devices.ringtoneStop());
  if (_s.activeCall && !_s.activeCall->callId.isEmpty()) {
    const QString callId = _s.activeCall->callId;
    _teardown.addLocallyEnded(callId);
    fireAndForget(lumexCallsLog(), "decline the call", _signalling.reject(callId, busy));
  }
  co_await _teardown.cleanup(busy ? QStringLiteral("busy") : QStringLiteral("rejected"));
}

// ---- Calls saved from a push or a native call screen ----

QCoro::Task<> CallSetup::presentIncomingFromPush(Json data, bool showNow) {
  if (!_s.hasActiveCall()) {
    co_await handleInvite(inviteFrom(data), !showNow);
    co_return;
  }
  if (_s.phase == CallPhase::incoming && _s.activeCall && showNow && !_s.uiOpen) {
    _s.chooseRingtone();
    _s.syncProximity();
    if (_s.hooks.openCallUi) _s.hooks.openCallUi(*_s.activeCall, CallPhase::incoming);
  }
}

QCoro::Task<> CallSetup::acceptFromNative(Json data) {
  const auto alive = _s.lifetime.guard();
  if (!_s.hasActiveCall()) {
    co_await handleInvite(inviteFrom(data), true);
    if (!alive) co_return;
  }
  if (_s.activeCall && !_s.uiOpen && _s.hooks.openCallUi)
    _s.hooks.openCallUi(*_s.activeCall, CallPhase::connecting);
  if (_s.phase == CallPhase::incoming || (_s.phase == CallPhase::connecting && !_s.flags.acceptSent)) {
    co_await acceptIncoming();
  }
}

QCoro::Task<> CallSetup::rejectFromNative(Json data) {
  if (_s.phase == CallPhase::connecting || _s.phase == CallPhase::active || _s.phase == CallPhase::outgoing)
    co_return;
  if (_s.flags.acceptSent || _s.flags.accepting || _s.userHungUp) co_return;
  const auto alive = _s.lifetime.guard();
  if (_s.devices.ringtoneStop) fireAndForget(lumexCallsLog(), "stop the ringtone", _s.devices.ringtoneStop());
  const QString callId = textOr(data, "callId", QString());
  if (callId.isEmpty() || !_teardown.wasLocallyEnded(callId)) {
    if (_s.phase == CallPhase::incoming && _s.activeCall && !_s.activeCall->callId.isEmpty()) {
      const QString currentId = _s.activeCall->callId;
      co_await rejectIncoming(false);
      if (!alive) co_return;
      if (!callId.isEmpty() && callId != currentId && _s.hooks.endNativeIncomingCall) {
        co_await _s.hooks.endNativeIncomingCall(callId);
        if (!alive) co_return;
      }
      co_return;
    }
    if (callId.isEmpty()) co_return;
    _teardown.addLocallyEnded(callId);
    co_await _signalling.reject(callId, false);
    if (!alive) co_return;
  }
  if (_s.hooks.endNativeIncomingCall) co_await _s.hooks.endNativeIncomingCall(callId);
}

}  // namespace lumex
