#include "features/calls/data/calls_service.h"

#include <qcoro/qcorotimer.h>

#include "core/api/korvo_api.h"
#include "core/errors/state_error.h"
#include "features/calls/data/bounded_wait.h"
#include "features/calls/data/call_recorder.h"
#include "features/calls/data/call_texts.h"

namespace lumex {

using namespace std::chrono_literals;

namespace {

QCoro::Task<> rejectOverHttp(KorvoApi* api, QString callId, bool busy) {
  if (!api) co_return;
  std::optional<QString> reason;
  if (busy) reason = QStringLiteral("busy");
  co_await api->rejectCall(callId, reason);
}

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

CallsService::CallsService(KorvoApi* api, CallsServiceHooks hooks, CallSessionFactory sessionFactory,
                           CallDeviceHooks devices, CallRecorder* recorder, QObject* parent)
    : QObject(parent),
      _api(api),
      _hooks(std::move(hooks)),
      _sessionFactory(std::move(sessionFactory)),
      _devices(std::move(devices)),
      _recorder(recorder) {
  _connectTimer.setSingleShot(true);
  _iceWatchdog.setSingleShot(true);
  connect(&_connectTimer, &QTimer::timeout, this, [this]() { _onConnectDeadline(); });
  connect(&_iceWatchdog, &QTimer::timeout, this, [this]() { _onIceWatchdog(); });
}

CallsService::~CallsService() {
  _lifetime.end();
  // Every step still waiting ends now: it resumes, finds the service gone and
  // returns, so none stays suspended after the service.
  _waits.cancelAll();
  // A session still open is released on its own.
  if (std::shared_ptr<CallSession> session = std::move(_session)) startQuietly(session->dispose());
}

bool CallsService::isMuted() const { return _session && _session->muted(); }

// ---- Observable setters ----

void CallsService::_setPhase(CallPhase phase) {
  if (_phase == phase) return;
  _phase = phase;
  emit phaseChanged(phase);
}

void CallsService::_setActiveCall(std::optional<ActiveCallInfo> call) {
  const bool same =
      (!call && !_activeCall) ||
      (call && _activeCall && call->callId == _activeCall->callId && call->chatId == _activeCall->chatId &&
       call->peerName == _activeCall->peerName && call->isOutgoing == _activeCall->isOutgoing &&
       call->fromUserId == _activeCall->fromUserId && call->video == _activeCall->video);
  _activeCall = std::move(call);
  if (!same) emit activeCallChanged();
}

void CallsService::_setStatus(std::optional<QString> message) {
  if (_statusMessage == message) return;
  _statusMessage = std::move(message);
  emit statusMessageChanged();
}

void CallsService::_setMuted(bool muted) {
  if (_muted == muted) return;
  _muted = muted;
  emit mutedChanged();
}

void CallsService::_setVideoEnabled(bool enabled) {
  if (_videoEnabled == enabled) return;
  _videoEnabled = enabled;
  emit videoEnabledChanged();
}

void CallsService::_setSpeakerOn(bool on) {
  if (_speakerOn == on) return;
  _speakerOn = on;
  emit speakerOnChanged();
}

void CallsService::_clearPerCallFlags() {
  _uiOpen = false;
  _offerSent = false;
  _pendingPeerAccept = false;
  _handlingPeerAccept = false;
  _acceptSent = false;
  _accepting = false;
  _sdpExchangeDone = false;
  _systemCallReported = false;
  _serviceHangUp = false;
  _noCameraSaid = false;
}

// ---- Sending ----

Json CallsService::_frame(const char* event) {
  Json frame = Json::object();
  frame["type"] = "call";
  frame["event"] = event;
  return frame;
}

void CallsService::_send(const Json& frame) {
  if (_hooks.send) _hooks.send(frame);
}

QCoro::Task<bool> CallsService::_ensureSignaling() {
  if (!_hooks.ensureSignalingForCalls) co_return false;
  const bool ready = co_await _hooks.ensureSignalingForCalls();
  co_return ready;
}

QCoro::Task<> CallsService::_quickSend(Json frame) {
  const auto alive = _lifetime.guard();
  const std::optional<bool> ready = co_await waitAtMost(_waits, _ensureSignaling(), timings.quickSendLimit);
  if (!alive || !ready.value_or(false)) co_return;
  _send(frame);
}

// Resumes from the event loop once the running clean-up has run its last
// steps, or at once when the service goes.
QCoro::Task<> CallsService::_afterCleanup() {
  const auto alive = _lifetime.guard();
  const CancellableWaits::Wake wake = _waits.start();
  const QMetaObject::Connection finished = connect(this, &CallsService::cleanupFinished, this, [this, wake] {
    if (_cleaningUp) return;
    QMetaObject::invokeMethod(
        this, [wake] { wake->set(WaitEnd::finished); }, Qt::QueuedConnection);
  });
  co_await *wake;
  if (!alive) co_return;
  disconnect(finished);
}

// ---- Frames in ----

QCoro::Task<> CallsService::handleCallEvent(Json frame) {
  if (!frame.is_object()) co_return;
  const Json* eventValue = member(frame, "event");
  const QString event = eventValue ? textForm(*eventValue) : QString();
  if (event == QStringLiteral("invite")) {
    co_await _handleInvite(frame, false);
  } else if (event == QStringLiteral("ringing")) {
    _handleRinging(frame);
  } else if (event == QStringLiteral("accept")) {
    co_await _handlePeerAccept(frame);
  } else if (event == QStringLiteral("accepted")) {
    _enterConnecting();
  } else if (event == QStringLiteral("reject") || event == QStringLiteral("hangup") ||
             event == QStringLiteral("ended")) {
    co_await _handleRemoteEnd(frame);
  } else if (event == QStringLiteral("busy")) {
    co_await _handleBusy(frame);
  } else if (event == QStringLiteral("call_log_updated")) {
    const QString chatId = textOr(frame, "chatId", QString());
    if (!chatId.isEmpty() && _hooks.onCallLogUpdated) co_await _hooks.onCallLogUpdated(chatId);
  } else if (event == QStringLiteral("sdp")) {
    co_await _handleRemoteSdp(frame);
  } else if (event == QStringLiteral("ice")) {
    _onRemoteCandidate(frame);
  } else if (event == QStringLiteral("peer_reconnect")) {
    co_await _handlePeerReconnect(frame);
  } else if (event == QStringLiteral("reconnected")) {
    co_await _handleReconnected(frame);
  } else if (event == QStringLiteral("error")) {
    co_await _handleErrorFrame(frame);
  }
}

// ---- Placing a call ----

QCoro::Task<> CallsService::startOutgoingCall(QString chatId, QString peerName, bool video) {
  if (hasActiveCall()) {
    _setStatus(CallTexts::anotherCall);
    throw StateError(CallTexts::anotherCall);
  }
  const auto alive = _lifetime.guard();
  // The last call's clean-up is still stopping its media: its last steps
  // (the call and its screen let go, the sound stopped) would undo this call,
  // so it goes out once they have run. The clean-up's waits are bounded.
  if (_cleaningUp) {
    co_await _afterCleanup();
    if (!alive) co_return;
    if (hasActiveCall()) {
      _setStatus(CallTexts::anotherCall);
      throw StateError(CallTexts::anotherCall);
    }
  }
  _setStatus(std::nullopt);
  _setVideoEnabled(true);
  _setSpeakerOn(video);
  _clearPerCallFlags();
  std::optional<QString> failure;
  try {
    const bool ready = co_await _ensureSignaling();
    if (!ready) failure = CallTexts::noSignalling;
  } catch (const std::exception& error) {
    failure = callErrorText(error);
  } catch (...) {
    failure = CallTexts::noSignalling;
  }
  if (!alive) co_return;
  // Another call came in while the connection was being made.
  if (!failure && hasActiveCall()) failure = CallTexts::anotherCall;
  if (failure) {
    if (!hasActiveCall() || *failure == CallTexts::anotherCall) _setStatus(*failure);
    throw StateError(*failure);
  }
  ActiveCallInfo call;
  call.chatId = chatId;
  call.peerName = peerName;
  call.isOutgoing = true;
  call.video = video;
  _setActiveCall(call);
  _setPhase(CallPhase::outgoing);
  const quint64 generation = _generation;
  if (_hooks.openCallUi) _hooks.openCallUi(call, CallPhase::outgoing);
  _chooseRingtone();
  _syncProximity();
  co_await sleepUnlessCancelled(_waits, 0ms);
  // Hung up before the invite went out: nothing to tell the server.
  if (!alive || generation != _generation || !hasActiveCall()) co_return;
  Json invite = _frame("invite");
  invite["chatId"] = toJson(chatId);
  invite["video"] = video;
  try {
    _send(invite);
  } catch (const std::exception& error) {
    failure = callErrorText(error);
  }
  if (!failure) co_return;
  _setStatus(*failure);
  co_await sleepUnlessCancelled(_waits, 400ms);
  if (!alive) co_return;
  if (hasActiveCall()) co_await _cleanup(QStringLiteral("error"));
  throw StateError(*failure);
}

// ---- Receiving an invite ----

QCoro::Task<> CallsService::_handleInvite(Json frame, bool deferUi) {
  const auto alive = _lifetime.guard();
  const QString callId = textOr(frame, "callId", QString());
  const QString fromUserId = textOr(frame, "fromUserId", QString());
  const QString chatId = textOr(frame, "chatId", QString());
  if (!callId.isEmpty() && hasActiveCall() && _activeCall && _activeCall->callId == callId &&
      _phase == CallPhase::incoming) {
    co_return;
  }
  if (!fromUserId.isEmpty() && _hooks.isIncomingCallAllowed) {
    bool allowed = true;
    try {
      allowed = co_await _hooks.isIncomingCallAllowed(fromUserId);
    } catch (...) {
      // The filter answers for itself; a failure of it refuses nothing.
    }
    if (!alive) co_return;
    if (!allowed) {
      if (!callId.isEmpty()) {
        Json reject = _frame("reject");
        reject["callId"] = toJson(callId);
        _send(reject);
      }
      co_return;
    }
  }
  if (hasActiveCall()) {
    if (_phase == CallPhase::outgoing && _activeCall && _activeCall->chatId == chatId && !callId.isEmpty()) {
      // Both called each other: this side gives way and takes the peer's call.
      Json cancel = _frame("cancel_invite");
      cancel["chatId"] = toJson(chatId);
      _send(cancel);
      co_await _cleanup(QStringLiteral("glare"));
      if (!alive) co_return;
      // Another call may have taken the place meanwhile.
      if (hasActiveCall()) co_return;
    } else {
      const bool busy = _phase == CallPhase::active || _phase == CallPhase::connecting ||
                        (_phase == CallPhase::incoming && _activeCall && !_activeCall->callId.isEmpty() &&
                         !callId.isEmpty() && _activeCall->callId != callId);
      if (busy && !callId.isEmpty()) {
        Json reject = _frame("reject");
        reject["callId"] = toJson(callId);
        reject["reason"] = "busy";
        _send(reject);
      }
      co_return;
    }
  }
  _setStatus(std::nullopt);
  const bool video = callVideoFlag(member(frame, "video"));
  _clearPerCallFlags();
  ActiveCallInfo call;
  call.callId = callId;
  call.chatId = chatId;
  const Json* name = member(frame, "fromDisplayName");
  call.peerName = name && !name->is_null() ? textForm(*name) : CallTexts::defaultPeerName;
  call.isOutgoing = false;
  call.fromUserId = fromUserId;
  call.video = video;
  _setActiveCall(call);
  _uiOpen = false;
  _setPhase(CallPhase::incoming);
  if (deferUi) co_return;
  _chooseRingtone();
  _syncProximity();
  if (_hooks.openCallUi) _hooks.openCallUi(call, CallPhase::incoming);
}

void CallsService::_handleRinging(const Json& frame) {
  if (!_activeCall) return;
  _setActiveCall(_activeCall->copyWith(textOr(frame, "callId", QString())));
  _setPhase(CallPhase::outgoing);
  _sendPendingOutboundIce();
  _chooseRingtone();
  if (_pendingPeerAccept && !_offerSent) {
    auto handling = _handlePeerAccept(_frame("accept"));
    Q_UNUSED(handling);
  }
}

void CallsService::_chooseRingtone() {
  switch (_phase) {
    case CallPhase::outgoing:
      if (_devices.ringtoneStartOutgoing) startQuietly(_devices.ringtoneStartOutgoing(isVideoCall()));
      break;
    case CallPhase::incoming:
      if (_foregroundChatId && _activeCall && *_foregroundChatId == _activeCall->chatId) {
        if (_devices.ringtoneStopPlayersOnly) startQuietly(_devices.ringtoneStopPlayersOnly());
      } else if (_devices.ringtoneStartIncoming) {
        startQuietly(_devices.ringtoneStartIncoming());
      }
      break;
    case CallPhase::connecting:
    case CallPhase::active:
      if (_devices.ringtoneStopPlayersOnly) startQuietly(_devices.ringtoneStopPlayersOnly());
      break;
    case CallPhase::idle:
    case CallPhase::ended:
      if (_devices.ringtoneStop) startQuietly(_devices.ringtoneStop());
      break;
  }
}

void CallsService::syncForegroundChat(std::optional<QString> chatId) {
  _foregroundChatId = std::move(chatId);
  if (_phase == CallPhase::incoming) _chooseRingtone();
}

QCoro::Task<> CallsService::_syncProximityAsync() {
  const bool enabled = hasActiveCall() && !isVideoCall() && !_speakerOn && _phase == CallPhase::active;
  if (_devices.setProximityCallEnabled) co_await _devices.setProximityCallEnabled(enabled);
}

void CallsService::_syncProximity() { startQuietly(_syncProximityAsync()); }

// ---- Answering ----

QCoro::Task<> CallsService::acceptIncoming() {
  if (!_activeCall || _accepting) co_return;
  if (!(_phase == CallPhase::incoming || (_phase == CallPhase::connecting && !_acceptSent))) co_return;
  const auto alive = _lifetime.guard();
  _accepting = true;
  _enterConnecting();
  if (_devices.ringtoneStopPlayersOnly) startQuietly(_devices.ringtoneStopPlayersOnly());
  if (!_uiOpen && _hooks.openCallUi) _hooks.openCallUi(*_activeCall, CallPhase::connecting);
  _setVideoEnabled(true);
  const quint64 generation = _generation;
  std::optional<QString> failure;
  try {
    co_await _acceptSteps();
  } catch (const std::exception& error) {
    failure = callErrorText(error);
  } catch (...) {
    failure = CallTexts::setupFailed;
  }
  if (!alive) co_return;
  if (failure && generation == _generation) {
    _setStatus(*failure);
    if (_acceptSent) {
      _accepting = false;
      co_await _hangUpAsync(true);
      co_return;
    }
    if (_phase == CallPhase::connecting || _phase == CallPhase::incoming) {
      _connectTimer.stop();
      _setPhase(CallPhase::incoming);
      _setStatus(CallTexts::answerRetry);
      _chooseRingtone();
      _syncProximity();
    }
  }
  _accepting = false;
}

QCoro::Task<> CallsService::_acceptSteps() {
  const auto alive = _lifetime.guard();
  const quint64 generation = _generation;
  const QString callId = _activeCall ? _activeCall->callId : QString();
  const bool video = isVideoCall();
  if (!_acceptSent) {
    bool ready = co_await _ensureSignaling();
    if (!alive || generation != _generation || !hasActiveCall()) co_return;
    for (int retry = 0; !ready && retry < 3; ++retry) {
      co_await sleepUnlessCancelled(_waits, std::chrono::milliseconds((retry + 1) * 200));
      if (!alive || generation != _generation || !hasActiveCall()) co_return;
      ready = co_await _ensureSignaling();
      if (!alive || generation != _generation || !hasActiveCall()) co_return;
    }
    if (!ready) throw StateError(CallTexts::noSignalling);
    Json accept = _frame("accept");
    accept["callId"] = toJson(callId);
    _send(accept);
    _acceptSent = true;
    if (!callId.isEmpty() && _hooks.onNativeCallConnected) startQuietly(_hooks.onNativeCallConnected(callId));
  }
  if (generation != _generation || !hasActiveCall()) co_return;
  const QList<Json> servers = co_await _iceServersForCall();
  if (!alive || generation != _generation || !hasActiveCall()) co_return;
  co_await _createSession(servers, video);
  if (!alive || generation != _generation || !hasActiveCall()) co_return;
  _setSpeakerOn(video);
  co_await _applyPendingInboundIce();
  if (!alive) co_return;
  co_await _handleParkedRemoteSdp();
  if (!alive) co_return;
  co_await _applyPendingInboundIce();
  if (!alive) co_return;
  _syncProximity();
}

// ---- Declining ----

void CallsService::rejectIncoming(bool busy) { startQuietly(rejectIncomingAsync(busy)); }

QCoro::Task<> CallsService::rejectIncomingAsync(bool busy) {
  ++_generation;
  if (_devices.ringtoneStop) startQuietly(_devices.ringtoneStop());
  if (_activeCall && !_activeCall->callId.isEmpty()) {
    const QString callId = _activeCall->callId;
    _addLocallyEnded(callId);
    startQuietly(_rejectSignalling(callId, busy));
  }
  co_await _cleanup(busy ? QStringLiteral("busy") : QStringLiteral("rejected"));
}

QCoro::Task<> CallsService::_rejectSignalling(QString callId, bool busy) {
  // Both paths at once: the server learns of the decline by either.
  startQuietly(rejectOverHttp(_api, callId, busy));
  Json reject = _frame("reject");
  reject["callId"] = toJson(callId);
  if (busy) reject["reason"] = "busy";
  co_await _quickSend(reject);
}

// ---- Calls saved from a push or a native call screen ----

QCoro::Task<> CallsService::presentIncomingFromPush(Json data, bool showNow) {
  if (!hasActiveCall()) {
    co_await _handleInvite(inviteFrom(data), !showNow);
    co_return;
  }
  if (_phase == CallPhase::incoming && _activeCall && showNow && !_uiOpen) {
    _chooseRingtone();
    _syncProximity();
    if (_hooks.openCallUi) _hooks.openCallUi(*_activeCall, CallPhase::incoming);
  }
}

QCoro::Task<> CallsService::acceptFromNative(Json data) {
  const auto alive = _lifetime.guard();
  if (!hasActiveCall()) {
    co_await _handleInvite(inviteFrom(data), true);
    if (!alive) co_return;
  }
  if (_activeCall && !_uiOpen && _hooks.openCallUi) _hooks.openCallUi(*_activeCall, CallPhase::connecting);
  if (_phase == CallPhase::incoming || (_phase == CallPhase::connecting && !_acceptSent)) {
    co_await acceptIncoming();
  }
}

QCoro::Task<> CallsService::rejectFromNative(Json data) {
  if (_phase == CallPhase::connecting || _phase == CallPhase::active || _phase == CallPhase::outgoing)
    co_return;
  if (_acceptSent || _accepting || _userHungUp) co_return;
  const auto alive = _lifetime.guard();
  if (_devices.ringtoneStop) startQuietly(_devices.ringtoneStop());
  const QString callId = textOr(data, "callId", QString());
  if (callId.isEmpty() || !_locallyEndedCallIds.contains(callId)) {
    if (_phase == CallPhase::incoming && _activeCall && !_activeCall->callId.isEmpty()) {
      const QString currentId = _activeCall->callId;
      co_await rejectIncomingAsync();
      if (!alive) co_return;
      if (!callId.isEmpty() && callId != currentId && _hooks.endNativeIncomingCall)
        co_await _hooks.endNativeIncomingCall(callId);
      co_return;
    }
    if (callId.isEmpty()) co_return;
    _addLocallyEnded(callId);
    co_await _rejectSignalling(callId, false);
    if (!alive) co_return;
  }
  if (_hooks.endNativeIncomingCall) co_await _hooks.endNativeIncomingCall(callId);
}

void CallsService::_addLocallyEnded(const QString& callId) {
  if (callId.isEmpty()) return;
  _locallyEndedCallIds.remove(callId);
  _locallyEndedCallIds.insert(callId);
  while (_locallyEndedCallIds.size() > maxLocallyEndedIds)
    _locallyEndedCallIds.remove(_locallyEndedCallIds.toList().first());
}

}  // namespace lumex
