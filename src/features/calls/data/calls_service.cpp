/*
 * Builds the parts of the call service, passes each incoming frame and user operation to the part
 * that handles it, and runs the in-call controls itself. The parts work on one shared state, whose
 * signals are re-emitted here, so observers connect to the facade alone. Operations are coroutines
 * that may outlive the service: those that touch it after a wait take a lifetime guard first and
 * return once it reads false. Call-log refreshes are merged per chat and bounded in number.
 */
#include "features/calls/data/calls_service.h"

#include "features/calls/calls_log.h"
#include "features/calls/data/bounded_wait.h"
#include "features/calls/data/call_setup.h"
#include "features/calls/data/call_signalling.h"
#include "features/calls/data/call_texts.h"
#include "platform/log.h"

namespace lumex {

using namespace std::chrono_literals;

CallsService::CallsService(KorvoApi* api, CallsServiceHooks hooks, CallSessionFactory sessionFactory,
                           CallDeviceHooks devices, CallRecorder* recorder, QObject* parent)
    : QObject(parent) {
  // Each part takes references to the ones made before it, so this order is fixed. The members are
  // declared in the same order and destroyed in reverse, so a part goes before those it refers to.
  _s = std::make_unique<CallsSharedState>(api, std::move(hooks), std::move(devices), recorder, timings);
  _signalling = std::make_unique<CallSignalling>(*_s);
  _negotiation = std::make_unique<CallNegotiation>(*_s, *_signalling, std::move(sessionFactory));
  _teardown = std::make_unique<CallTeardown>(*_s, *_signalling, *_negotiation);
  _setup = std::make_unique<CallSetup>(*_s, *_signalling, *_negotiation, *_teardown);
  // The negotiation ends a call it cannot carry on through the teardown.
  CallNegotiation::Ends ends;
  // The teardown needs the negotiation when it is made, so the way back can only be given
  // afterwards, as callbacks. They look up `_teardown` when called, not when set.
  ends.cleanup = [this](std::optional<QString> reason) { return _teardown->cleanup(std::move(reason)); };
  ends.hangUpByService = [this](std::optional<QString> reason) {
    return _teardown->hangUp(true, std::move(reason));
  };
  _negotiation->setEnds(std::move(ends));

  connect(_s.get(), &CallsSharedState::phaseChanged, this, &CallsService::phaseChanged);
  connect(_s.get(), &CallsSharedState::activeCallChanged, this, &CallsService::activeCallChanged);
  connect(_s.get(), &CallsSharedState::statusMessageChanged, this, &CallsService::statusMessageChanged);
  connect(_s.get(), &CallsSharedState::mutedChanged, this, &CallsService::mutedChanged);
  connect(_s.get(), &CallsSharedState::videoEnabledChanged, this, &CallsService::videoEnabledChanged);
  connect(_s.get(), &CallsSharedState::speakerOnChanged, this, &CallsService::speakerOnChanged);
  connect(_s.get(), &CallsSharedState::streamsChanged, this, &CallsService::streamsChanged);
  connect(_s.get(), &CallsSharedState::notice, this, &CallsService::notice);
  connect(_s.get(), &CallsSharedState::cleanupFinished, this, &CallsService::cleanupFinished);
}

CallsService::~CallsService() {
  // Must come before the waits are cancelled: a resumed step tests its guard, and with the
  // lifetime still open it would go on working in a service that is being destroyed.
  _s->lifetime.end();
  // Every step still waiting ends now: it resumes, finds the service gone and
  // returns, so none stays suspended after the service.
  _s->waits.cancelAll();
  // A session still open is released on its own.
  if (std::shared_ptr<CallSession> session = std::move(_s->session))
    fireAndForget(lumexCallsLog(), "dispose the call session at exit", session->dispose());
}

// Asks the session itself, while muted() gives the shared flag; without a session the answer is
// false.
bool CallsService::isMuted() const { return _s->session && _s->session->muted(); }

// ---- Frames in ----

QCoro::Task<> CallsService::handleCallEvent(Json frame) {
  // The frame is taken by value, so it stays valid in the coroutine while the awaited handlers
  // run. A frame that is no object is dropped, and a missing or unknown event matches no branch
  // and is ignored.
  if (!frame.is_object()) co_return;
  const Json* eventValue = member(frame, "event");
  const QString event = eventValue ? textForm(*eventValue) : QString();
  if (event == QStringLiteral("invite")) {
    co_await _setup->handleInvite(frame, false);
  } else if (event == QStringLiteral("ringing")) {
    _setup->handleRinging(frame);
  } else if (event == QStringLiteral("accept")) {
    co_await _negotiation->handlePeerAccept(frame);
  } else if (event == QStringLiteral("accepted")) {
    _negotiation->enterConnecting();
  } else if (event == QStringLiteral("reject") || event == QStringLiteral("hangup") ||
             event == QStringLiteral("ended")) {
    co_await _teardown->handleRemoteEnd(frame);
  } else if (event == QStringLiteral("busy")) {
    co_await _teardown->handleBusy(frame);
  } else if (event == QStringLiteral("call_log_updated")) {
    const QString chatId = textOr(frame, "chatId", QString());
    // _callLogUpdated calls the hook without testing it, so this test is its precondition.
    if (!chatId.isEmpty() && _s->hooks.onCallLogUpdated) co_await _callLogUpdated(chatId);
  } else if (event == QStringLiteral("sdp")) {
    co_await _negotiation->handleRemoteSdp(frame);
  } else if (event == QStringLiteral("ice")) {
    _negotiation->onRemoteCandidate(frame);
  } else if (event == QStringLiteral("peer_reconnect")) {
    co_await _negotiation->handlePeerReconnect(frame);
  } else if (event == QStringLiteral("reconnected")) {
    co_await _setup->handleReconnected(frame);
  } else if (event == QStringLiteral("error")) {
    co_await _teardown->handleErrorFrame(frame);
  }
}

// Each frame would start a request of its own: a burst for one chat makes
// one more refresh after the one under way, and more chats at once than the
// bound wait for the next frame.
QCoro::Task<> CallsService::_callLogUpdated(QString chatId) {
  // Three frames for one chat during its refresh leave a single mark in the set, so one more
  // request follows, not three.
  if (_callLogRefreshing.contains(chatId)) {
    _callLogAgain.insert(chatId);
    co_return;
  }
  // Tested after the check above, so a chat already being refreshed can still ask for another
  // round when all 8 places are taken. A ninth chat is turned away and not remembered.
  if (_callLogRefreshing.size() >= maxCallLogRefreshes) {
    qCInfo(lumexCallsLog) << "too many call-log refreshes at once: one is left for later";
    co_return;
  }
  const auto alive = _s->lifetime.guard();
  _callLogRefreshing.insert(chatId);
  std::exception_ptr failure;
  do {
    // The mark is cleared before the request starts. Cleared afterwards, it would swallow a frame
    // that came during the request, and its news might be missing from the answer.
    _callLogAgain.remove(chatId);
    try {
      co_await _s->hooks.onCallLogUpdated(chatId);
    } catch (...) {
      // Handed on once the refresh is no longer under way.
      failure = std::current_exception();
    }
    // Has to come before the loop condition, which reads a member. If the service has gone, a
    // caught failure is dropped with it.
    if (!alive) co_return;
  } while (!failure && _callLogAgain.contains(chatId));
  // Reached after a failure too: a chat left in this set would count as under way for good, take
  // one of the places and never be refreshed again.
  _callLogRefreshing.remove(chatId);
  _callLogAgain.remove(chatId);
  if (failure) std::rethrow_exception(failure);
}

// ---- Operations ----

QCoro::Task<> CallsService::startOutgoingCall(QString chatId, QString peerName, bool video) {
  co_await _setup->startOutgoingCall(chatId, peerName, video);
}

QCoro::Task<> CallsService::acceptIncoming() { co_await _setup->acceptIncoming(); }

void CallsService::rejectIncoming(bool busy) {
  // Starts the task without waiting for it, for callers that are not coroutines;
  // rejectIncomingAsync is the form to await.
  fireAndForget(lumexCallsLog(), "decline the call", rejectIncomingAsync(busy));
}

QCoro::Task<> CallsService::rejectIncomingAsync(bool busy) { co_await _setup->rejectIncoming(busy); }

void CallsService::hangUp() { fireAndForget(lumexCallsLog(), "hang up", hangUpAsync()); }

QCoro::Task<> CallsService::hangUpAsync() { co_await _teardown->hangUp(false); }

QCoro::Task<> CallsService::userHangUpAsync() {
  // Set before the hang-up starts, so the flag already stands while the teardown runs. hangUpAsync
  // alone leaves it untouched.
  _s->userHungUp = true;
  co_await hangUpAsync();
}

QCoro::Task<> CallsService::presentIncomingFromPush(Json data, bool showNow) {
  co_await _setup->presentIncomingFromPush(data, showNow);
}

QCoro::Task<> CallsService::acceptFromNative(Json data) { co_await _setup->acceptFromNative(data); }

QCoro::Task<> CallsService::rejectFromNative(Json data) { co_await _setup->rejectFromNative(data); }

void CallsService::syncForegroundChat(std::optional<QString> chatId) {
  _s->foregroundChatId = std::move(chatId);
  // The chat is stored in every phase, but the ringtone is chosen again only while a call is
  // ringing here.
  if (_s->phase == CallPhase::incoming) _s->chooseRingtone();
}

void CallsService::onWsReconnected() { _signalling->onWsReconnected(); }

// ---- In-call controls ----

QCoro::Task<> CallsService::toggleMute() {
  if (!_s->session) co_return;
  // The session is switched first and the shared flag is then read back from it, so the flag shows
  // what the session reports.
  _s->session->setMuted(!_s->session->muted());
  _s->setMuted(_s->session->muted());
}

QCoro::Task<> CallsService::toggleSpeaker() {
  const auto alive = _s->lifetime.guard();
  // The new value is fixed here and the shared flag flips before the routes are applied. A second
  // toggle during the waits therefore starts from the new state, while this one keeps applying its
  // own value.
  const bool on = !_s->speakerOn;
  _s->setSpeakerOn(on);
  // The local copy keeps the session alive through the await, even if the shared state lets go of
  // it meanwhile.
  if (const std::shared_ptr<CallSession> session = _s->session) {
    co_await session->applySpeakerRoute(on);
    if (!alive) co_return;
  }
  if (_s->devices.applySpeakerRoute) {
    co_await _s->devices.applySpeakerRoute(on);
    if (!alive) co_return;
  }
  // The destructor cancels this wait too, so the guard is tested again before the shared state is
  // used.
  co_await sleepUnlessCancelled(_s->waits, 200ms);
  if (!alive) co_return;
  _s->syncProximity();
}

QCoro::Task<> CallsService::toggleVideo() {
  // A voice call has no video to toggle, so nothing changes and no notice is sent.
  if (!_s->session || !_s->session->video()) co_return;
  // Without a camera there is nothing to turn on.
  if (!_s->session->hasLocalVideo()) {
    // Both flags are set to off, so session and shared state agree before the notice goes out.
    _s->session->setVideoEnabled(false);
    _s->setVideoEnabled(false);
    emit notice(CallTexts::noCamera);
    co_return;
  }
  const bool enabled = !_s->session->videoEnabled();
  _s->session->setVideoEnabled(enabled);
  _s->setVideoEnabled(enabled);
  _s->syncProximity();
}

QCoro::Task<> CallsService::switchCamera() {
  const auto alive = _s->lifetime.guard();
  if (const std::shared_ptr<CallSession> session = _s->session) {
    co_await session->switchCamera();
    if (!alive) co_return;
  }
  // Sent without a session as well; observers must cope with there being none.
  emit streamsChanged();
}

QCoro::Task<> CallsService::toggleRecording() {
  if (!_s->recorder || !_s->activeCall) co_return;
  // A copy, because the active call can change or end while the recorder works; the copy lives in
  // this coroutine until the toggle is done.
  const ActiveCallInfo call = *_s->activeCall;
  co_await _s->recorder->toggle(call);
}

QCoro::Task<> CallsService::ensureVideoCallScreenAwake() {
  if (!_s->isVideoCall()) co_return;
  _s->setSpeakerOn(true);
  // Nothing of the service is touched after this await, so no lifetime guard is taken; a step
  // added below it would need one.
  if (_s->devices.setProximityCallEnabled) co_await _s->devices.setProximityCallEnabled(false);
}

}  // namespace lumex
