/*
 * Runs a camera through a GStreamer pipeline, either for preview alone or while also recording an
 * MP4, and takes still photos from the newest frame. Streaming threads leave frames and counters
 * in a shared block, and one queued call at a time carries the newest frame to the object's
 * thread. A timer there polls the bus for errors and end of stream and keeps the recording's time.
 * Preview and recording exclude each other, because both need `_pipeline` to be null. A recording
 * ends through `finish`, which keeps a good file, or through `cancel`, which deletes it.
 */
#include "features/calls/webrtc/camera_capture.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMutex>
#include <QVideoFrameFormat>
#include <atomic>
#include <utility>

#include "features/calls/calls_log.h"
#include "features/calls/webrtc/call_pipeline.h"
#include "features/calls/webrtc/sample_frame.h"
#include "platform/signal_until.h"

namespace lumex {

namespace {

// A frame larger than this is dropped (a 4K picture is the most a camera gives).
// How often the bus and the recording's length are looked at.
constexpr int tickMs = 100;
// A file whose end is not written in this time is given up.
constexpr int finishWaitMs = 10000;

// The picture as the preview and the photo take it.
const char* const previewBranch =
    "queue leaky=downstream max-size-buffers=2 ! videoconvert ! video/x-raw,format=BGRx ! "
    "appsink name=frames sync=false async=false max-buffers=1 drop=true";

}  // namespace

// What the streaming threads share with the capture: the newest frame, and
// the capture to tell while it lives; for a recording, how many frames of
// the picture went to its file.
struct CameraCapture::Shared {
  // Guards `receiver`, `newest` and `posted`; the two counters are atomics, so the pad probes
  // never take this lock.
  QMutex mutex;
  CameraCapture* receiver = nullptr;
  QVideoFrame newest;
  // True while a `takeNewestFrame` call is queued. If three frames arrive before the receiver
  // runs, the first queues the call, the others only replace `newest`, and the receiver gets the
  // third.
  bool posted = false;
  std::atomic<qint64> recordedFrames{0};
  std::atomic<qint64> recordedSound{0};
};

namespace {

using CaptureHandle = std::shared_ptr<CameraCapture::Shared>;

// Runs on a streaming thread. The call is queued with the mutex held, and `_stop` clears
// `receiver` under the same mutex, so the capture cannot be destroyed between the null check and
// the post.
GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
  const CaptureHandle& shared = *static_cast<CaptureHandle*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  if (std::optional<QVideoFrame> frame = videoFrameFromSample(sample)) {
    QMutexLocker lock(&shared->mutex);
    shared->newest = std::move(*frame);
    if (shared->receiver && !shared->posted) {
      shared->posted = true;
      CameraCapture* receiver = shared->receiver;
      QMetaObject::invokeMethod(
          receiver, [receiver] { receiver->takeNewestFrame(); }, Qt::QueuedConnection);
    }
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// The recording's picture, before its encoder: counts its frames.
GstPadProbeReturn onRecordedFrame(GstPad*, GstPadProbeInfo*, gpointer data) {
  // Counted as the buffer enters the queue, ahead of the encoder, so a count above zero does not
  // prove that anything reached the file; `finish` checks the file size as well.
  const CaptureHandle& shared = *static_cast<CaptureHandle*>(data);
  shared->recordedFrames.fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

// The recording's sound, before its encoder. A camera may start well after
// the microphone (over a second on a busy computer): sound ahead of the
// picture would open the take without one, and a player may drop a picture
// that covers only a small part of the file. Sound before the first frame is
// left out; events pass.
GstPadProbeReturn onRecordedSound(GstPad*, GstPadProbeInfo*, gpointer data) {
  const CaptureHandle& shared = *static_cast<CaptureHandle*>(data);
  // Relaxed order is enough: the counter only tells whether a picture has arrived, and no other
  // data is published through it.
  if (shared->recordedFrames.load(std::memory_order_relaxed) == 0) return GST_PAD_PROBE_DROP;
  shared->recordedSound.fetch_add(1, std::memory_order_relaxed);
  return GST_PAD_PROBE_OK;
}

// Watches the sink pad of the named element with `probe`.
void watchSinkPad(GstElement* pipeline, const char* name, GstPadProbeCallback probe,
                  const CaptureHandle& shared) {
  // An element that is not there is a normal case: a recording without a microphone has no "sound"
  // queue.
  GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), name);
  if (!element) return;
  if (GstPad* pad = gst_element_get_static_pad(element, "sink")) {
    // The probe owns its own shared pointer, freed by the destroy callback, so the shared block
    // lives as long as the probe can run.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, probe, new CaptureHandle(shared),
                      [](gpointer data) { delete static_cast<CaptureHandle*>(data); });
    gst_object_unref(pad);
  }
  gst_object_unref(element);
}

// Takes ownership of the error and frees it; the caller's pointer must not be used afterwards. A
// null error gives a general text.
QString errorText(GError* error) {
  const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
  g_clear_error(&error);
  return text;
}

}  // namespace

