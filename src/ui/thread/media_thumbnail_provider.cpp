#include "ui/thread/media_thumbnail_provider.h"

#include <QMutexLocker>
#include <QUrl>
#include <atomic>

#include "features/chats/media/media_image_decoder.h"
#include "features/chats/media/memory_media.h"

namespace lumex {

namespace {

// One cache for the process: every engine's provider shares it. The cost
// is in KiB so that the bound fits QCache's int.
struct ThumbnailCache {
  QMutex mutex;
  QCache<QString, QImage> images{int(MediaThumbnailProvider::cacheBytes / 1024)};
};

ThumbnailCache& cache() {
  static ThumbnailCache shared;
  return shared;
}

}  // namespace

MediaThumbnailProvider::MediaThumbnailProvider()
    : QQuickImageProvider(QQuickImageProvider::Image, QQmlImageProviderBase::ForceAsynchronousImageLoading) {}

QString MediaThumbnailProvider::sourceFor(const QString& path) {
  return QStringLiteral("image://") + QLatin1String(providerId) + QLatin1Char('/') +
         QString::fromLatin1(QUrl::toPercentEncoding(path));
}

QImage MediaThumbnailProvider::decode(const QString& path, const QSize& size) {
  return MediaImageDecoder::decode(path, size, maxSide);
}

QImage MediaThumbnailProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  // The engine hands the id over with non-ASCII letters decoded ("дача.png").
  const QString path = QUrl::fromPercentEncoding(id.toUtf8());
  const QString key = QStringLiteral("%1x%2:").arg(requestedSize.width()).arg(requestedSize.height()) + path;
  ThumbnailCache& shared = cache();
  {
    QMutexLocker lock(&shared.mutex);
    if (const QImage* found = shared.images.object(key)) {
      if (size) *size = found->size();
      return *found;
    }
  }
  QImage image = decode(path, requestedSize);
  if (image.isNull() && MemoryMedia::isMemoryPath(path) && !MemoryMedia::exists(path)) {
    // Its thread closed while the picture was on its way: nobody shows it.
    image = MediaImageDecoder::nothingToShow();
    if (size) *size = image.size();
    return image;
  }
  if (size) *size = image.size();
  if (!image.isNull()) {
    QMutexLocker lock(&shared.mutex);
    const int cost = int(std::max<qint64>(1, image.sizeInBytes() / 1024));
    shared.images.insert(key, new QImage(image), cost);
  }
  return image;
}

qint64 MediaThumbnailProvider::cachedBytes() {
  ThumbnailCache& shared = cache();
  QMutexLocker lock(&shared.mutex);
  return qint64(shared.images.totalCost()) * 1024;
}

}  // namespace lumex
