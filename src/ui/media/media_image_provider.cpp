#include "ui/media/media_image_provider.h"

#include "features/chats/media/media_image_decoder.h"
#include "features/chats/media/memory_media.h"

namespace lumex {

MediaImageProvider::MediaImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image, QQmlImageProviderBase::ForceAsynchronousImageLoading) {}

QUrl MediaImageProvider::sourceFor(const QString& path) {
  if (!MemoryMedia::isMemoryPath(path)) return QUrl::fromLocalFile(path);
  return QUrl(QStringLiteral("image://") + QLatin1String(providerId) + QLatin1Char('/') +
              QString::fromLatin1(QUrl::toPercentEncoding(path)));
}

QImage MediaImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  const QString path = QUrl::fromPercentEncoding(id.toUtf8());
  // Only memory paths: a file is never read through here.
  QImage image;
  // Without a size asked for, the picture's own (within the bound).
  const QSize wanted =
      requestedSize.isValid() && !requestedSize.isEmpty() ? requestedSize : QSize(maxSide, maxSide);
  if (MemoryMedia::isMemoryPath(path)) image = MediaImageDecoder::decode(path, wanted, maxSide);
  if (image.isNull() && MemoryMedia::isMemoryPath(path) && !MemoryMedia::exists(path)) {
    // Its screen closed while the picture was on its way: nobody shows it.
    image = MediaImageDecoder::nothingToShow();
  }
  if (size) *size = image.size();
  return image;
}

}  // namespace lumex
