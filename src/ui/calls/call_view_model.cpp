/*
 * Sits between a CallsService and the call page. The service's signals reach _onChanged, which
 * starts the duration timer, emits the page's change signals and, once the call is over, runs
 * _finish; taps go the other way as calls on the service. _bindVideo joins the session's streams
 * with the page's sinks, whichever comes first. _closing is set by _finish and from then on stops
 * rebinding and lets the screen sleep. Signals may arrive before componentComplete, so closing
 * waits for _started.
 */
#include "ui/calls/call_view_model.h"

#include <qcoro/qcorotimer.h>

#include <QTextBoundaryFinder>
#include <QVideoSink>
#include <functional>

#include "base/text/foreign_text.h"
#include "core/ui/user_facing_error.h"
#include "features/calls/calls_log.h"
#include "features/calls/data/call_audio_route.h"
#include "features/calls/data/call_recorder.h"
#include "features/calls/data/call_screen_wake.h"
#include "features/calls/data/calls_service.h"
#include "platform/log.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/app_router.h"

namespace lumex {

using namespace std::chrono_literals;

namespace {

// The chat's avatar for the peer (the chat id, the name), if the screens have one.
std::function<QString(QString, QString)> installedAvatarSource(const QObject* screen) {
  ScreenContext* screens = ScreenContext::of(screen);
  // An empty function when there is no context or no source; avatar() then uses the initial.
  return screens ? screens->callAvatarFor : nullptr;
}

bool isBusyText(const QString& text) {
  return text == QStringLiteral("Занято") || text == QStringLiteral("busy");
}

}  // namespace

CallViewModel::CallViewModel(QObject* parent) : CallViewModel(nullptr, parent) {}

CallViewModel::CallViewModel(CallsService* service, QObject* parent) : QObject(parent) {
  _timer.setInterval(1000);
  connect(&_timer, &QTimer::timeout, this, [this]() {
    // The shown call time is this count of one-second ticks.
    ++_elapsed;
    emit statusTextChanged();
  });
  _use(service);
}

void CallViewModel::classBegin() {
  // A service given to the constructor stays; a second _use would connect its signals twice.
  if (!_service) _use(ScreenContext::port(this, &ScreenContext::calls));
}

void CallViewModel::_use(CallsService* service) {
  // Without a service the object still works: getters fall back and actions do nothing.
  if (!service) return;
  _service = service;
  const auto changed = [this]() { _onChanged(); };
  connect(_service, &CallsService::phaseChanged, this, changed);
  connect(_service, &CallsService::activeCallChanged, this, changed);
  connect(_service, &CallsService::statusMessageChanged, this, changed);
  const auto controls = [this]() {
    emit controlsChanged();
    // The speaker and video are inputs of the screen wake, so it is worked out again with them.
    _syncScreenWake();
  };
  connect(_service, &CallsService::mutedChanged, this, controls);
  connect(_service, &CallsService::videoEnabledChanged, this, controls);
  connect(_service, &CallsService::speakerOnChanged, this, controls);
  connect(_service, &CallsService::phaseChanged, this, controls);
  if (CallRecorder* recorder = _service->recorder())
    connect(recorder, &CallRecorder::isRecordingChanged, this, controls);
  connect(_service, &CallsService::streamsChanged, this, [this]() {
    _bindVideo();
    emit streamsChanged();
  });
  connect(_service, &CallsService::notice, this,
          [this](const QString& text) { UiNotifier::showSnackBarFor(this, text); });
}

CallViewModel::~CallViewModel() {
  _lifetime.end();
  // _syncScreenWake asks for nothing before _started, so without it there is nothing to release.
  if (_started) fireAndForget(lumexCallsUiLog(), "let the screen sleep", CallScreenWake::setKeepOn(false));
  // _finish nulls both sinks, so this runs when the page goes without it; the session must not
  // keep pointers to sinks of a page that is gone.
  if (_service && _service->session() && (_localSink || _remoteSink))
    _service->session()->setVideoSinks(nullptr, nullptr);
}

// ---- Texts ----

QString CallViewModel::formatDuration(qint64 seconds) {
  // 65 gives "01:05" and 3725 gives "01:02:05": the hours, when shown, have two digits as well.
  const auto two = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
  const qint64 hours = seconds / 3600;
  const qint64 minutes = (seconds / 60) % 60;
  const qint64 rest = seconds % 60;
  if (hours > 0) return two(hours) + QLatin1Char(':') + two(minutes) + QLatin1Char(':') + two(rest);
  return two(minutes) + QLatin1Char(':') + two(rest);
}

QString CallViewModel::statusLabel(CallPhase phase, bool video, const std::optional<QString>& message,
                                   qint64 elapsedSeconds) {
  // Busy wins over the phase: with "busy" and the ended phase the text is "Занято", not
  // "Завершён".
  if (message && isBusyText(*message)) return QStringLiteral("Занято");
  switch (phase) {
    case CallPhase::idle:
      return {};
    case CallPhase::outgoing:
      return video ? QStringLiteral("Видеовызов…") : QStringLiteral("Вызов…");
    case CallPhase::incoming:
      return video ? QStringLiteral("Входящий видеозвонок") : QStringLiteral("Входящий звонок");
    case CallPhase::connecting:
      return QStringLiteral("Соединение…");
    case CallPhase::active:
      return formatDuration(elapsedSeconds);
    case CallPhase::ended:
      return QStringLiteral("Завершён");
  }
  return {};
}

QString CallViewModel::shownMessage(const std::optional<QString>& message) {
  if (!message) return {};
  const QString text = message->trimmed();
  // Empty means nothing to show, and _finish then skips its pause.
  if (text.isEmpty()) return {};
  if (text == QStringLiteral("busy") || text == QStringLiteral("peer_busy")) return QStringLiteral("Занято");
  return userFacingText(text, QStringLiteral("Не удалось соединить звонок. Попробуйте ещё раз."));
}

QString CallViewModel::initialAvatar(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("?");
  // The first grapheme, not the first QChar, so that an emoji or a letter with a combining mark
  // stays whole. " anna" gives "A".
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, trimmed);
  const qsizetype end = graphemes.toNextBoundary();
  return trimmed.left(end > 0 ? end : 1).toUpper();
}

