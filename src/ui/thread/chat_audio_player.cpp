#include "ui/thread/chat_audio_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

#include "ui/thread/thread_log.h"

namespace lumex {

ChatAudioPlayer::ChatAudioPlayer(QObject* parent)
    : QObject(parent), _player(new QMediaPlayer(this)), _output(new QAudioOutput(this)) {
  _player->setAudioOutput(_output);
  connect(_player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
    if (position > 0) _applyOwedRate();
    if (_awaitingSound && position > 0) {
      _awaitingSound = false;
      emit soundStarted();
    }
    emit positionChanged(position);
  });
  connect(_player, &QMediaPlayer::durationChanged, this, [this](qint64 duration) {
    if (duration > 0) emit durationChanged(duration);
  });
  connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
    if (status == QMediaPlayer::BufferedMedia) _applyOwedRate();
    if (status == QMediaPlayer::EndOfMedia) _onEnd();
    if (status == QMediaPlayer::InvalidMedia) emit failed();
  });
  connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
    if (error != QMediaPlayer::NoError) emit failed();
  });
  connect(_player, &QMediaPlayer::playbackStateChanged, this, &ChatAudioPlayer::playingChanged);
}

ChatAudioPlayer::~ChatAudioPlayer() { _player->stop(); }

void ChatAudioPlayer::stop() {
  ++_generation;
  _rateOwed = false;
  _awaitingSound = false;
  _player->stop();
}

std::optional<qint64> ChatAudioPlayer::load(const QString& path) {
  ++_generation;
  _rateOwed = false;
  _restartsAtStart = 0;
  _path = path;
  _player->setSource(QUrl::fromLocalFile(path));
  const qint64 duration = _player->duration();
  if (duration > 0) return duration;
  return std::nullopt;
}

void ChatAudioPlayer::setSpeed(double speed) {
  _speed = speed;
  // A start still waiting for its rate takes this one when it runs.
  if (!_rateOwed) _player->setPlaybackRate(speed);
}

void ChatAudioPlayer::play() {
  _awaitingSound = true;
  _start();
}

void ChatAudioPlayer::_start() {
  // The GStreamer backend keeps a rate set while stopped without applying it
  // when playing starts, and ignores a request for the rate it believes it
  // has. So a start from a stop runs at the normal rate, and the chosen one
  // is asked for once the pipeline is running.
  if (_player->playbackState() == QMediaPlayer::StoppedState && _speed != 1.0) {
    _player->setPlaybackRate(1.0);
    _rateOwed = true;
  }
  _player->play();
}

void ChatAudioPlayer::_applyOwedRate() {
  if (!_rateOwed || _player->playbackState() != QMediaPlayer::PlayingState) return;
  _rateOwed = false;
  _player->setPlaybackRate(_speed);
}

void ChatAudioPlayer::pause() {
  ++_generation;
  _awaitingSound = false;
  _player->pause();
}

bool ChatAudioPlayer::isPlaying() const { return _player->playbackState() == QMediaPlayer::PlayingState; }

qint64 ChatAudioPlayer::position() const { return _player->position(); }

void ChatAudioPlayer::_onEnd() {
  // A file loaded right after another one now and then reports its end the
  // moment it is ready, still at its start with its length known, without
  // having played any of it. Started again it plays through; after a few
  // such ends the end is taken as it comes.
  if (_restartsAtStart < maxRestartsAtStart && _player->position() <= 0 && _player->duration() > 0) {
    ++_restartsAtStart;
    qCInfo(lumexUiThreadLog) << "audio ended before it played: starting it again";
    // Not from inside the player's own report; a stop, pause or another file
    // in between wins.
    const quint64 generation = _generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
          if (generation == _generation) _start();
        },
        Qt::QueuedConnection);
    return;
  }
  emit completed();
}

}  // namespace lumex
