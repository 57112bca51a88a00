#pragma once
// The call screen: the peer's name and avatar, the call's status or running
// duration, the incoming layout with decline and accept, the in-call controls,
// and for a video call the peer's video over the screen with the own camera
// in a small preview. It holds no call logic: every action is a call into the
// call service, and the screen closes itself once the call has ended.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QTimer>
#include <QVideoSink>
#include <memory>
#include <optional>

#include "features/calls/domain/call_phase.h"
#include "platform/lifetime.h"

namespace lumex {

class CallsService;

class CallViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  // From the route: the name and video flag to show until the service has a call.
  Q_PROPERTY(QString peerName READ peerName WRITE setPeerName NOTIFY callChanged)
  Q_PROPERTY(bool video READ video WRITE setVideo NOTIFY callChanged)
  Q_PROPERTY(QString name READ name NOTIFY callChanged)
  Q_PROPERTY(QString avatar READ avatar NOTIFY callChanged)
  Q_PROPERTY(bool isVideo READ isVideo NOTIFY callChanged)
  Q_PROPERTY(bool incoming READ incoming NOTIFY callChanged)
  Q_PROPERTY(bool active READ active NOTIFY callChanged)
  // The peer's video fills the screen (a video call from connecting on).
  Q_PROPERTY(bool videoLayout READ videoLayout NOTIFY callChanged)
  Q_PROPERTY(QString statusText READ statusText NOTIFY statusTextChanged)
  // The service's end, error or status text as shown, or empty.
  Q_PROPERTY(QString message READ message NOTIFY callChanged)
  Q_PROPERTY(bool muted READ muted NOTIFY controlsChanged)
  Q_PROPERTY(bool videoEnabled READ videoEnabled NOTIFY controlsChanged)
  Q_PROPERTY(bool speakerOn READ speakerOn NOTIFY controlsChanged)
  // The "Динамик"/"Трубка" control is shown only where it moves the sound.
  Q_PROPERTY(bool canChooseSpeaker READ canChooseSpeaker CONSTANT)
  Q_PROPERTY(bool canRecord READ canRecord NOTIFY controlsChanged)
  Q_PROPERTY(bool recording READ recording NOTIFY controlsChanged)
  Q_PROPERTY(bool hasLocalVideo READ hasLocalVideo NOTIFY streamsChanged)
  Q_PROPERTY(bool hasRemoteVideo READ hasRemoteVideo NOTIFY streamsChanged)

 public:
  explicit CallViewModel(QObject* parent = nullptr);
  CallViewModel(CallsService* service, QObject* parent = nullptr);
  ~CallViewModel() override;

  // The status line: by phase, or "Занято" for a busy peer.
  static QString statusLabel(CallPhase phase, bool video, const std::optional<QString>& message,
                             qint64 elapsedSeconds);
  static QString formatDuration(qint64 seconds);
  static QString shownMessage(const std::optional<QString>& message);
  // The first character of the trimmed name in upper case, "?" for none.
  static QString initialAvatar(const QString& name);

  QString peerName() const { return _peerName; }
  void setPeerName(const QString& name);
  bool video() const { return _video; }
  void setVideo(bool video);
  QString name() const;
  QString avatar() const;
  bool isVideo() const;
  bool incoming() const { return _phase() == CallPhase::incoming; }
  bool active() const { return _phase() == CallPhase::active; }
  bool videoLayout() const;
  QString statusText() const;
  QString message() const;
  bool muted() const;
  bool videoEnabled() const;
  bool speakerOn() const;
  bool canChooseSpeaker() const;
  bool canRecord() const;
  bool recording() const;
  bool hasLocalVideo() const;
  bool hasRemoteVideo() const;
  qint64 elapsedSeconds() const { return _elapsed; }
  bool closing() const { return _closing; }

  Q_INVOKABLE void accept();
  Q_INVOKABLE void decline();
  Q_INVOKABLE void toggleMute();
  Q_INVOKABLE void toggleSpeaker();
  Q_INVOKABLE void toggleVideo();
  // Does nothing while the own video is off.
  Q_INVOKABLE void switchCamera();
  Q_INVOKABLE void toggleRecording();
  Q_INVOKABLE void hangUp();
  // The window's back request: declines a ringing call, else hangs up.
  Q_INVOKABLE void back();
  // Where the own camera's and the peer's frames go.
  Q_INVOKABLE void setVideoSinks(QVideoSink* local, QVideoSink* remote);

  // Made by QML: the calls service of its engine.
  void classBegin() override;
  void componentComplete() override;

 signals:
  void callChanged();
  void statusTextChanged();
  void controlsChanged();
  void streamsChanged();

 private:
  // Follows the service's call.
  void _use(CallsService* service);
  // The peer's name as the call or the route gives it.
  QString _peerNameGiven() const;
  CallPhase _phase() const;
  void _onChanged();
  void _bindVideo();
  void _startTimer();
  // The screen stays on for a video call or with the loudspeaker on, while
  // the screen is shown.
  void _syncScreenWake();
  QCoro::Task<> _finish();
  QCoro::Task<> _back();
  bool _ended() const;

  QPointer<CallsService> _service;
  QString _peerName = QStringLiteral("Звонок");
  bool _video = false;
  qint64 _elapsed = 0;
  QTimer _timer;
  bool _closing = false;
  bool _started = false;
  QPointer<QVideoSink> _localSink;
  QPointer<QVideoSink> _remoteSink;
  Lifetime _lifetime;
};

}  // namespace lumex