// ---- State ----

CallPhase CallViewModel::_phase() const { return _service ? _service->phase() : CallPhase::ended; }

void CallViewModel::setPeerName(const QString& name) {
  if (_peerName == name) return;
  _peerName = name;
  emit callChanged();
}

void CallViewModel::setVideo(bool video) {
  if (_video == video) return;
  _video = video;
  emit callChanged();
  emit statusTextChanged();
}

QString CallViewModel::_peerNameGiven() const {
  // The running call's name goes before the one set by the page, and is returned raw; name()
  // contains it for display.
  if (_service && _service->activeCall()) return _service->activeCall()->peerName;
  return _peerName;
}

// The name the peer chose: an override in it must not reverse what follows.
QString CallViewModel::name() const { return ForeignText::contained(_peerNameGiven()); }

QString CallViewModel::avatar() const {
  const QString shownName = _peerNameGiven();
  const std::function<QString(QString, QString)> avatarFor = installedAvatarSource(this);
  if (_service && _service->activeCall() && !_service->activeCall()->chatId.isEmpty() && avatarFor) {
    try {
      const QString photo = avatarFor(_service->activeCall()->chatId, shownName);
      if (!photo.isEmpty()) return photo;
    } catch (const std::exception&) {
      // The initials stand in for a photo that cannot be read.
      logCaught(lumexCallsUiLog(), "find the caller's photo", std::current_exception());
    }
  }
  return initialAvatar(shownName);
}

bool CallViewModel::isVideo() const { return _video || (_service && _service->isVideoCall()); }

bool CallViewModel::videoLayout() const {
  return isVideo() && (_phase() == CallPhase::connecting || _phase() == CallPhase::active);
}

QString CallViewModel::statusText() const {
  // A closing screen still shows its end text: the call is over, also once
  // the service went on to idle.
  const CallPhase phase = _closing && _phase() == CallPhase::idle ? CallPhase::ended : _phase();
  // Without a service _phase is ended, so the text is "Завершён".
  return statusLabel(phase, isVideo(), _service ? _service->statusMessage() : std::nullopt, _elapsed);
}

QString CallViewModel::message() const {
  return shownMessage(_service ? _service->statusMessage() : std::nullopt);
}

bool CallViewModel::muted() const { return _service && _service->isMuted(); }
bool CallViewModel::videoEnabled() const { return !_service || _service->videoEnabled(); }
bool CallViewModel::speakerOn() const { return _service && _service->speakerOn(); }
bool CallViewModel::canChooseSpeaker() const { return CallAudioRoute::speakerChoiceAudible; }
bool CallViewModel::canRecord() const { return _service && _service->recorder() && active(); }
// canRecord has already tested the service and the recorder for null.
bool CallViewModel::recording() const { return canRecord() && _service->recorder()->isRecording(); }
bool CallViewModel::hasLocalVideo() const {
  return _service && _service->session() && _service->session()->hasLocalVideo();
}
bool CallViewModel::hasRemoteVideo() const {
  return _service && _service->session() && _service->session()->hasRemoteVideo();
}

// idle counts as over too, and so does a missing service, whose phase reads as ended; such a
// screen closes itself soon after it completes.
bool CallViewModel::_ended() const { return _phase() == CallPhase::ended || _phase() == CallPhase::idle; }

void CallViewModel::componentComplete() {
  // Set first: _syncScreenWake below does nothing until it holds.
  _started = true;
  if (_service) {
    _service->markUiOpen();
    if (_service->isVideoCall())
      fireAndForget(lumexCallsUiLog(), "keep a video call's screen awake",
                    _service->ensureVideoCallScreenAwake());
  }
  if (active()) _startTimer();
  _syncScreenWake();
  // The call may have ended before the screen was shown.
  QTimer::singleShot(0, this, [this]() {
    // Runs from the event loop, after component creation, so _finish does not pop a page still
    // being built. With this object as context it is dropped if the object goes first.
    _bindVideo();
    if (_ended()) fireAndForget(lumexCallsUiLog(), "close the call screen", _finish());
  });
}

