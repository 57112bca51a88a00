/*
 * Makes media files by running GStreamer pipelines, and images by painting with Qt. The video and
 * voice note writers only put together a description whose limited buffer counts make the sources
 * end; runMediaPipeline then sets the output path, plays until end of stream or an error, and
 * returns an empty string or the error text.
 */
#include "support/media_files.h"

#include <gst/gst.h>

#include <QImage>
#include <QPainter>

namespace lumex::test {

namespace {

void initGStreamer() {
  static const bool ready = [] {
    gst_init(nullptr, nullptr);
    return true;
  }();
  (void)ready;
}

}  // namespace

QString runMediaPipeline(const QString& description, const QString& path) {
  initGStreamer();
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &error);
  if (!pipeline) {
    const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("no pipeline");
    if (error) g_error_free(error);
    return text;
  }
  // GStreamer can return a usable pipeline and still set an error for a recoverable problem; that
  // error is freed and the run goes on.
  if (error) g_error_free(error);
  GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  if (!out) {
    gst_object_unref(pipeline);
    return QStringLiteral("no sink named out");
  }
  // Setting the path as a property spares it the quoting rules of the description's syntax.
  g_object_set(out, "location", path.toUtf8().constData(), nullptr);
  gst_object_unref(out);

  QString result;
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    result = QStringLiteral("the pipeline did not start");
  } else {
    GstBus* bus = gst_element_get_bus(pipeline);
    // Waits at most 120 seconds. End of stream leaves the result empty, which means success.
    GstMessage* message = gst_bus_timed_pop_filtered(bus, 120 * GST_SECOND,
                                                     GstMessageType(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
    if (!message) {
      result = QStringLiteral("the pipeline did not end");
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
      GError* failure = nullptr;
      gst_message_parse_error(message, &failure, nullptr);
      result = failure ? QString::fromUtf8(failure->message) : QStringLiteral("pipeline error");
      if (failure) g_error_free(failure);
    }
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
  }
  // An element must be back in the NULL state before its last reference goes, after a failed start
  // too.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return result;
}

// For 30 frames the audio count is 30 * 44100 / 15 / 1024 = 86, plus 1 for the part cut off: 87
// buffers, or 2.02 s of tone for 2 s of picture.
QString writeTestVideo(const QString& path, int frames, QSize size, bool withAudio) {
  // 1024 samples a buffer at 44.1 kHz: as many buffers as the picture is long.
  const int audioBuffers = int(qint64(frames) * 44100 / 15 / 1024) + 1;
  QString description =
      QStringLiteral(
          "videotestsrc num-buffers=%1 pattern=smpte ! video/x-raw,width=%2,height=%3,framerate=15/1 "
          "! videoconvert ! openh264enc ! h264parse ! mp4mux name=mux ! filesink name=out")
          .arg(frames)
          .arg(size.width())
          .arg(size.height());
  if (withAudio) {
    description += QStringLiteral(
                       " audiotestsrc num-buffers=%1 volume=0.2 ! audio/x-raw,rate=44100,channels=2 "
                       "! audioconvert ! voaacenc ! aacparse ! mux.")
                       .arg(audioBuffers);
  }
  return runMediaPipeline(description, path);
}

// Rounds down to whole buffers, but makes at least one: 50 ms gives 2 buffers (40 ms), and 5 ms
// gives 1.
QString writeTestVoiceNote(const QString& path, int ms) {
  // 48 kHz in buffers of 960 samples (20 ms).
  const int buffers = std::max(1, ms / 20);
  return runMediaPipeline(QStringLiteral("audiotestsrc num-buffers=%1 samplesperbuffer=960 volume=0.2 "
                                         "! audio/x-raw,rate=48000,channels=1 ! audioconvert ! opusenc "
                                         "! oggmux ! filesink name=out")
                              .arg(buffers),
                          path);
}

bool writeTestImage(const QString& path, QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QPainter painter(&image);
  // The band sits above the middle: at a height of 120 it covers rows 40 to 59, and upside down it
  // would cover 60 to 79.
  painter.fillRect(QRect(0, size.height() / 3, size.width(), std::max(1, size.height() / 6)),
                   colour.darker(220));
  painter.end();
  return image.save(path);
}

}  // namespace lumex::test
