#pragma once
// The chat's video player: one local file played full window, with
// play/pause, a seek bar, the position and length, volume and mute. The
// controls hide 3 s after they were last shown or used while the video
// plays (never while it stands), and a tap on the picture shows or hides them. A missing file or one the
// media back-end cannot play ends on an error panel, from which the file can be opened in the desktop's own
// player.

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QTimer>
#include <memory>

#include "platform/lifetime.h"

class QAudioOutput;
class QMediaPlayer;

namespace lumex {

class ChatVideoPlayerViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QString path READ path WRITE setPath NOTIFY sourceChanged)
  Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY sourceChanged)
  // A round video note: the picture is drawn in a circle.
  Q_PROPERTY(bool circular READ circular WRITE setCircular NOTIFY sourceChanged)
  // The item that draws the frames (a VideoOutput).
  Q_PROPERTY(QObject* videoOutput READ videoOutput WRITE setVideoOutput NOTIFY videoOutputChanged)
  Q_PROPERTY(bool loading READ loading NOTIFY stateChanged)
  Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
  // The failure's second line: why, when it is known ("Файл не найден на устройстве").
  Q_PROPERTY(QString failureDetail READ failureDetail NOTIFY stateChanged)
  // "Открыть в проигрывателе" is offered only for a file that is there.
  Q_PROPERTY(bool canOpenExternally READ canOpenExternally NOTIFY stateChanged)
  Q_PROPERTY(bool playing READ playing NOTIFY stateChanged)
  Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY controlsVisibleChanged)
  // In milliseconds.
  Q_PROPERTY(double position READ positionMs NOTIFY positionChanged)
  Q_PROPERTY(double duration READ durationMs NOTIFY positionChanged)
  // "00:07 / 02:00".
  Q_PROPERTY(QString positionText READ positionText NOTIFY positionChanged)
  Q_PROPERTY(double volume READ volume WRITE setVolume NOTIFY volumeChanged)
  Q_PROPERTY(bool muted READ muted WRITE setMuted NOTIFY volumeChanged)

 public:
  static inline const QString failedText = QStringLiteral("Не удалось воспроизвести видео");
  static inline const QString missingText = QStringLiteral("Файл не найден на устройстве");
  static constexpr int controlsHideMs = 3000;
  static constexpr qint64 seekStepMs = 5000;

  explicit ChatVideoPlayerViewModel(QObject* parent = nullptr);
  ~ChatVideoPlayerViewModel() override;

  void classBegin() override {}
  // Playback starts once QML has set the path and the video output.
  void componentComplete() override { start(); }

  QString path() const { return _path; }
  void setPath(const QString& path);
  QString title() const { return _title; }
  void setTitle(const QString& title);
  bool circular() const { return _circular; }
  void setCircular(bool circular);
  QObject* videoOutput() const { return _videoOutput; }
  void setVideoOutput(QObject* output);

  bool loading() const { return _loading; }
  bool failed() const { return _failed; }
  QString failureDetail() const { return _failureDetail; }
  bool canOpenExternally() const { return _failed && _fileThere; }
  bool playing() const;
  bool controlsVisible() const { return _controlsVisible; }
  qint64 position() const;
  qint64 duration() const;
  double positionMs() const { return double(position()); }
  double durationMs() const { return double(duration()); }
  QString positionText() const;
  double volume() const;
  void setVolume(double volume);
  bool muted() const;
  void setMuted(bool muted);

  // Opens the file and starts playing it (once; called by QML's completion).
  void start();
  Q_INVOKABLE void togglePlay();
  // To `ms`, kept within the video.
  Q_INVOKABLE void seek(double ms);
  // Arrow keys: 5 s back or forward.
  Q_INVOKABLE void seekBy(double ms) { seek(double(position()) + ms); }
  Q_INVOKABLE void toggleMute() { setMuted(!muted()); }
  // A tap on the picture: hides shown controls at once, else shows them.
  Q_INVOKABLE void surfaceTapped();
  // Shows the controls and starts the hide timer again (a control was used).
  Q_INVOKABLE void revealControls();
  // "Открыть в проигрывателе".
  Q_INVOKABLE void openExternally();
  Q_INVOKABLE void close();

  // "01:05", or "1:02:03" from an hour on.
  static QString clock(qint64 ms);
  // What the hide timer does when it fires; tests call it instead of waiting,
  // after setting a delay that never passes during the test.
  void hideTimerFired();
  void setControlsHideDelay(int ms) { _hideTimer.setInterval(ms); }
  bool hideTimerActive() const { return _hideTimer.isActive(); }
  QMediaPlayer* player() const { return _player; }

 signals:
  void sourceChanged();
  void videoOutputChanged();
  void stateChanged();
  void controlsVisibleChanged();
  void positionChanged();
  void volumeChanged();
  // A short error for a snack bar.
  void snack(const QString& text);

 private:
  void _fail(const QString& detail);
  void _setLoading(bool loading);
  void _setControlsVisible(bool visible);
  void _scheduleHideControls();

  QString _path;
  QString _title;
  bool _circular = false;
  QPointer<QObject> _videoOutput;
  QMediaPlayer* _player = nullptr;
  QAudioOutput* _audio = nullptr;
  QTimer _hideTimer;
  bool _started = false;
  bool _loading = true;
  bool _failed = false;
  bool _fileThere = false;
  QString _failureDetail;
  bool _controlsVisible = true;
  Lifetime _lifetime;
};

}  // namespace lumex
