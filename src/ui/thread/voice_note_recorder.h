#pragma once
// Records a voice note from the microphone of the screens' capture devices
// into an AAC-LC .m4a file (128 000 bit/s, 44 100 Hz, two channels), and
// tells whether this computer has a microphone at all.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QTimer;

namespace lumex {

class CaptureDevices;
class MicrophoneRecording;

class VoiceNoteRecorder : public QObject {
  Q_OBJECT

 public:
  // `devices` outlives the recorder.
  explicit VoiceNoteRecorder(CaptureDevices& devices, QObject* parent = nullptr);
  ~VoiceNoteRecorder() override;

  static bool microphoneAvailable(CaptureDevices& devices);
  // Tests decide whether this computer has one; none asks the devices again.
  static void setAvailableForTests(std::optional<bool> microphone);

  // Starts a take into `path`; false when the recorder refused at once.
  bool start(const QString& path);
  bool recording() const { return _recording; }
  // Ends the take; the file's path when it holds something, else none.
  QCoro::Task<std::optional<QString>> stop();
  // Ends a take without waiting for its file: it is finished meanwhile.
  void release();
  // What the recorder said when it failed, for the log.
  QString lastError() const { return _lastError; }

 signals:
  // The take failed while running (the device went away, no encoder).
  void failed();
  // How much sound the take holds so far (what reached the encoder).
  void durationChanged(qint64 ms);

 private:
  void _poll();

  CaptureDevices& _devices;
  std::unique_ptr<MicrophoneRecording> _take;
  QTimer* _ticker = nullptr;
  qint64 _recordedMs = 0;
  QString _path;
  bool _recording = false;
  QString _lastError;
};

}  // namespace lumex
