#pragma once
// The desktop's camera outside a call: a live picture for a preview, a photo
// taken from it, or a video recorded with the microphone's sound into an MP4
// (H.264 and AAC). It opens the same devices a call does
// (`CallMediaDevices`: the system's camera and microphone, or the sources a
// test installs), so "is there a camera" has one answer everywhere.
//
// One capture serves one take. Everything runs on the UI thread; GStreamer's
// threads only post the newest frame to it.

#include <qcoro/qcorotask.h>

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <memory>
#include <optional>

#include "features/calls/webrtc/web_rtc_call_session.h"

typedef struct _GstElement GstElement;

namespace lumex {

class CameraCapture : public QObject {
  Q_OBJECT
  // The camera's picture is running (a preview or a recording).
  Q_PROPERTY(bool running READ running NOTIFY stateChanged)
  // A video is being recorded.
  Q_PROPERTY(bool recording READ recording NOTIFY stateChanged)
  // How long the recording has run, counted from the first frame of the
  // camera's picture it took (a camera can take a while to start).
  Q_PROPERTY(qint64 elapsedMs READ elapsedMs NOTIFY elapsedChanged)
  // Frames the camera has delivered so far.
  Q_PROPERTY(qint64 frames READ frames NOTIFY framesChanged)

 public:
  static inline const QString noCameraText = QStringLiteral("Камера не найдена");

  explicit CameraCapture(QObject* parent = nullptr);
  CameraCapture(CallMediaDevices devices, QObject* parent = nullptr);
  ~CameraCapture() override;

  // Whether a camera opens (the installed devices by default).
  static bool cameraAvailable();
  static bool cameraAvailable(const CallMediaDevices& devices);

  // Starts the camera's picture only, for a photo; false when it does not
  // start.
  bool startPreview();
  // Starts recording into `path` (an .mp4), with sound when a microphone
  // opens; `limitMs` > 0 raises `limitReached` once that much is recorded.
  // The take begins with the camera's first frame: sound before it is left
  // out.
  bool startRecording(const QString& path, qint64 limitMs = 0);
  // Ends a recording and waits until its file is complete: the path, or
  // none when nothing usable was written (also when the camera gave no
  // picture before the end; `lastError` says why).
  QCoro::Task<std::optional<QString>> finish();
  // Stops without keeping anything (a recording's file is removed).
  void cancel();
  // Saves the newest frame as a JPEG picture; false without a frame.
  bool takePhoto(const QString& path);

  // The preview shows in this sink (not owned; nullptr: none).
  Q_INVOKABLE void setVideoSink(QVideoSink* sink);

  bool running() const { return _pipeline != nullptr; }
  bool recording() const { return _pipeline && !_path.isEmpty(); }
  qint64 elapsedMs() const { return _elapsedMs; }
  qint64 frames() const { return _frames; }
  QString lastError() const { return _lastError; }
  // The camera stopped with an error (it went away, or its picture could
  // not be used); nothing more comes from it.
  bool failed() const { return _failed; }

  // UI thread: shows the newest frame the camera posted.
  void takeNewestFrame();

  struct Shared;

 signals:
  void stateChanged();
  void elapsedChanged();
  void framesChanged();
  // The recording reached its limit; the owner finishes it.
  void limitReached();
  // The picture ended: after `finish`'s end of stream, when the camera
  // stopped by itself, or on an error (`failed`).
  void ended();

 private:
  bool _start(const QString& description, bool withRecording);
  void _poll();
  void _stop();
  // The recording's clock starts once a frame of the picture was recorded.
  void _startClockWithThePicture();

  CallMediaDevices _devices;
  GstElement* _pipeline = nullptr;
  std::shared_ptr<Shared> _shared;
  QPointer<QVideoSink> _sink;
  QVideoFrame _newest;
  QString _path;
  QString _lastError;
  qint64 _limitMs = 0;
  qint64 _elapsedMs = 0;
  qint64 _frames = 0;
  bool _withSound = false;
  bool _limitSaid = false;
  bool _ended = false;
  bool _failed = false;
  QElapsedTimer _clock;
  QTimer _ticker;
};

}  // namespace lumex
