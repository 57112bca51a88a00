#include "features/calls/webrtc/microphone_call_recorder.h"

#include <gst/gst.h>
#include <qcoro/qcorofuture.h>

#include <QElapsedTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <memory>
#include <stdexcept>

#include "features/calls/webrtc/web_rtc_call_session.h"

namespace lumex {

namespace {

// A take whose end the pipeline never confirms is cut off after this long.
constexpr GstClockTime finishWait = 10 * GST_SECOND;

// The first AAC-LC encoder installed: the one of plugins-bad, else libav's.
QString aacEncoder() {
  for (const char* name : {"voaacenc", "avenc_aac"}) {
    if (GstElementFactory* factory = gst_element_factory_find(name)) {
      gst_object_unref(factory);
      return QString::fromLatin1(name);
    }
  }
  return QString();
}

// How long the microphone may take to give its first sound.
constexpr qint64 firstSoundWaitMs = 5000;

// Set by the streaming thread when the microphone's first sound reached the
// recorder.
struct FirstSound {
  std::atomic<bool> arrived{false};
};

GstPadProbeReturn onFirstSound(GstPad*, GstPadProbeInfo*, gpointer data) {
  (*static_cast<std::shared_ptr<FirstSound>*>(data))->arrived.store(true);
  return GST_PAD_PROBE_REMOVE;
}

// Waits until the first sound arrived; false when the pipeline failed or the
// microphone stayed silent for too long. On a worker thread; takes over a
// reference to the pipeline.
bool awaitFirstSound(GstElement* pipeline, std::shared_ptr<FirstSound> first) {
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  bool failed = false;
  QElapsedTimer waited;
  waited.start();
  while (!first->arrived.load() && !failed && waited.elapsed() < firstSoundWaitMs) {
    if (GstMessage* error = gst_bus_timed_pop_filtered(bus, 20 * GST_MSECOND, GST_MESSAGE_ERROR)) {
      GError* text = nullptr;
      gst_message_parse_error(error, &text, nullptr);
      qWarning("call recording: %s", text ? text->message : "?");
      g_clear_error(&text);
      gst_message_unref(error);
      failed = true;
    }
  }
  gst_object_unref(bus);
  gst_object_unref(pipeline);
  return first->arrived.load();
}

// Waits for the end of the stream (or an error), then stops and frees the
// pipeline; on any thread.
void finish(GstElement* pipeline) {
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
  if (GstMessage* message =
          gst_bus_timed_pop_filtered(bus, finishWait, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* error = nullptr;
      gst_message_parse_error(message, &error, nullptr);
      qWarning("call recording: %s", error ? error->message : "?");
      g_clear_error(&error);
    }
    gst_message_unref(message);
  } else {
    qWarning("call recording: the file was not finished in time");
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

}  // namespace

MicrophoneCallRecorder::MicrophoneCallRecorder() = default;

MicrophoneCallRecorder::~MicrophoneCallRecorder() {
  if (!_pipeline) return;
  gst_element_set_state(_pipeline, GST_STATE_NULL);
  gst_object_unref(_pipeline);
}

QCoro::Task<bool> MicrophoneCallRecorder::hasPermission() { co_return true; }

QCoro::Task<> MicrophoneCallRecorder::start(QString path) {
  if (_pipeline) co_await stop();
  GError* initError = nullptr;
  if (!gst_init_check(nullptr, nullptr, &initError)) {
    const std::string text = initError ? initError->message : "GStreamer does not start";
    g_clear_error(&initError);
    throw std::runtime_error(text);
  }
  const QString encoder = aacEncoder();
  if (encoder.isEmpty()) throw std::runtime_error("no AAC encoder");
  const QString source = CallMediaDevices::defaults().audioSource;
  if (source.trimmed().isEmpty()) throw std::runtime_error("no microphone");
  // Raw sound keeps flowing while the encoder is busy; no gain control, echo
  // cancellation or noise suppression touches it.
  const QByteArray description =
      QStringLiteral(
          "%1 ! queue name=raw max-size-time=5000000000 max-size-buffers=0 max-size-bytes=0 ! audioconvert ! "
          "audioresample ! audio/x-raw,rate=%2,channels=%3 ! %4 bitrate=%5 ! aacparse ! mp4mux ! "
          "filesink name=file")
          .arg(source)
          .arg(sampleRate)
          .arg(channels)
          .arg(encoder)
          .arg(bitRate)
          .toUtf8();
  GError* parseError = nullptr;
  GstElement* pipeline =
      gst_parse_launch_full(description.constData(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &parseError);
  if (!pipeline) {
    const std::string text = parseError ? parseError->message : "the recorder cannot be made";
    g_clear_error(&parseError);
    throw std::runtime_error(text);
  }
  g_clear_error(&parseError);
  gst_object_ref_sink(pipeline);
  GstElement* file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
  const QByteArray location = path.toUtf8();
  g_object_set(file, "location", location.constData(), nullptr);
  gst_object_unref(file);
  // The take begins with the microphone's first sound (a sound server can
  // take a while to start a stream): the recording holds the time from then
  // on, to the end.
  auto first = std::make_shared<FirstSound>();
  GstElement* queue = gst_bin_get_by_name(GST_BIN(pipeline), "raw");
  GstPad* entry = gst_element_get_static_pad(queue, "sink");
  gst_pad_add_probe(entry, GST_PAD_PROBE_TYPE_BUFFER, onFirstSound, new std::shared_ptr<FirstSound>(first),
                    [](gpointer data) { delete static_cast<std::shared_ptr<FirstSound>*>(data); });
  gst_object_unref(entry);
  gst_object_unref(queue);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    throw std::runtime_error("the microphone does not open");
  }
  _pipeline = pipeline;
  QFuture<bool> sounding = QtConcurrent::run(&awaitFirstSound, GST_ELEMENT(gst_object_ref(pipeline)), first);
  const bool started = co_await sounding;
  if (!started) {
    if (_pipeline == pipeline) {
      _pipeline = nullptr;
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
    throw std::runtime_error("the microphone gives no sound");
  }
}

QCoro::Task<> MicrophoneCallRecorder::stop() {
  GstElement* pipeline = std::exchange(_pipeline, nullptr);
  if (!pipeline) co_return;
  // The end of the stream lets the muxer write the file's index.
  gst_element_send_event(pipeline, gst_event_new_eos());
  QFuture<void> finished = QtConcurrent::run(&finish, pipeline);
  co_await finished;
}

}  // namespace lumex
