/*
 * Drives one media player and its audio output for a single local file and turns their signals
 * into the state QML binds to. start() checks the file, attaches the output and begins playback;
 * after that the player's own signals end the loading state, restart or stop the hide timer, or
 * lead to _fail. Failure is final for the object: transport calls then do nothing, and only
 * opening the file elsewhere or closing remains.
 */
#include "ui/media/chat_video_player_view_model.h"

#include <qcoro/qcorotask.h>

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QUrl>
#include <cmath>

#include "features/chats/media/attachment_actions.h"
#include "platform/log.h"
#include "ui/media/media_log.h"
#include "ui/shell/app_router.h"

namespace lumex {

namespace {

// The desktop's answer may come after the screen has closed, so `player` is touched only once the
// guard has been checked. The path is taken by value to live in the coroutine.
QCoro::Task<> openWithDesktop(QString path, Lifetime::Guard alive, ChatVideoPlayerViewModel* player) {
  const Lifetime::Guard owner = alive;
  const OpenFileOutcome outcome = co_await AttachmentActions::openLocalFile(path);
  if (!owner) co_return;
  if (outcome.kind == OpenFileOutcome::Kind::error) emit player->snack(outcome.message);
}

}  // namespace

ChatVideoPlayerViewModel::ChatVideoPlayerViewModel(QObject* parent)
    : QObject(parent), _player(new QMediaPlayer(this)), _audio(new QAudioOutput(this)) {
  _player->setAudioOutput(_audio);
  _hideTimer.setSingleShot(true);
  _hideTimer.setInterval(controlsHideMs);
  connect(&_hideTimer, &QTimer::timeout, this, &ChatVideoPlayerViewModel::hideTimerFired);
  connect(_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
    // Paused or at its end, the video keeps its controls on screen.
    if (state == QMediaPlayer::PlayingState) {
      _scheduleHideControls();
    } else {
      _hideTimer.stop();
      _setControlsVisible(true);
    }
    emit stateChanged();
  });
  connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
    switch (status) {
      case QMediaPlayer::InvalidMedia:
        // An unplayable file may be reported both here and through errorOccurred; _fail acts on
        // the first report only.
        _fail(QString());
        break;
      case QMediaPlayer::LoadedMedia:
      case QMediaPlayer::BufferingMedia:
      case QMediaPlayer::BufferedMedia:
      case QMediaPlayer::EndOfMedia:
        _setLoading(false);
        break;
      case QMediaPlayer::NoMedia:
      case QMediaPlayer::LoadingMedia:
      case QMediaPlayer::StalledMedia:
        break;
    }
  });
  connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
    if (error != QMediaPlayer::NoError) _fail(QString());
  });
  connect(_player, &QMediaPlayer::positionChanged, this, &ChatVideoPlayerViewModel::positionChanged);
  // Shares the position's signal because positionText contains both times.
  connect(_player, &QMediaPlayer::durationChanged, this, &ChatVideoPlayerViewModel::positionChanged);
  connect(_audio, &QAudioOutput::volumeChanged, this, &ChatVideoPlayerViewModel::volumeChanged);
  connect(_audio, &QAudioOutput::mutedChanged, this, &ChatVideoPlayerViewModel::volumeChanged);
}

ChatVideoPlayerViewModel::~ChatVideoPlayerViewModel() {
  _lifetime.end();
  _hideTimer.stop();
  // stop() can change the playback state, and the handlers must not run on an object being
  // destroyed. The player and the audio output are children, deleted only later by QObject's
  // destructor.
  _player->disconnect(this);
  _audio->disconnect(this);
  _player->stop();
}

void ChatVideoPlayerViewModel::setPath(const QString& path) {
  if (path == _path) return;
  _path = path;
  emit sourceChanged();
}

void ChatVideoPlayerViewModel::setTitle(const QString& title) {
  if (title == _title) return;
  _title = title;
  emit sourceChanged();
}

void ChatVideoPlayerViewModel::setCircular(bool circular) {
  if (circular == _circular) return;
  _circular = circular;
  emit sourceChanged();
}

void ChatVideoPlayerViewModel::setVideoOutput(QObject* output) {
  if (output == _videoOutput) return;
  _videoOutput = output;
  // Before start() the output is only remembered; start() hands it over.
  if (_started) _player->setVideoOutput(output);
  emit videoOutputChanged();
}

bool ChatVideoPlayerViewModel::playing() const {
  return _player->playbackState() == QMediaPlayer::PlayingState;
}

qint64 ChatVideoPlayerViewModel::position() const { return _player->position(); }

qint64 ChatVideoPlayerViewModel::duration() const { return _player->duration(); }

QString ChatVideoPlayerViewModel::clock(qint64 ms) {
  // Negative times count as 0 and part seconds are dropped. 7325900 ms is 7325 s, so 2 hours, 122
  // % 60 = 2 minutes and 5 seconds: "2:02:05".
  const qint64 seconds = std::max<qint64>(0, ms) / 1000;
  const qint64 hours = seconds / 3600;
  const QString minutesSeconds = QStringLiteral("%1:%2")
                                     .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                                     .arg(seconds % 60, 2, 10, QLatin1Char('0'));
  return hours > 0 ? QString::number(hours) + QLatin1Char(':') + minutesSeconds : minutesSeconds;
}

