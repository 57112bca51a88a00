#include "support/test_media.h"

#include <gst/gst.h>

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <cmath>

namespace lumex::test {

namespace {

QString quoted(const QString& path) {
  QString escaped = path;
  escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
      .replace(QLatin1Char('"'), QStringLiteral("\\\""));
  return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Buffers of 1 024 samples at 44.1 kHz for `ms` milliseconds.
int toneBuffers(int ms) { return std::max(1, int(qint64(ms) * 44100 / 1000 / 1024)); }

QString written(const QString& path, bool ok) { return ok && QFileInfo(path).size() > 0 ? path : QString(); }

}  // namespace

bool TestMedia::run(const QString& description, QString* error) {
  // Always through gst_init, which waits on GStreamer's own lock: the app's
  // call warm-up may be initialising it on another thread, and the flag
  // gst_is_initialized() reads is up before that thread has every plugin.
  gst_init(nullptr, nullptr);
  GError* parseError = nullptr;
  GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
  if (!pipeline || parseError) {
    if (error) *error = parseError ? QString::fromUtf8(parseError->message) : QStringLiteral("no pipeline");
    if (parseError) g_error_free(parseError);
    if (pipeline) gst_object_unref(pipeline);
    return false;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message =
      gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (!ok && error) {
    *error = QStringLiteral("pipeline did not finish");
    if (message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* failure = nullptr;
      gst_message_parse_error(message, &failure, nullptr);
      if (failure) {
        *error = QString::fromUtf8(failure->message);
        g_error_free(failure);
      }
    }
  }
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

std::vector<float> TestMedia::decodeMono(const QString& path, int rate, QString* error) {
  gst_init(nullptr, nullptr);
  std::vector<float> samples;
  const QString description = QStringLiteral(
                                  "filesrc location=%1 ! decodebin ! audioconvert ! audioresample ! "
                                  "audio/x-raw,format=F32LE,layout=interleaved,rate=%2,channels=1 ! "
                                  "fakesink name=out sync=false signal-handoffs=true")
                                  .arg(quoted(path))
                                  .arg(rate);
  GError* parseError = nullptr;
  GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
  if (!pipeline || parseError) {
    if (error) *error = parseError ? QString::fromUtf8(parseError->message) : QStringLiteral("no pipeline");
    if (parseError) g_error_free(parseError);
    if (pipeline) gst_object_unref(pipeline);
    return samples;
  }
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  const auto collect = +[](GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    auto* into = static_cast<std::vector<float>*>(data);
    const auto* from = reinterpret_cast<const float*>(map.data);
    into->insert(into->end(), from, from + map.size / sizeof(float));
    gst_buffer_unmap(buffer, &map);
  };
  g_signal_connect(out, "handoff", G_CALLBACK(collect), &samples);
  gst_object_unref(out);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  GstMessage* message =
      gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  const bool ok = message && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
  if (!ok && error) *error = QStringLiteral("the file does not decode");
  if (message) gst_message_unref(message);
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  if (!ok) samples.clear();
  return samples;
}

double TestMedia::rms(const std::vector<float>& samples, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count && i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
  return count ? std::sqrt(sum / double(count)) : 0;
}

QString TestMedia::opusVoiceNote(const QString& path, int ms, QString* error) {
  const QString description =
      QStringLiteral(
          "audiotestsrc num-buffers=%1 freq=440 ! audioconvert ! audioresample ! opusenc ! oggmux ! "
          "filesink location=%2")
          .arg(toneBuffers(ms))
          .arg(quoted(path));
  return written(path, run(description, error));
}

QString TestMedia::aacNote(const QString& path, int ms, QString* error) {
  const QString description =
      QStringLiteral(
          "audiotestsrc num-buffers=%1 freq=440 ! audioconvert ! audioresample ! avenc_aac ! mp4mux ! "
          "filesink location=%2")
          .arg(toneBuffers(ms))
          .arg(quoted(path));
  return written(path, run(description, error));
}

QString TestMedia::mp4Video(const QString& path, const Video& video, QString* error) {
  QString description = QStringLiteral(
                            "videotestsrc num-buffers=%1 ! video/x-raw,width=%2,height=%3,framerate=%4/1 ! "
                            "videoconvert ! x264enc speed-preset=ultrafast ! h264parse ! mp4mux name=mux ! "
                            "filesink location=%5")
                            .arg(video.frames)
                            .arg(video.size.width())
                            .arg(video.size.height())
                            .arg(video.framesPerSecond)
                            .arg(quoted(path));
  if (video.withAudio) {
    const int toneMs = int(qint64(video.frames) * 1000 / std::max(1, video.framesPerSecond));
    description += QStringLiteral(
                       " audiotestsrc num-buffers=%1 volume=0.2 ! audio/x-raw,rate=44100,channels=2 ! "
                       "audioconvert ! avenc_aac ! aacparse ! mux.")
                       .arg(toneBuffers(toneMs) + 1);
  }
  return written(path, run(description, error));
}

QString TestMedia::png(const QString& path, QSize size, int pattern, QString* error) {
  const QString description =
      QStringLiteral(
          "videotestsrc num-buffers=1 pattern=%1 ! video/x-raw,width=%2,height=%3 ! videoconvert ! "
          "pngenc ! filesink location=%4")
          .arg(pattern)
          .arg(size.width())
          .arg(size.height())
          .arg(quoted(path));
  return written(path, run(description, error));
}

QString TestMedia::image(const QString& path, QSize size, QColor colour) {
  QImage picture(size, QImage::Format_RGB32);
  picture.fill(colour);
  QPainter painter(&picture);
  painter.fillRect(QRect(0, size.height() / 3, size.width(), std::max(1, size.height() / 6)),
                   colour.darker(220));
  painter.end();
  return picture.save(path) ? path : QString();
}

}  // namespace lumex::test
