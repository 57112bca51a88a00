#pragma once
// The one audio player of an open chat: a local file loaded at a time,
// played at the chosen speed, its position, length and end reported.

#include <QObject>
#include <QString>
#include <optional>

class QAudioOutput;
class QMediaPlayer;

namespace lumex {

class ChatAudioPlayer : public QObject {
  Q_OBJECT

 public:
  explicit ChatAudioPlayer(QObject* parent = nullptr);
  ~ChatAudioPlayer() override;

  void stop();
  // Loads a local file; its length when the player already knows it.
  std::optional<qint64> load(const QString& path);
  void setSpeed(double speed);
  void play();
  void pause();
  bool isPlaying() const;
  qint64 position() const;
  QString loadedPath() const { return _path; }

 signals:
  void positionChanged(qint64 positionMs);
  void durationChanged(qint64 durationMs);
  // Playback reached the end of the file (an end reported before any of the
  // file played starts it again instead, a few times at most).
  void completed();
  // The file could not be played (unreadable, or no decoder for it).
  void failed();
  // Playing started or stopped.
  void playingChanged();
  // The first time the output is running after `play` (a position past 0).
  void soundStarted();

 private:
  void _onEnd();
  void _start();
  void _applyOwedRate();

  QMediaPlayer* _player;
  QAudioOutput* _output;
  QString _path;
  double _speed = 1.0;
  // A start from a stop that has yet to get the chosen rate.
  bool _rateOwed = false;
  bool _awaitingSound = false;
  // How often the loaded file was started again after an end at its start.
  static constexpr int maxRestartsAtStart = 3;
  int _restartsAtStart = 0;
  // Rises with every load, pause and stop: a restart queued before one of
  // them is dropped.
  quint64 _generation = 0;
};

}  // namespace lumex
