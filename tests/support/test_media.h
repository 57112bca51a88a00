#pragma once
// Small media files made by GStreamer pipelines for the tests that play,
// show or send them: a tone as an Opus/Ogg voice note or an AAC note, a
// short H.264 MP4 video, PNG pictures. Each writer answers the path, or an
// empty text with the reason in `error` when the pipeline failed.

#include <QColor>
#include <QSize>
#include <QString>
#include <string>
#include <vector>

namespace lumex::test {

struct TestMedia {
  // A 440 Hz tone of `ms` milliseconds.
  static QString opusVoiceNote(const QString& path, int ms, QString* error = nullptr);
  static QString aacNote(const QString& path, int ms, QString* error = nullptr);
  struct Video {
    int frames = 10;
    QSize size{320, 240};
    int framesPerSecond = 10;
    // A quiet tone as long as the picture, as an AAC track.
    bool withAudio = false;
  };
  // An H.264 MP4 of the test picture.
  static QString mp4Video(const QString& path, const Video& video, QString* error = nullptr);
  // One frame of the test picture; `pattern` picks GStreamer's test pattern.
  static QString png(const QString& path, QSize size, int pattern = 0, QString* error = nullptr);
  // A picture in the format of the path's extension: a colour with a darker
  // band across, so a drawn picture shows which way up it is.
  static QString image(const QString& path, QSize size, QColor colour);
  // A sound file decoded to mono samples at `rate`; empty when it does not
  // decode.
  static std::vector<float> decodeMono(const QString& path, int rate, QString* error = nullptr);
  // The root mean square of `count` samples from `from`.
  static double rms(const std::vector<float>& samples, size_t from, size_t count);
  // What a player made of a file it played to its end, with a picture sink.
  struct Played {
    bool ended = false;
    QString error;
    qint64 durationMs = 0;
    bool hasVideo = false;
    bool hasAudio = false;
    int frames = 0;
  };
  // Plays the file with Qt Multimedia until its end, an error or two
  // minutes.
  static Played playToTheEnd(const QString& path);
  // A file as a failure message shows it: its name, size, the start of its
  // SHA-256 and its MP4 boxes, with the index's containers opened
  // ("moov[trak[mdia[…]]]") and what each track holds: handler, time scale
  // and duration (mdhd), samples and their total time (stts), sample sizes
  // (stsz), chunks (stco), key frames (stss) and edits (elst, "-1" a gap).
  // A broken file says whether it ends early, lacks a track's samples or
  // differs from the one it was copied from.
  static std::string describeFile(const QString& path);
  // Runs a gst-launch style description to its end.
  static bool run(const QString& description, QString* error = nullptr);
};

}  // namespace lumex::test
