#pragma once
// Photo thumbnails for the chat's bubbles: a local image or a memory path
// (MemoryMedia) decoded on the image loader's thread straight at the size
// it is shown (never the whole picture first), kept in a cache bounded by
// bytes. A file that is not an image, is too large or has absurd dimensions
// gives no thumbnail.

#include <QCache>
#include <QImage>
#include <QMutex>
#include <QQuickImageProvider>

#include "features/chats/media/media_image_decoder.h"

namespace lumex {

class MediaThumbnailProvider : public QQuickImageProvider {
 public:
  static constexpr const char* providerId = "mediathumb";
  // Decoded thumbnails kept for reuse, in bytes.
  static constexpr qint64 cacheBytes = qint64(24) << 20;
  // Files larger than an attachment may be, and pictures with more pixels
  // than this, are not decoded.
  static constexpr qint64 maxFileBytes = MediaImageDecoder::maxFileBytes;
  static constexpr qint64 maxSourcePixels = MediaImageDecoder::maxSourcePixels;
  // A thumbnail is never larger than this on a side.
  static constexpr int maxSide = 1024;

  MediaThumbnailProvider();

  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

  // The image URL of a local file's thumbnail.
  static QString sourceFor(const QString& path);
  // Decodes `path` so that it covers `size` (cropping is the view's).
  static QImage decode(const QString& path, const QSize& size);
  // What the process's thumbnails hold now, in bytes.
  static qint64 cachedBytes();
};

}  // namespace lumex
