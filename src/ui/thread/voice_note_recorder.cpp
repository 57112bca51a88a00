#include "ui/thread/voice_note_recorder.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QCameraDevice>
#include <QFile>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include "platform/signal_until.h"

namespace lumex {

namespace {

// A stop the recorder never confirms ends the wait after this long.
constexpr int stopWaitMs = 10000;

std::optional<bool> gMicrophone;
std::optional<bool> gCamera;

}  // namespace

VoiceNoteRecorder::VoiceNoteRecorder(QObject* parent) : QObject(parent) {}

VoiceNoteRecorder::~VoiceNoteRecorder() { release(); }

bool VoiceNoteRecorder::microphoneAvailable() {
  if (gMicrophone) return *gMicrophone;
  return !QMediaDevices::audioInputs().isEmpty();
}

bool VoiceNoteRecorder::cameraAvailable() {
  if (gCamera) return *gCamera;
  return !QMediaDevices::videoInputs().isEmpty();
}

void VoiceNoteRecorder::setAvailableForTests(std::optional<bool> microphone, std::optional<bool> camera) {
  gMicrophone = microphone;
  gCamera = camera;
}

bool VoiceNoteRecorder::start(const QString& path) {
  release();
  _lastError.clear();
  _session = new QMediaCaptureSession(this);
  _input = new QAudioInput(QMediaDevices::defaultAudioInput(), this);
  _recorder = new QMediaRecorder(this);
  _session->setAudioInput(_input);
  _session->setRecorder(_recorder);
  QMediaFormat format(QMediaFormat::MPEG4);
  format.setAudioCodec(QMediaFormat::AudioCodec::AAC);
  _recorder->setMediaFormat(format);
  _recorder->setEncodingMode(QMediaRecorder::ConstantBitRateEncoding);
  _recorder->setAudioBitRate(128000);
  _recorder->setAudioSampleRate(44100);
  _recorder->setAudioChannelCount(2);
  _recorder->setOutputLocation(QUrl::fromLocalFile(path));
  connect(_recorder, &QMediaRecorder::errorOccurred, this,
          [this](QMediaRecorder::Error error, const QString& text) {
            if (error == QMediaRecorder::NoError) return;
            _lastError = text;
            if (_recording) emit failed();
          });
  connect(_recorder, &QMediaRecorder::durationChanged, this, &VoiceNoteRecorder::durationChanged);
  _path = path;
  _recorder->record();
  _recording = _recorder->error() == QMediaRecorder::NoError;
  return _recording;
}

QCoro::Task<std::optional<QString>> VoiceNoteRecorder::stop() {
  std::optional<QString> none;
  if (!_recorder || !_recording) co_return none;
  _recording = false;
  QMediaRecorder* recorder = _recorder;
  const QPointer<QMediaRecorder> stillThere = recorder;
  const QString path = _path;
  recorder->stop();
  // The file is complete once the recorder says it stopped.
  bool timedOut = false;
  QTimer guard;
  guard.setSingleShot(true);
  connect(&guard, &QTimer::timeout, recorder, [&timedOut, recorder] {
    timedOut = true;
    emit recorder->recorderStateChanged(recorder->recorderState());
  });
  guard.start(stopWaitMs);
  co_await SignalUntil<QMediaRecorder, decltype(&QMediaRecorder::recorderStateChanged)>{
      recorder, &QMediaRecorder::recorderStateChanged, [recorder, &timedOut] {
        return timedOut || recorder->recorderState() == QMediaRecorder::StoppedState;
      }};
  guard.stop();
  // Released meanwhile: the take is not kept.
  if (!stillThere) co_return none;
  // The recorder may add the container's own suffix to the name it was
  // given (".m4a.mp4"): the take keeps the name it was asked for.
  const QString actual = recorder->actualLocation().toLocalFile();
  if (!actual.isEmpty() && actual != path && QFileInfo(actual).isFile()) {
    QFile::remove(path);
    if (!QFile::rename(actual, path)) co_return none;
  }
  const QFileInfo file(path);
  if (!file.isFile() || file.size() <= 0) co_return none;
  std::optional<QString> written = path;
  co_return written;
}

void VoiceNoteRecorder::release() {
  _recording = false;
  if (_recorder) _recorder->stop();
  delete _recorder;
  delete _input;
  delete _session;
  _recorder = nullptr;
  _input = nullptr;
  _session = nullptr;
}

}  // namespace lumex