CameraCapture::CameraCapture(QObject* parent) : CameraCapture(CallMediaDevices::defaults(), parent) {}

CameraCapture::CameraCapture(CallMediaDevices devices, QObject* parent)
    : QObject(parent), _devices(std::move(devices)), _shared(std::make_shared<Shared>()) {
  _ticker.setInterval(tickMs);
  connect(&_ticker, &QTimer::timeout, this, &CameraCapture::_poll);
}

CameraCapture::~CameraCapture() { cancel(); }

bool CameraCapture::cameraAvailable() { return cameraAvailable(CallMediaDevices::defaults()); }

// Finds out by really opening the device and then releasing it again, so it cannot be used to look
// at a camera the caller wants to keep open, and it takes as long as the device does.
bool CameraCapture::cameraAvailable(const CallMediaDevices& devices) {
  if (devices.videoSource.trimmed().isEmpty()) return false;
  QString missing;
  if (!CallPipeline::ensureGstreamer(&missing)) return false;
  // A source may end in bare caps, which need an element after them.
  CaptureBin camera = CallPipeline::openCapture(devices.videoSource + QStringLiteral(" ! videoconvert"));
  const bool opens = camera.bin != nullptr;
  CallPipeline::dropCapture(camera);
  return opens;
}

void CameraCapture::setVideoSink(QVideoSink* sink) {
  _sink = sink;
  // A sink set between frames shows the last picture at once instead of staying empty until the
  // next one.
  if (_sink && _newest.isValid()) _sink->setVideoFrame(_newest);
}

bool CameraCapture::startPreview() {
  if (_pipeline || !cameraAvailable(_devices)) return false;
  return _start(_devices.videoSource + QStringLiteral(" ! ") + QString::fromLatin1(previewBranch), false);
}

// Scales to 640x480 ahead of the tee, so preview and file show the same picture. The preview
// branch's leaky queue drops old frames when the display is slow and so does not hold up the
// recording, whose queue holds up to 3000000000 ns, or 3 seconds, without dropping.
bool CameraCapture::startRecording(const QString& path, qint64 limitMs) {
  if (_pipeline || path.isEmpty() || !cameraAvailable(_devices)) return false;
  QString description =
      _devices.videoSource +
      QStringLiteral(
          " ! videoconvert ! videoscale ! video/x-raw,width=640,height=480 ! tee name=t "
          "t. ! ") +
      QString::fromLatin1(previewBranch) +
      QStringLiteral(
          " t. ! queue name=picture max-size-buffers=0 max-size-bytes=0 max-size-time=3000000000 ! "
          "videoconvert ! "
          "video/x-raw,format=I420 ! x264enc speed-preset=ultrafast tune=zerolatency key-int-max=30 "
          "bitrate=1500 ! h264parse ! mp4mux name=mux ! filesink name=file");
  // The microphone's sound when one opens; without one the video is silent.
  CaptureBin microphone = CallPipeline::openCapture(_devices.audioSource + QStringLiteral(" ! audioconvert"));
  const bool withSound = microphone.bin != nullptr;
  // The trial microphone has to be released before the recording pipeline opens the same source
  // itself.
  CallPipeline::dropCapture(microphone);
  if (withSound) {
    description += QStringLiteral(" ") + _devices.audioSource +
                   QStringLiteral(
                       " ! queue name=sound max-size-buffers=0 max-size-bytes=0 max-size-time=3000000000 ! "
                       "audioconvert ! audioresample ! audio/x-raw,rate=44100,channels=2 ! avenc_aac ! "
                       "aacparse ! mux.");
  }
  // Set before `_start`, which gives `_path` to the file sink; cleared again when the start fails.
  _path = path;
  _limitMs = limitMs;
  _withSound = withSound;
  if (!_start(description, true)) {
    _path.clear();
    return false;
  }
  return true;
}