QString ChatVideoPlayerViewModel::positionText() const {
  return clock(position()) + QStringLiteral(" / ") + clock(duration());
}

double ChatVideoPlayerViewModel::volume() const { return _audio->volume(); }

void ChatVideoPlayerViewModel::setVolume(double volume) {
  // 1.4 becomes 1.0 and -0.2 becomes 0; a volume of 0 leaves the mute state as it is.
  const float clamped = float(std::clamp(volume, 0.0, 1.0));
  _audio->setVolume(clamped);
  // Turning the volume up again ends a mute.
  if (clamped > 0 && _audio->isMuted()) _audio->setMuted(false);
}

bool ChatVideoPlayerViewModel::muted() const { return _audio->isMuted(); }

void ChatVideoPlayerViewModel::setMuted(bool muted) { _audio->setMuted(muted); }

void ChatVideoPlayerViewModel::start() {
  if (_started) return;
  // Set before the checks, so a start that fails is not tried again.
  _started = true;
  // Kept after a later playback failure, where it decides whether the desktop's player is offered.
  _fileThere = !_path.isEmpty() && QFileInfo(_path).isFile();
  if (!_fileThere) {
    _fail(missingText);
    return;
  }
  if (!_player->isAvailable()) {
    _fail(QString());
    return;
  }
  if (_videoOutput) _player->setVideoOutput(_videoOutput.data());
  _player->setLoops(1);
  _audio->setVolume(1.0f);
  _player->setSource(QUrl::fromLocalFile(_path));
  // setSource can already have led to _fail through the connected signals; playing must not
  // follow.
  if (_failed) return;
  _player->play();
}

void ChatVideoPlayerViewModel::togglePlay() {
  if (_failed || !_started) return;
  if (playing())
    _player->pause();
  else
    _player->play();
}

void ChatVideoPlayerViewModel::seek(double ms) {
  // NaN and infinities are refused, as they have no meaningful conversion to qint64.
  if (_failed || !_started || !std::isfinite(ms)) return;
  const qint64 length = duration();
  // The 1e15 cap keeps the conversion in range. At 2000 ms a step of -5000 asks for -3000 and
  // lands on 0.
  qint64 target = ms > 0 ? qint64(std::min(ms, 1e15)) : 0;
  // A length of 0 means it is not known yet, so there is no upper bound; with 120000, a request
  // for 125000 ends at 120000.
  if (length > 0) target = std::min(target, length);
  _player->setPosition(target);
  emit positionChanged();
}

void ChatVideoPlayerViewModel::surfaceTapped() {
  if (_controlsVisible) {
    // A timer left running would later hide controls that had been shown again.
    _hideTimer.stop();
    _setControlsVisible(false);
  } else {
    revealControls();
  }
}

void ChatVideoPlayerViewModel::revealControls() {
  _setControlsVisible(true);
  _scheduleHideControls();
}

void ChatVideoPlayerViewModel::openExternally() {
  // True only after start() has found the file, so a missing one is never passed on.
  if (!_fileThere) return;
  fireAndForget(lumexUiMediaLog(), "open a video with the desktop",
                openWithDesktop(_path, _lifetime.guard(), this));
}

void ChatVideoPlayerViewModel::close() {
  _hideTimer.stop();
  _player->stop();
  // Playback is stopped first, so no sound goes on while the page leaves; without a router that is
  // all that happens.
  if (AppRouter* router = AppRouter::of(this)) router->pop();
}

void ChatVideoPlayerViewModel::hideTimerFired() {
  _hideTimer.stop();
  // Playback is tested again, since the controls must stay while the video stands.
  if (playing()) _setControlsVisible(false);
}

void ChatVideoPlayerViewModel::_fail(const QString& detail) {
  if (_failed) return;
  // Set before stop(), so signals raised by it find the failure recorded: a second _fail returns
  // and the hide timer is not started.
  _failed = true;
  _failureDetail = detail;
  _loading = false;
  _hideTimer.stop();
  _player->stop();
  _controlsVisible = true;
  emit controlsVisibleChanged();
  emit stateChanged();
}

void ChatVideoPlayerViewModel::_setLoading(bool loading) {
  if (loading == _loading) return;
  _loading = loading;
  emit stateChanged();
}

void ChatVideoPlayerViewModel::_setControlsVisible(bool visible) {
  if (visible == _controlsVisible) return;
  _controlsVisible = visible;
  emit controlsVisibleChanged();
}

void ChatVideoPlayerViewModel::_scheduleHideControls() {
  // Stopping first gives each use of the controls the full delay again, and leaves the timer off
  // when the controls are hidden, playback failed or the video stands.
  _hideTimer.stop();
  if (_controlsVisible && !_failed && playing()) _hideTimer.start();
}

}  // namespace lumex
