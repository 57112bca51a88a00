/*
 * Turns an image file or an in-memory path into a picture sized for display. Decoding and the
 * readability test share one helper that refuses empty or oversized input before a reader exists.
 * The pixel dimensions are checked before the pixels are decoded, and failure is a null image.
 */
#include "features/chats/media/media_image_decoder.h"

#include <QBuffer>
#include <QImageReader>
#include <memory>

#include "features/chats/media/memory_media.h"

namespace lumex {

namespace {

// A reader over the file, or over the bytes of a memory path kept in `bytes`.
std::unique_ptr<QImageReader> readerFor(const QString& path, QByteArray& bytes, QBuffer& buffer) {
  if (!MemoryMedia::isMemoryPath(path)) {
    const std::optional<qint64> size = MemoryMedia::sizeAnywhere(path);
    if (!size || *size <= 0 || *size > MediaImageDecoder::maxFileBytes) return nullptr;
    return std::make_unique<QImageReader>(path);
  }
  const std::optional<QByteArray> read = MemoryMedia::readAnywhere(path, MediaImageDecoder::maxFileBytes);
  if (!read || read->isEmpty()) return nullptr;
  bytes = *read;
  buffer.setBuffer(&bytes);
  if (!buffer.open(QIODevice::ReadOnly)) return nullptr;
  return std::make_unique<QImageReader>(&buffer);
}

}  // namespace

QImage MediaImageDecoder::decode(const QString& path, const QSize& size, int maxSide) {
  // Declared before the reader so that they outlive it: for a memory path the reader points into
  // both.
  QByteArray bytes;
  QBuffer buffer;
  const std::unique_ptr<QImageReader> reader = readerFor(path, bytes, buffer);
  if (!reader) return {};
  reader->setAutoTransform(true);
  const QSize source = reader->size();
  if (!source.isValid() || source.isEmpty()) return {};
  // Widened to 64 bits first, since the product of two ints could overflow and slip under the
  // limit.
  if (qint64(source.width()) * source.height() > maxSourcePixels) return {};
  QSize wanted = size.isValid() && !size.isEmpty() ? size : QSize(256, 256);
  wanted = wanted.boundedTo(QSize(maxSide, maxSide));
  // Cover the shown box; never enlarge.
  QSize scaled = source.scaled(wanted, Qt::KeepAspectRatioByExpanding);
  // With a 256x256 box, 4000x3000 becomes 341x256, while 200x100 would grow to 512x256 and so
  // keeps its own size.
  if (scaled.width() > source.width() || scaled.height() > source.height()) scaled = source;
  reader->setScaledSize(scaled);
  QImage image = reader->read();
  if (image.isNull()) return {};
  return image;
}

QImage MediaImageDecoder::nothingToShow() {
  QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
  pixel.fill(Qt::transparent);
  return pixel;
}

bool MediaImageDecoder::readable(const QString& path) {
  QByteArray bytes;
  QBuffer buffer;
  const std::unique_ptr<QImageReader> reader = readerFor(path, bytes, buffer);
  // Looks only at the format, so decode can still return null for the same path.
  return reader && reader->canRead();
}

}  // namespace lumex