bool CameraCapture::_start(const QString& description, bool withRecording) {
  GError* parseError = nullptr;
  GstElement* pipeline = gst_parse_launch_full(description.toUtf8().constData(), nullptr,
                                               GST_PARSE_FLAG_FATAL_ERRORS, &parseError);
  if (!pipeline) {
    _lastError = errorText(parseError);
    qWarning("camera: %s", qUtf8Printable(_lastError));
    return false;
  }
  g_clear_error(&parseError);
  // The parsed pipeline comes with a floating reference; sinking it makes this object the owner,
  // and `_stop` drops that reference.
  gst_object_ref_sink(pipeline);
  if (withRecording) {
    GstElement* file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    if (file) {
      const QByteArray location = QFile::encodeName(_path);
      g_object_set(file, "location", location.constData(), nullptr);
      gst_object_unref(file);
    }
    // Zeroed before the probes are attached and the pipeline plays, since the counts of the
    // previous take stay in the shared block after `_stop`.
    _shared->recordedFrames.store(0);
    _shared->recordedSound.store(0);
    watchSinkPad(pipeline, "picture", onRecordedFrame, _shared);
    watchSinkPad(pipeline, "sound", onRecordedSound, _shared);
  }
  if (GstElement* frames = gst_bin_get_by_name(GST_BIN(pipeline), "frames")) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = onSample;
    // Attached before the state change below, so the first sample already finds its callback and
    // receiver.
    gst_app_sink_set_callbacks(GST_APP_SINK(frames), &callbacks, new CaptureHandle(_shared),
                               [](gpointer data) { delete static_cast<CaptureHandle*>(data); });
    gst_object_unref(frames);
  }
  {
    QMutexLocker lock(&_shared->mutex);
    _shared->receiver = this;
  }
  _pipeline = pipeline;
  _ended = false;
  _failed = false;
  _limitSaid = false;
  _elapsedMs = 0;
  // An invalid clock means no picture yet; elapsed time stays 0 until the first recorded frame,
  // however long the camera takes to start.
  _clock.invalidate();
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    _lastError = QStringLiteral("the camera does not start");
    qWarning("camera: %s", qUtf8Printable(_lastError));
    _stop();
    return false;
  }
  _ticker.start();
  emit stateChanged();
  return true;
}

void CameraCapture::_poll() {
  if (!_pipeline) return;
  if (recording() && !_ended) {
    _startClockWithThePicture();
    _elapsedMs = _clock.isValid() ? _clock.elapsed() : 0;
    emit elapsedChanged();
    // Only announces the limit, once; the recording runs on until someone ends it. With a limit of
    // 60000 ms and ticks 100 ms apart, the signal may come slightly late, for example at 60040.
    // Zero or less means no limit.
    if (_limitMs > 0 && _elapsedMs >= _limitMs && !_limitSaid) {
      _limitSaid = true;
      emit limitReached();
    }
  }
  GstBus* bus = gst_element_get_bus(_pipeline);
  while (GstMessage* message =
             gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      _lastError = errorText(error);
      qWarning("camera: %s", qUtf8Printable(_lastError));
      _failed = true;
    }
    gst_message_unref(message);
    // An error is often followed by more messages; only the first error or end of stream emits
    // `ended`, while later errors still update `_lastError`.
    if (!_ended) {
      _ended = true;
      emit ended();
    }
  }
  gst_object_unref(bus);
}

void CameraCapture::_startClockWithThePicture() {
  // Called from both the timer and the frame delivery, so the clock starts with whichever notices
  // the first recorded frame sooner.
  if (!_clock.isValid() && _shared->recordedFrames.load(std::memory_order_relaxed) > 0) _clock.start();
}

void CameraCapture::takeNewestFrame() {
  QVideoFrame frame;
  {
    QMutexLocker lock(&_shared->mutex);
    frame = std::move(_shared->newest);
    _shared->newest = QVideoFrame();
    // Reset under the same lock that takes the frame, so a frame arriving right after this block
    // queues a new call.
    _shared->posted = false;
  }
  // A call queued before `_stop` finds the frame already cleared and does nothing.
  if (!frame.isValid()) return;
  if (recording()) _startClockWithThePicture();
  _newest = frame;
  ++_frames;
  emit framesChanged();
  if (_sink) _sink->setVideoFrame(frame);
}

// Uses the last delivered frame, which `_stop` leaves in place, so a photo can still be taken
// after the preview has stopped. Creates the target folder when needed; false before any frame has
// come.
bool CameraCapture::takePhoto(const QString& path) {
  if (!_newest.isValid() || path.isEmpty()) return false;
  const QImage picture = _newest.toImage();
  if (picture.isNull()) return false;
  QDir().mkpath(QFileInfo(path).absolutePath());
  return picture.save(path, "JPG", 90);
}

