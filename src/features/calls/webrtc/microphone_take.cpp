#include "features/calls/webrtc/microphone_take.h"

#include <gst/audio/audio.h>
#include <gst/gst.h>

#include <QElapsedTimer>
#include <QtConcurrent/QtConcurrentRun>
#include <atomic>
#include <mutex>
#include <stdexcept>

#include "features/calls/data/call_audio_recorder.h"

namespace lumex {

namespace {

// How long the microphone may take to give its first sound.
constexpr qint64 firstSoundWaitMs = 5000;
// A take whose end the pipeline never confirms is cut off after this long;
// one whose pipeline failed already gets a short while only.
constexpr qint64 takeFinishWaitMs = 10000;
constexpr qint64 failedFinishWaitMs = 2000;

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

QString errorText(GstMessage* message) {
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("?");
  g_clear_error(&error);
  qWarning("microphone: %s", qUtf8Printable(text));
  return text;
}

// What the streaming threads count; shared with the pads' probes.
struct Sound {
  std::atomic<bool> arrived{false};
  // Nanoseconds of sound that reached the encoder.
  std::atomic<quint64> recordedNs{0};
};

using SoundHandle = std::shared_ptr<Sound>;

void dropHandle(gpointer data) { delete static_cast<SoundHandle*>(data); }

GstPadProbeReturn onFirstSound(GstPad*, GstPadProbeInfo*, gpointer data) {
  (*static_cast<SoundHandle*>(data))->arrived.store(true);
  return GST_PAD_PROBE_REMOVE;
}

// Counts the sound of each buffer the encoder is given, from its size.
GstPadProbeReturn onEncoded(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!buffer || !caps) {
    if (caps) gst_caps_unref(caps);
    return GST_PAD_PROBE_OK;
  }
  GstAudioInfo format;
  if (gst_audio_info_from_caps(&format, caps) && GST_AUDIO_INFO_BPF(&format) > 0 &&
      GST_AUDIO_INFO_RATE(&format) > 0) {
    const guint64 frames = gst_buffer_get_size(buffer) / guint64(GST_AUDIO_INFO_BPF(&format));
    (*static_cast<SoundHandle*>(data))
        ->recordedNs.fetch_add(
            gst_util_uint64_scale(frames, GST_SECOND, guint64(GST_AUDIO_INFO_RATE(&format))));
  }
  gst_caps_unref(caps);
  return GST_PAD_PROBE_OK;
}

void watch(GstElement* pipeline, const char* name, const char* padName, GstPadProbeCallback probe,
           const SoundHandle& sound) {
  GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), name);
  GstPad* pad = gst_element_get_static_pad(element, padName);
  gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, probe, new SoundHandle(sound), &dropHandle);
  gst_object_unref(pad);
  gst_object_unref(element);
}

}  // namespace

struct MicrophoneTake::State {
  GstElement* pipeline = nullptr;
  SoundHandle sound = std::make_shared<Sound>();
  std::atomic<bool> failed{false};
  // The end of the stream was seen on the bus before `finish` looked.
  std::atomic<bool> ended{false};

  ~State() {
    if (!pipeline) return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
};

namespace {

using StateHandle = std::shared_ptr<MicrophoneTake::State>;

// On a worker thread.
bool awaitFirstSound(StateHandle state) {
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(state->pipeline));
  QElapsedTimer waited;
  waited.start();
  while (!state->sound->arrived.load() && !state->failed.load() && waited.elapsed() < firstSoundWaitMs) {
    if (GstMessage* error = gst_bus_timed_pop_filtered(bus, 20 * GST_MSECOND, GST_MESSAGE_ERROR)) {
      errorText(error);
      gst_message_unref(error);
      state->failed.store(true);
    }
  }
  gst_object_unref(bus);
  return state->sound->arrived.load() && !state->failed.load();
}

// Waits for the end of the stream, then stops and frees the pipeline (with
// the last holder of the state); on a worker thread.
bool awaitEnd(StateHandle state) {
  if (state->ended.load()) return true;
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(state->pipeline));
  QElapsedTimer waited;
  waited.start();
  qint64 limit = state->failed.load() ? failedFinishWaitMs : takeFinishWaitMs;
  bool ended = false;
  while (!ended && waited.elapsed() < limit) {
    const GstClockTime left = GstClockTime(limit - waited.elapsed()) * GST_MSECOND;
    GstMessage* message =
        gst_bus_timed_pop_filtered(bus, left, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!message) break;
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
      ended = true;
    } else {
      // A source that fails still ends its stream: what it gave is kept
      // when the file gets finished soon.
      errorText(message);
      state->failed.store(true);
      limit = std::min(limit, waited.elapsed() + failedFinishWaitMs);
    }
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  if (!ended) qWarning("microphone: the file was not finished in time");
  return ended;
}

}  // namespace

