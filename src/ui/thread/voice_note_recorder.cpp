/*
 * Runs one microphone take at a time and watches it with a timer that reports its length and
 * errors. Starting first releases any earlier take. A take ends either through stop, which waits
 * for the file and checks it, or through release, which lets the file finish unobserved. Both move
 * the take out of the object first, so a new one can start meanwhile.
 */
#include "ui/thread/voice_note_recorder.h"

#include <qcoro/qcorofuture.h>

#include <QFileInfo>
#include <QTimer>
#include <stdexcept>
#include <utility>

#include "ui/media/capture_devices.h"

namespace lumex {

namespace {

// How often the take's length and errors are looked at.
constexpr int pollMs = 100;

// While set, this answer replaces asking the devices, for every recorder in the process.
std::optional<bool> gMicrophone;

}  // namespace

VoiceNoteRecorder::VoiceNoteRecorder(CaptureDevices& devices, QObject* parent)
    : QObject(parent), _devices(devices), _ticker(new QTimer(this)) {
  _ticker->setInterval(pollMs);
  connect(_ticker, &QTimer::timeout, this, &VoiceNoteRecorder::_poll);
}

VoiceNoteRecorder::~VoiceNoteRecorder() { release(); }

bool VoiceNoteRecorder::microphoneAvailable(CaptureDevices& devices) {
  if (gMicrophone) return *gMicrophone;
  return devices.microphoneAvailable();
}

void VoiceNoteRecorder::setAvailableForTests(std::optional<bool> microphone) { gMicrophone = microphone; }

bool VoiceNoteRecorder::start(const QString& path) {
  release();
  _lastError.clear();
  _recordedMs = 0;
  try {
    _take = _devices.recordMicrophone(path);
  } catch (const std::exception& error) {
    _lastError = QString::fromUtf8(error.what());
    return false;
  }
  // Refused without an exception: the result is false and the error text stays empty.
  if (!_take) return false;
  _path = path;
  _recording = true;
  _ticker->start();
  return true;
}

void VoiceNoteRecorder::_poll() {
  if (!_take) return;
  // Read before the length is told: its receiver may end the take.
  const std::optional<QString> error = _take->takeError();
  const qint64 ms = _take->recordedMs();
  if (ms != _recordedMs) {
    _recordedMs = ms;
    emit durationChanged(ms);
  }
  // The take is checked again because a receiver of durationChanged may have stopped or released
  // it, and then the error is dropped.
  if (error && _take) {
    _lastError = *error;
    // Only the polling ends here. The take and the recording flag stay until stop or release, so
    // stop can still finish the file after a failure.
    _ticker->stop();
    if (_recording) emit failed();
  }
}

QCoro::Task<std::optional<QString>> VoiceNoteRecorder::stop() {
  std::optional<QString> none;
  if (!_take || !_recording) co_return none;
  _recording = false;
  _ticker->stop();
  // Take and path become locals before the wait, so a start during it can't change which file this
  // call reports.
  std::unique_ptr<MicrophoneRecording> take = std::exchange(_take, nullptr);
  const QString path = _path;
  // The file is complete once the pipeline ended its stream.
  QFuture<bool> finished = take->finish();
  take.reset();
  const bool complete = co_await finished;
  if (!complete) co_return none;
  const QFileInfo file(path);
  // A missing or empty file counts as no recording even when the pipeline finished well.
  if (!file.isFile() || file.size() <= 0) co_return none;
  std::optional<QString> written = path;
  co_return written;
}

void VoiceNoteRecorder::release() {
  _recording = false;
  // Stopped even when there is no take, so no poll remains scheduled.
  if (_ticker) _ticker->stop();
  std::unique_ptr<MicrophoneRecording> take = std::exchange(_take, nullptr);
  if (!take) return;
  // A worker finishes the file; nothing of this object is touched meanwhile.
  static_cast<void>(take->finish());
}

}  // namespace lumex
