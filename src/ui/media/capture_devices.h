#pragma once
// What the screens take pictures and sound with outside a call: the camera
// (a live picture for a preview, a photo from it, a video with sound) and the
// microphone (one voice take into a file). The composition root installs the
// desktop's devices in the screens' context; without them a screen finds
// neither camera nor microphone and says so.

#include <qcoro/qcorotask.h>

#include <QFuture>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QVideoSink;

namespace lumex {

// One take from the camera, owned by the screen that shows it. The camera
// dialog binds to its properties and hands it the preview's sink.
class CameraTake : public QObject {
  Q_OBJECT
  // The camera's picture is running (a preview or a recording).
  Q_PROPERTY(bool running READ running NOTIFY stateChanged)
  // A video is being recorded.
  Q_PROPERTY(bool recording READ recording NOTIFY stateChanged)
  // How long the recording has run, from the camera's first frame.
  Q_PROPERTY(qint64 elapsedMs READ elapsedMs NOTIFY elapsedChanged)
  // Frames the camera has delivered so far.
  Q_PROPERTY(qint64 frames READ frames NOTIFY framesChanged)

 public:
  using QObject::QObject;

  // The picture only, for a photo; false when it does not start.
  virtual bool startPreview() = 0;
  // Records into `path` (an .mp4) with sound where a microphone opens;
  // `limitMs` > 0 raises `limitReached` once that much is recorded.
  virtual bool startRecording(const QString& path, qint64 limitMs) = 0;
  // Ends a recording once its file is complete: the path, or none when
  // nothing usable was written.
  virtual QCoro::Task<std::optional<QString>> finish() = 0;
  // Stops without keeping anything.
  virtual void cancel() = 0;
  // Saves the newest frame as a JPEG picture; false without one.
  virtual bool takePhoto(const QString& path) = 0;
  // The camera stopped with an error; nothing more comes from it.
  virtual bool failed() const = 0;

  virtual bool running() const = 0;
  virtual bool recording() const = 0;
  virtual qint64 elapsedMs() const = 0;
  virtual qint64 frames() const = 0;

  // The preview shows in this sink (not owned; nullptr: none).
  Q_INVOKABLE virtual void setVideoSink(QVideoSink* sink) = 0;

 signals:
  void stateChanged();
  void elapsedChanged();
  void framesChanged();
  // The recording reached its limit; the owner finishes it.
  void limitReached();
  // The picture ended by itself, or after `finish`.
  void ended();
};

// One take from the microphone into an .m4a file, on threads of its own.
class MicrophoneRecording {
 public:
  virtual ~MicrophoneRecording() = default;
  // How much sound has reached the file so far.
  virtual qint64 recordedMs() const = 0;
  // The first failure since the last call (the device went away), if any.
  virtual std::optional<QString> takeError() = 0;
  // Ends the take: true once the file is complete. The recording may go
  // before the answer comes.
  virtual QFuture<bool> finish() = 0;
};

class CaptureDevices {
 public:
  virtual ~CaptureDevices() = default;

  virtual bool cameraAvailable() = 0;
  // A camera not started yet, owned by `parent`; nullptr without one.
  virtual CameraTake* openCamera(QObject* parent) = 0;
  virtual bool microphoneAvailable() = 0;
  // Starts recording into `path`; throws std::runtime_error when the
  // microphone or the encoder does not start.
  virtual std::unique_ptr<MicrophoneRecording> recordMicrophone(const QString& path) = 0;

  // The devices installed for the engine that made `object`, else the
  // stand-in that has neither camera nor microphone.
  static CaptureDevices& of(const QObject* object);
};

}  // namespace lumex
