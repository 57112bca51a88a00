#pragma once
// Media files the tests make themselves: a short MP4 (H.264 picture, AAC
// tone), an Opus voice note in Ogg, and images, written by GStreamer and
// Qt, so no fixture binaries are kept in the tree.

#include <QColor>
#include <QSize>
#include <QString>

namespace lumex::test {

// Runs a GStreamer pipeline description to its end; its sink named "out"
// (a filesink) writes to `path`. Empty when it ended well, else the error.
QString runMediaPipeline(const QString& description, const QString& path);

// An MP4 of `frames` frames at 15 per second, `size` pixels, with a tone
// as long as the picture when `withAudio`. Empty or the error, as above.
QString writeTestVideo(const QString& path, int frames = 30, QSize size = {160, 120}, bool withAudio = true);

// An Opus voice note in Ogg, about `ms` long.
QString writeTestVoiceNote(const QString& path, int ms);

// A picture in the format of the path's extension: a colour with a darker
// band across, so a drawn picture shows which way up it is.
bool writeTestImage(const QString& path, QSize size, QColor colour);

}  // namespace lumex::test
