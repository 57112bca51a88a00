/*
 * Makes small sound, video and picture files and examines media files. The makers, apart from the
 * one that paints with Qt, write a GStreamer pipeline as text, run it until it ends, and answer
 * the path, or an empty string on failure. Decoding builds a pipeline of its own because it has to
 * collect samples on the way. A file can also be summed up in one line from its MP4 boxes, or
 * played with Qt's player, which spins an event loop and so needs an application object.
 */
#include "support/test_media.h"

#include <gst/gst.h>

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMediaPlayer>
#include <QPainter>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>
#include <cmath>

namespace lumex::test {

namespace {

// Makes a path fit for the pipeline text, where spaces and quotes have a meaning. Backslashes are
// doubled first; the other way round, those added before the quotes would be doubled too. The path
// a"b becomes "a\"b".
QString quoted(const QString& path) {
  QString escaped = path;
  escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
      .replace(QLatin1Char('"'), QStringLiteral("\\\""));
  return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Buffers of 1 024 samples at 44.1 kHz for `ms` milliseconds.
int toneBuffers(int ms) { return std::max(1, int(qint64(ms) * 44100 / 1000 / 1024)); }

// A pipeline can end well and still leave nothing useful, so an empty or absent file counts as
// failure too.
QString written(const QString& path, bool ok) { return ok && QFileInfo(path).size() > 0 ? path : QString(); }

// Reads an MP4's boxes for `describeFile`, every read inside the file.
struct Mp4Reader {
  // A reference, so the byte array must outlive the reader.
  const QByteArray& bytes;

  // Big-endian, as MP4 stores numbers: 00 00 01 02 gives 258. It does not check the range, so
  // callers ask has() first.
  quint64 number(qint64 at, int width) const {
    quint64 value = 0;
    for (int i = 0; i < width; ++i) value = value << 8 | quint8(bytes[at + i]);
    return value;
  }
  bool has(qint64 at, qint64 count, qint64 end) const { return at >= 0 && at + count <= end; }

  // What a leaf box's body (from `at` to `end`) says.
  QString leaf(const QByteArray& type, qint64 at, qint64 end) const {
    // Version 1 of a box stores times in 8 bytes instead of 4, which moves the fields after them.
    const bool wide = has(at, 1, end) && quint8(bytes[at]) == 1;
    if ((type == "mdhd" || type == "mvhd") && has(at, wide ? 32 : 20, end)) {
      // Four bytes of version and flags and two dates come before the time scale: 4 + 4 + 4 = 12,
      // or 4 + 8 + 8 = 20 in the wide form. The duration follows it, so the text reads
      // duration/scale: "(90000/30000)" is three seconds.
      const qint64 scaleAt = at + (wide ? 20 : 12);
      return QStringLiteral("(%1/%2)").arg(number(scaleAt + 4, wide ? 8 : 4)).arg(number(scaleAt, 4));
    }
    // The handler type, such as "vide" or "soun", tells which kind of track this is.
    if (type == "hdlr" && has(at, 12, end))
      return QStringLiteral("(%1)").arg(QString::fromLatin1(bytes.mid(at + 8, 4)));
    if ((type == "stsz" || type == "stco" || type == "co64" || type == "stss" || type == "ctts" ||
         type == "stsc") &&
        has(at, 8, end)) {
      // stsz has a common sample size before its count; in the other tables the count comes
      // straight after version and flags.
      const qint64 countAt = at + (type == "stsz" ? 8 : 4);
      return has(countAt, 4, end) ? QStringLiteral("(%1)").arg(number(countAt, 4)) : QStringLiteral("(?)");
    }
    if (type == "stts" && has(at, 8, end)) {
      const quint64 entries = number(at + 4, 4);
      quint64 samples = 0;
      quint64 time = 0;
      // An entry is a run of samples with one duration: 30 samples of 1000 units give "(30
      // samples, 30000)". The entry count comes from the file, so the loop also stops at the end
      // of the box and after 4096 entries; the totals then cover what was read.
      for (quint64 i = 0; i < entries && i < 4096 && has(at + 8 + qint64(i) * 8, 8, end); ++i) {
        const qint64 entry = at + 8 + qint64(i) * 8;
        samples += number(entry, 4);
        time += number(entry, 4) * number(entry + 4, 4);
      }
      return QStringLiteral("(%1 samples, %2)").arg(samples).arg(time);
    }
    if (type == "elst" && has(at, 8, end)) {
      QString edits;
      const quint64 entries = number(at + 4, 4);
      const int width = wide ? 8 : 4;
      for (quint64 i = 0; i < entries && i < 8; ++i) {
        // An entry is a duration, a media time and a 4-byte rate: 12 bytes, or 20 in the wide
        // form.
        const qint64 entry = at + 8 + qint64(i) * (2 * width + 4);
        if (!has(entry, 2 * width + 4, end)) break;
        // The media time is signed: -1 is an empty edit (a gap).
        const quint64 media = number(entry + width, width);
        // A 4-byte value has to pass through qint32 to keep its sign; widened directly, FFFFFFFF
        // would read as 4294967295 instead of -1.
        const qint64 signedMedia = width == 4 ? qint64(qint32(quint32(media))) : qint64(media);
        edits += QStringLiteral(" %1@%2").arg(number(entry, width)).arg(signedMedia);
      }
      return QStringLiteral("(%1)").arg(edits.trimmed());
    }
    // Other boxes, and those too short for their fields, show just their name.
    return {};
  }

  // Walks the sibling boxes between `at` and `end` and calls itself for containers, giving text
  // like "ftyp:32 moov:900[mvhd(...) trak[...]]". At most 32 boxes are listed on a level, and
  // nesting stops at depth 6.
  QString boxes(qint64 at, qint64 end, int depth) const {
    static const QList<QByteArray> containers{"moov", "trak", "mdia", "minf", "stbl", "edts"};
    QStringList out;
    for (int count = 0; at + 8 <= end && count < 32; ++count) {
      quint64 size = number(at, 4);
      const QByteArray type = bytes.mid(at + 4, 4);
      qint64 body = at + 8;
      // Size 1 means that the real size follows the type in 8 bytes; size 0 means that the box
      // runs to the end.
      if (size == 1 && at + 16 <= end) {
        size = number(at + 8, 8);
        body = at + 16;
      } else if (size == 0) {
        size = quint64(end - at);
      }
      // A size smaller than a header or larger than the space left is replaced by the end of the
      // range, so the walk always moves forward and stays inside the file. The comparison is
      // unsigned and comes before the cast, since an 8-byte size may not fit qint64.
      const qint64 next = size < 8 || size > quint64(end - at) ? end : at + qint64(size);
      QString text = QString::fromLatin1(type);
      if (depth == 0) text += QStringLiteral(":%1").arg(size);
      if (containers.contains(type) && depth < 6)
        text += QLatin1Char('[') + boxes(body, next, depth + 1) + QLatin1Char(']');
      else
        text += leaf(type, body, next);
      if (size < 8 || size > quint64(end - at)) text += QStringLiteral(" (box of %1 past the end)").arg(size);
      out.append(text);
      at = next;
    }
    return out.join(QLatin1Char(' '));
  }
};

}  // namespace

bool TestMedia::run(const QString& description, QString* error) {
  // Always through gst_init, which waits on GStreamer's own lock: the app's
  // call warm-up may be initialising it on another thread, and the flag
  // gst_is_initialized() reads is up before that thread has every plugin.
  gst_init(nullptr, nullptr);
  GError* parseError = nullptr;
  // The parser can return a pipeline and an error together, so both are checked and both released.
  GstElement* pipeline = gst_parse_launch(description.toUtf8().constData(), &parseError);
  if (!pipeline || parseError) {
    if (error) *error = parseError ? QString::fromUtf8(parseError->message) : QStringLiteral("no pipeline");
    if (parseError) g_error_free(parseError);
    if (pipeline) gst_object_unref(pipeline);
    return false;
  }
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits for the end of the stream, not just for data to flow: mp4mux completes its file when the
  // stream ends. A null message means that 60 seconds passed without an end or an error.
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
  // GStreamer wants an element back in the NULL state before its last reference goes.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  return ok;
}

// Answers the samples as floats at the given rate, or an empty vector on failure.
std::vector<float> TestMedia::decodeMono(const QString& path, int rate, QString* error) {
  gst_init(nullptr, nullptr);
  std::vector<float> samples;
  // With sync=false the sink takes buffers as fast as they decode instead of at playing speed, and
  // signal-handoffs makes it emit the signal that the collector listens to.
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
  // The plus turns the lambda into the plain function pointer that G_CALLBACK needs. It runs on
  // GStreamer's streaming thread, so `samples` must not be touched here until the pipeline has
  // stopped.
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
  // Drops what was decoded before an error or time-out, so a partial result cannot pass for a
  // whole one.
  if (!ok) samples.clear();
  return samples;
}

// Samples past the end count as silence, because the sum is divided by the count asked for: two
// samples of 0.5 with a count of 4 give sqrt(0.5 / 4), about 0.35. A count of 0 gives 0.
double TestMedia::rms(const std::vector<float>& samples, size_t from, size_t count) {
  double sum = 0;
  for (size_t i = from; i < from + count && i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
  return count ? std::sqrt(sum / double(count)) : 0;
}

// The length is rounded down to whole buffers: 1000 ms is 43 of them, just under a second, and
// very short lengths still get one.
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
    // The tone gets one buffer more than the pictures last, so rounding does not cut it short: 60
    // frames at 30 per second are 2000 ms, 86 buffers, and 87 run for about 2020 ms. The branch
    // joins the video at the muxer by its name, mux.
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
  // A darker band starting a third of the way down, so the picture is not one flat colour: a
  // height of 90 puts it in rows 30 to 44. It is at least one row high even in tiny pictures.
  painter.fillRect(QRect(0, size.height() / 3, size.width(), std::max(1, size.height() / 6)),
                   colour.darker(220));
  painter.end();
  return picture.save(path) ? path : QString();
}

std::string TestMedia::describeFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return path.toStdString() + ": cannot be read";
  const QByteArray bytes = file.readAll();
  // The first 16 hex digits are enough to tell test files apart and keep the line short.
  const QByteArray hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16);
  return QStringLiteral("%1: %2 bytes, sha256 %3, %4")
      .arg(QFileInfo(path).fileName())
      .arg(bytes.size())
      .arg(QString::fromLatin1(hash), Mp4Reader{bytes}.boxes(0, bytes.size(), 0))
      .toStdString();
}