void CallViewModel::_onChanged() {
  // Only a stopped timer is started: _startTimer restarts the current second, so doing it on each
  // signal would delay the next tick.
  if (active() && !_timer.isActive()) _startTimer();
  _syncScreenWake();
  emit callChanged();
  emit statusTextChanged();
  emit controlsChanged();
  // Before _started the end is left to the check queued by componentComplete.
  if (_started && _ended()) {
    fireAndForget(lumexCallsUiLog(), "close the call screen", _finish());
  } else {
    _bindVideo();
  }
}

void CallViewModel::_syncScreenWake() {
  if (!_started) return;
  // A video call, or one on the speaker, keeps the screen on; _closing releases it whatever the
  // call state.
  fireAndForget(lumexCallsUiLog(), "follow the screen wake",
                CallScreenWake::setKeepOn(!_closing && (isVideo() || speakerOn())));
}

void CallViewModel::_startTimer() {
  _timer.stop();
  _timer.start();
}

void CallViewModel::_bindVideo() {
  // Once _finish has detached the sinks, a late stream signal must not attach any again.
  if (_closing || !_service || !_service->session()) return;
  // With no sinks from the page yet, the session's are left as they are; a single null sink of the
  // two is passed on.
  if (!_localSink && !_remoteSink) return;
  _service->session()->setVideoSinks(_localSink, _remoteSink);
}

void CallViewModel::setVideoSinks(QVideoSink* local, QVideoSink* remote) {
  _localSink = local;
  _remoteSink = remote;
  // Streams may have come before the sinks; if not, streamsChanged binds them later.
  _bindVideo();
}

// ---- Actions ----

void CallViewModel::accept() {
  if (_service) fireAndForget(lumexCallsUiLog(), "answer the call", _service->acceptIncoming());
}

void CallViewModel::decline() {
  if (_service) _service->rejectIncoming();
}

void CallViewModel::toggleMute() {
  if (_service) fireAndForget(lumexCallsUiLog(), "toggle the microphone", _service->toggleMute());
}

void CallViewModel::toggleSpeaker() {
  if (_service) fireAndForget(lumexCallsUiLog(), "toggle the speaker", _service->toggleSpeaker());
}

void CallViewModel::toggleVideo() {
  if (_service) fireAndForget(lumexCallsUiLog(), "toggle the camera", _service->toggleVideo());
}

void CallViewModel::switchCamera() {
  if (_service && _service->videoEnabled())
    fireAndForget(lumexCallsUiLog(), "switch the camera", _service->switchCamera());
}

void CallViewModel::toggleRecording() {
  if (_service && canRecord())
    fireAndForget(lumexCallsUiLog(), "toggle the recording", _service->toggleRecording());
}

void CallViewModel::hangUp() {
  if (_service) fireAndForget(lumexCallsUiLog(), "hang up", _service->userHangUpAsync());
}

void CallViewModel::back() { fireAndForget(lumexCallsUiLog(), "leave the call screen", _back()); }

QCoro::Task<> CallViewModel::_back() {
  if (!_service) co_return;
  const auto alive = _lifetime.guard();
  // A ringing call is refused; any other is hung up and waited for.
  if (incoming()) {
    _service->rejectIncoming();
  } else {
    co_await _service->userHangUpAsync();
  }
  // The service's signal may already have started _finish during the wait.
  if (!alive || _closing) co_return;
  // Leaves time for the service to report the end, in which case _onChanged closes the screen and
  // nothing is left to do here.
  co_await QCoro::sleepFor(400ms);
  if (!alive || _closing) co_return;
  if (_ended()) co_await _finish();
}

QCoro::Task<> CallViewModel::_finish() {
  // Reached from _onChanged, the queued first check and _back; _closing lets the first one through
  // and no other.
  if (_closing) co_return;
  const auto alive = _lifetime.guard();
  // Set before _syncScreenWake, which reads it to let the screen sleep, and before the first
  // co_await.
  _closing = true;
  _timer.stop();
  _syncScreenWake();
  if (_service && _service->session()) _service->session()->setVideoSinks(nullptr, nullptr);
  _localSink = nullptr;
  _remoteSink = nullptr;
  const QString shown = message();
  if (!shown.isEmpty() && !shown.contains(QStringLiteral("Плохая сеть"))) {
    // The end text stays a moment so that it can be read.
    emit callChanged();
    emit statusTextChanged();
    co_await QCoro::sleepFor(900ms);
    if (!alive) co_return;
  }
  AppRouter* router = AppRouter::of(this);
  // Pops only while the call is on top; after the pause another page may be there, and popping
  // would close that one.
  if (router && router->topRoute() == QStringLiteral("/call")) router->pop();
}

}  // namespace lumex
