#include "ui/composer/composer_smile_image_provider.h"

#include <QPainter>

#include "features/common/widgets/smile_catalog.h"
#include "ui/kit/smile_frame_source.h"

namespace lumex {

namespace {
constexpr int scale = 2;
constexpr int inset = 1;
}  // namespace

QUrl ComposerSmileImageProvider::sourceFor(const QString& smileId) {
  return QUrl(QStringLiteral("image://") + QLatin1String(providerId) + QLatin1Char('/') + smileId);
}

QSizeF ComposerSmileImageProvider::logicalSize(const SmileItem& item) {
  const double side = SmileCatalog::sideFor(item, SmilePlace::composer);
  return {side + 2 * inset, side};
}

QImage ComposerSmileImageProvider::draw(const SmileItem& item) {
  const QSize logical = logicalSize(item).toSize();
  QImage image(logical * scale, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  const int side = logical.height() * scale;
  // The composer shows the first frame; the text field has no cheap way to
  // step pictures inside its document.
  const QImage face = SmileFrameSource::drawFrame(item, 0, side);
  QPainter painter(&image);
  painter.drawImage(inset * scale, 0, face);
  painter.end();
  image.setDevicePixelRatio(scale);
  return image;
}

QImage ComposerSmileImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  const SmileItem* item = SmileCatalog::find(id);
  QImage image;
  if (item) {
    image = draw(*item);
  } else {
    // Never asked for by the composer (it draws unknown tokens as text); an
    // empty square keeps a stray request harmless.
    image = QImage(QSize(36, 36) * scale, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
  }
  if (size) *size = image.size();
  if (requestedSize.isValid() && !requestedSize.isEmpty() && requestedSize != image.size()) {
    image = image.scaled(requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  return image;
}

}  // namespace lumex
