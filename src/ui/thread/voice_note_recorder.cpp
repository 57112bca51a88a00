#include "ui/thread/voice_note_recorder.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <initializer_list>
#include <memory>
#include <utility>

#include "platform/signal_until.h"

namespace lumex {

namespace {

// A stop the recorder never confirms ends the wait after this long.
constexpr int stopWaitMs = 10000;

// Set on a recorder handed over to be disposed of.
constexpr const char* releasedProperty = "lumexReleased";

std::optional<bool> gMicrophone;

}  // namespace

VoiceNoteRecorder::VoiceNoteRecorder(QObject* parent) : QObject(parent) {}

VoiceNoteRecorder::~VoiceNoteRecorder() { release(); }

bool VoiceNoteRecorder::microphoneAvailable() {
  if (gMicrophone) return *gMicrophone;
  return !QMediaDevices::audioInputs().isEmpty();
}

void VoiceNoteRecorder::setAvailableForTests(std::optional<bool> microphone) { gMicrophone = microphone; }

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
  const SignalUntil<QMediaRecorder, decltype(&QMediaRecorder::recorderStateChanged)> stopped{
      recorder, &QMediaRecorder::recorderStateChanged, [recorder, &timedOut] {
        return timedOut || recorder->recorderState() == QMediaRecorder::StoppedState;
      }};
  co_await stopped;
  guard.stop();
  // Released meanwhile: the take is not kept.
  if (!stillThere || stillThere->property(releasedProperty).toBool()) co_return none;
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
  if (!_recorder) return;
  QMediaRecorder* recorder = _recorder;
  QAudioInput* input = _input;
  QMediaCaptureSession* session = _session;
  _recorder = nullptr;
  _input = nullptr;
  _session = nullptr;
  // A recorder that is still writing its file's end waits for that inside its
  // destructor, in a nested event loop; run from the teardown of a screen,
  // that loop would delete objects that are half destroyed already. The
  // recorder and its session therefore outlive this object until the file is
  // finished, and go from the main event loop (the application holds them
  // meanwhile, so they go with it at the latest).
  recorder->disconnect(this);
  recorder->setProperty(releasedProperty, true);
  for (QObject* part : std::initializer_list<QObject*>{recorder, input, session})
    part->setParent(QCoreApplication::instance());
  const auto dispose = [recorder, input, session] {
    recorder->deleteLater();
    input->deleteLater();
    session->deleteLater();
  };
  recorder->stop();
  if (recorder->recorderState() == QMediaRecorder::StoppedState) {
    dispose();
    return;
  }
  auto* guard = new QTimer(recorder);
  guard->setSingleShot(true);
  const auto once = std::make_shared<bool>(false);
  const auto finish = [dispose, once] {
    if (std::exchange(*once, true)) return;
    dispose();
  };
  connect(recorder, &QMediaRecorder::recorderStateChanged, recorder,
          [finish](QMediaRecorder::RecorderState state) {
            if (state == QMediaRecorder::StoppedState) finish();
          });
  connect(guard, &QTimer::timeout, recorder, finish);
  guard->start(stopWaitMs);
}

}  // namespace lumex
