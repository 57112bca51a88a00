#pragma once
// Pictures decoded straight at the size they are shown, from a file or a
// memory path (MemoryMedia), never the whole picture first. A file that is
// not an image, is too large or has absurd dimensions gives a null image.

#include <QImage>
#include <QSize>
#include <QString>

namespace lumex {

class MediaImageDecoder {
 public:
  // Files larger than an attachment may be, and pictures with more pixels
  // than this, are not decoded.
  static constexpr qint64 maxFileBytes = 104857600;
  static constexpr qint64 maxSourcePixels = qint64(100) << 20;

  // Decodes `path` so that it covers `size` (256 x 256 when none is given),
  // at most `maxSide` on a side; never enlarged. Cropping is the view's.
  static QImage decode(const QString& path, const QSize& size, int maxSide);
  // Whether the first bytes name an image format the app decodes.
  static bool readable(const QString& path);
  // A transparent pixel: for a picture whose screen closed before it was
  // decoded (an empty answer would be reported as a failure).
  static QImage nothingToShow();
};

}  // namespace lumex