QCoro::Task<std::optional<QString>> CameraCapture::finish() {
  std::optional<QString> none;
  if (!recording()) co_return none;
  // The object may be deleted while the coroutine is suspended, so the guard is tested after each
  // wait before any member is touched.
  QPointer<CameraCapture> guard(this);
  const auto soundRecorded = [this] { return _shared->recordedSound.load(std::memory_order_relaxed) > 0; };
  // Waits only when a picture exists: without one the sound probe drops everything, and the take
  // fails below anyway.
  if (!_ended && _withSound && _shared->recordedFrames.load(std::memory_order_relaxed) > 0 &&
      !soundRecorded()) {
    // Ended at its first frames, the take waits for the sound that goes
    // with them: ended before any, it would hold a sound track without a
    // sample, which players refuse.
    QElapsedTimer waited;
    waited.start();
    const SignalUntil<QTimer, decltype(&QTimer::timeout)> sound{
        &_ticker, &QTimer::timeout, [this, waited, soundRecorded] {
          return _ended || soundRecorded() || waited.hasExpired(finishWaitMs);
        }};
    co_await sound;
    if (!guard) co_return none;
  }
  // Tested again because the stream may have ended or failed during the wait for sound.
  if (!_ended) {
    // The muxer writes the MP4's index only at end of stream; stopping the pipeline without this
    // event would leave a file that players cannot open. `_poll` sees the resulting bus message
    // and emits `ended`.
    gst_element_send_event(_pipeline, gst_event_new_eos());
    QTimer giveUp;
    giveUp.setSingleShot(true);
    // Ends the wait when no end of stream arrives within 10 seconds; the take then counts as
    // failed and its file is removed.
    connect(&giveUp, &QTimer::timeout, this, [this] {
      if (_ended) return;
      _lastError = QStringLiteral("the recording did not end");
      _failed = true;
      _ended = true;
      emit ended();
    });
    giveUp.start(finishWaitMs);
    const SignalUntil<CameraCapture, void (CameraCapture::*)()> done{this, &CameraCapture::ended,
                                                                     [this] { return _ended; }};
    co_await done;
    if (!guard) co_return none;
  }
  const QString path = _path;
  const bool failed = _failed;
  const qint64 frames = _shared->recordedFrames.load(std::memory_order_relaxed);
  // Cleared so that a later `cancel`, which the destructor also calls, does not delete the
  // finished file.
  _path.clear();
  _stop();
  const QFileInfo file(path);
  const qint64 size = file.isFile() ? file.size() : 0;
  qCDebug(lumexCallsLog, "camera: take finished: %lld frames, %lld pieces of sound, %lld bytes%s",
          qlonglong(frames), qlonglong(_shared->recordedSound.load(std::memory_order_relaxed)),
          qlonglong(size), failed ? " (failed)" : "");
  // Sound alone is no video: a take the camera gave no picture to failed.
  const bool soundMissing = _withSound && !soundRecorded();
  // Names the first cause that applies; after a pipeline error or the timeout, `_lastError`
  // already holds the reason and is kept.
  if (!failed && frames == 0)
    _lastError = QStringLiteral("the camera gave no picture");
  else if (!failed && soundMissing)
    _lastError = QStringLiteral("the take ended before its sound began");
  else if (!failed && size <= 0)
    _lastError = QStringLiteral("the recording wrote nothing");
  if (failed || frames == 0 || soundMissing || size <= 0) {
    qWarning("camera: %s", qUtf8Printable(_lastError));
    QFile::remove(path);
    co_return none;
  }
  std::optional<QString> written = path;
  co_return written;
}

void CameraCapture::cancel() {
  const QString path = _path;
  _path.clear();
  // The pipeline is stopped first, so the file sink has closed the file before it is removed. For
  // a preview the path is empty and nothing is deleted.
  _stop();
  if (!path.isEmpty()) QFile::remove(path);
}

void CameraCapture::_stop() {
  _ticker.stop();
  {
    // The lock is released before the state change below: going to NULL waits for the streaming
    // threads, and one of them may be waiting for this mutex in `onSample`.
    QMutexLocker lock(&_shared->mutex);
    _shared->receiver = nullptr;
    _shared->newest = QVideoFrame();
    _shared->posted = false;
  }
  // Emptied before the teardown, so a second call returns early and handlers of `stateChanged`
  // already see no pipeline.
  GstElement* pipeline = std::exchange(_pipeline, nullptr);
  if (!pipeline) return;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  emit stateChanged();
}

}  // namespace lumex
