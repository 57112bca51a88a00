/*
 * Gives the screens a camera and a microphone by wrapping the capture classes of the calls.
 * DesktopCaptureDevices is the entry point: it tells whether a device is there and creates a take
 * for it. A camera take forwards calls down to CameraCapture and its signals back up, while a
 * microphone recording holds its MicrophoneTake by value and is asked for its state.
 */
#include "app/desktop_capture_devices.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include "features/calls/webrtc/camera_capture.h"
#include "features/calls/webrtc/microphone_take.h"
#include "features/calls/webrtc/web_rtc_call_session.h"

namespace lumex {

namespace {

// A take of the calls' camera capture, as the screens see it.
class DesktopCameraTake : public CameraTake {
 public:
  // The capture is a child of the take, so Qt deletes it along with the take and no destructor is
  // needed. The base is constructed first, which makes this usable as a parent here.
  explicit DesktopCameraTake(QObject* parent) : CameraTake(parent), _capture(new CameraCapture(this)) {
    connect(_capture, &CameraCapture::stateChanged, this, &CameraTake::stateChanged);
    connect(_capture, &CameraCapture::elapsedChanged, this, &CameraTake::elapsedChanged);
    connect(_capture, &CameraCapture::framesChanged, this, &CameraTake::framesChanged);
    connect(_capture, &CameraCapture::limitReached, this, &CameraTake::limitReached);
    connect(_capture, &CameraCapture::ended, this, &CameraTake::ended);
  }

  bool startPreview() override { return _capture->startPreview(); }
  // The limit is in milliseconds, so one minute is 60000.
  bool startRecording(const QString& path, qint64 limitMs) override {
    return _capture->startRecording(path, limitMs);
  }
  QCoro::Task<std::optional<QString>> finish() override { return _capture->finish(); }
  void cancel() override { _capture->cancel(); }
  bool takePhoto(const QString& path) override { return _capture->takePhoto(path); }
  bool failed() const override { return _capture->failed(); }
  bool running() const override { return _capture->running(); }
  bool recording() const override { return _capture->recording(); }
  qint64 elapsedMs() const override { return _capture->elapsedMs(); }
  qint64 frames() const override { return _capture->frames(); }
  void setVideoSink(QVideoSink* sink) override { _capture->setVideoSink(sink); }

 private:
  CameraCapture* _capture;
};

class DesktopMicrophoneRecording : public MicrophoneRecording {
 public:
  // The audio source is looked up at this moment, so a replacement source has to be installed in
  // the defaults before the recording is created.
  explicit DesktopMicrophoneRecording(const QString& path)
      : _take(CallMediaDevices::defaults().audioSource, path) {}

  qint64 recordedMs() const override { return _take.recordedMs(); }
  std::optional<QString> takeError() override { return _take.takeError(); }
  QFuture<bool> finish() override { return _take.finish(); }

 private:
  MicrophoneTake _take;
};

}  // namespace

bool DesktopCaptureDevices::cameraAvailable() { return CameraCapture::cameraAvailable(); }

// The parent owns the take and deletes it; with a null parent that falls to the caller.
CameraTake* DesktopCaptureDevices::openCamera(QObject* parent) { return new DesktopCameraTake(parent); }

// One audio input known to Qt is enough for true.
bool DesktopCaptureDevices::microphoneAvailable() { return !QMediaDevices::audioInputs().isEmpty(); }

std::unique_ptr<MicrophoneRecording> DesktopCaptureDevices::recordMicrophone(const QString& path) {
  return std::make_unique<DesktopMicrophoneRecording>(path);
}

}  // namespace lumex
