#include "ui/thread/chat_audio_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QUrl>

namespace lumex {

ChatAudioPlayer::ChatAudioPlayer(QObject* parent)
    : QObject(parent), _player(new QMediaPlayer(this)), _output(new QAudioOutput(this)) {
  _player->setAudioOutput(_output);
  connect(_player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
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
    if (status == QMediaPlayer::EndOfMedia) emit completed();
    if (status == QMediaPlayer::InvalidMedia) emit failed();
  });
  connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
    if (error != QMediaPlayer::NoError) emit failed();
  });
  connect(_player, &QMediaPlayer::playbackStateChanged, this, &ChatAudioPlayer::playingChanged);
}

ChatAudioPlayer::~ChatAudioPlayer() { _player->stop(); }

void ChatAudioPlayer::stop() {
  _awaitingSound = false;
  _player->stop();
}

std::optional<qint64> ChatAudioPlayer::load(const QString& path) {
  _path = path;
  _player->setSource(QUrl::fromLocalFile(path));
  const qint64 duration = _player->duration();
  if (duration > 0) return duration;
  return std::nullopt;
}

void ChatAudioPlayer::setSpeed(double speed) { _player->setPlaybackRate(speed); }

void ChatAudioPlayer::play() {
  _awaitingSound = true;
  _player->play();
}

void ChatAudioPlayer::pause() {
  _awaitingSound = false;
  _player->pause();
}

bool ChatAudioPlayer::isPlaying() const { return _player->playbackState() == QMediaPlayer::PlayingState; }

qint64 ChatAudioPlayer::position() const { return _player->position(); }

}  // namespace lumex
