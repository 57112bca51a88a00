#pragma once
// Pictures held only in memory (MemoryMedia) for the media viewer, decoded
// on the image loader's thread at the size they are shown. Files on disk
// are loaded by their own file URLs.

#include <QQuickImageProvider>
#include <QUrl>

namespace lumex {

class MediaImageProvider : public QQuickImageProvider {
 public:
  static constexpr const char* providerId = "mediaimage";
  // Wide enough for the zoomed view on a large screen.
  static constexpr int maxSide = 8192;

  MediaImageProvider();

  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

  // The URL an Image loads a path from: this provider for a memory path,
  // else the file's URL.
  static QUrl sourceFor(const QString& path);
};

}  // namespace lumex
