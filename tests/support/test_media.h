#pragma once
// Small media files made by GStreamer pipelines for the tests that play,
// show or send them: a tone as an Opus/Ogg voice note or an AAC note, a
// short H.264 MP4 video, PNG pictures. Each writer answers the path, or an
// empty text with the reason in `error` when the pipeline failed.

#include <QSize>
#include <QString>

namespace lumex::test {

struct TestMedia {
  // A 440 Hz tone of `ms` milliseconds.
  static QString opusVoiceNote(const QString& path, int ms, QString* error = nullptr);
  static QString aacNote(const QString& path, int ms, QString* error = nullptr);
  // `frames` frames of the test picture at 10 frames a second.
  static QString mp4Video(const QString& path, int frames, QString* error = nullptr);
  // One frame of the test picture; `pattern` picks GStreamer's test pattern.
  static QString png(const QString& path, QSize size, int pattern = 0, QString* error = nullptr);
  // Runs a gst-launch style description to its end.
  static bool run(const QString& description, QString* error = nullptr);
};

}  // namespace lumex::test