TestMedia::Played TestMedia::playToTheEnd(const QString& path) {
  QMediaPlayer player;
  QVideoSink sink;
  player.setVideoSink(&sink);
  Played played;
  QObject::connect(&sink, &QVideoSink::videoFrameChanged, [&](const QVideoFrame& frame) {
    // An invalid frame carries no picture, so it is not counted.
    if (frame.isValid()) ++played.frames;
  });
  // Both the signal handler and the check before the loop use this test, so they agree on what
  // ends playback.
  const auto over = [&] {
    return player.error() != QMediaPlayer::NoError || player.mediaStatus() == QMediaPlayer::EndOfMedia ||
           player.mediaStatus() == QMediaPlayer::InvalidMedia;
  };
  QEventLoop loop;
  QObject::connect(&player, &QMediaPlayer::mediaStatusChanged, &loop, [&] {
    if (over()) loop.quit();
  });
  QObject::connect(&player, &QMediaPlayer::errorOccurred, &loop, &QEventLoop::quit);
  // Keeps a player that stalls from hanging the test; `ended` is then false.
  QTimer::singleShot(std::chrono::minutes(2), &loop, &QEventLoop::quit);
  player.setSource(QUrl::fromLocalFile(path));
  player.play();
  // Playback may already be over by now, and a quit sent before exec() has no effect, so entering
  // the loop then would wait for the time-out.
  if (!over()) loop.exec();
  played.ended = player.mediaStatus() == QMediaPlayer::EndOfMedia;
  played.error = player.errorString();
  played.durationMs = player.duration();
  played.hasVideo = player.hasVideo();
  played.hasAudio = player.hasAudio();
  return played;
}

}  // namespace lumex::test