bool MicrophoneTake::canRecord(QString* why) {
  GError* initError = nullptr;
  if (!gst_init_check(nullptr, nullptr, &initError)) {
    if (why)
      *why = initError ? QString::fromUtf8(initError->message) : QStringLiteral("GStreamer does not start");
    g_clear_error(&initError);
    return false;
  }
  if (aacEncoder().isEmpty()) {
    if (why) *why = QStringLiteral("no AAC encoder");
    return false;
  }
  return true;
}

MicrophoneTake::MicrophoneTake(const QString& source, const QString& path) {
  QString missing;
  if (!canRecord(&missing)) throw std::runtime_error(missing.toStdString());
  if (source.trimmed().isEmpty()) throw std::runtime_error("no microphone");
  const QByteArray description =
      QStringLiteral(
          "%1 ! queue name=raw max-size-time=5000000000 max-size-buffers=0 max-size-bytes=0 ! "
          "audioconvert ! audioresample ! audio/x-raw,rate=%2,channels=%3 ! %4 name=encoder bitrate=%5 ! "
          "aacparse ! mp4mux ! filesink name=file")
          .arg(source)
          .arg(CallAudioRecorder::sampleRate)
          .arg(CallAudioRecorder::channels)
          .arg(aacEncoder())
          .arg(CallAudioRecorder::bitRate)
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
  auto state = std::make_shared<State>();
  state->pipeline = GST_ELEMENT(gst_object_ref_sink(pipeline));
  GstElement* file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
  const QByteArray location = path.toUtf8();
  g_object_set(file, "location", location.constData(), nullptr);
  gst_object_unref(file);
  watch(pipeline, "raw", "sink", onFirstSound, state->sound);
  watch(pipeline, "encoder", "sink", onEncoded, state->sound);
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    throw std::runtime_error("the microphone does not open");
  _state = std::move(state);
}

MicrophoneTake::~MicrophoneTake() {
  if (!_state) return;
  // A wait for the first sound still running ends at once.
  _state->failed.store(true);
  gst_element_set_state(_state->pipeline, GST_STATE_NULL);
}

qint64 MicrophoneTake::recordedMs() const {
  if (!_state) return 0;
  return qint64(_state->sound->recordedNs.load() / GST_MSECOND);
}

std::optional<QString> MicrophoneTake::takeError() {
  std::optional<QString> error;
  if (!_state) return error;
  GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(_state->pipeline));
  while (GstMessage* message =
             gst_bus_pop_filtered(bus, GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
      _state->ended.store(true);
    } else {
      const QString text = errorText(message);
      _state->failed.store(true);
      if (!error) error = text;
    }
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  return error;
}

QFuture<bool> MicrophoneTake::firstSound() const {
  if (!_state) return QtFuture::makeReadyFuture(false);
  return QtConcurrent::run(&awaitFirstSound, _state);
}

QFuture<bool> MicrophoneTake::finish() {
  StateHandle state = std::exchange(_state, nullptr);
  if (!state) return QtFuture::makeReadyFuture(false);
  gst_element_send_event(state->pipeline, gst_event_new_eos());
  return QtConcurrent::run(&awaitEnd, std::move(state));
}

}  // namespace lumex
