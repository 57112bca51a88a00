/*
 * Paints one smile as a QML item. Setting the id looks up the smile's natural size, swaps the
 * shared frame source and ties its frame signal to a repaint; paint() then draws whatever frame
 * that source holds. The implicit size follows the set size when it is positive and the natural
 * one otherwise.
 */
#include "ui/kit/smile_image.h"

#include <QPainter>

#include "features/common/widgets/smile_catalog.h"

namespace lumex {

SmileImage::SmileImage(QQuickItem* parent) : QQuickPaintedItem(parent) { updateSide(); }

void SmileImage::setSmileId(const QString& id) {
  if (id == _smileId) return;
  _smileId = id;
  const SmileItem* item = SmileCatalog::find(id);
  _naturalSize = item ? item->size : 36;
  // Take the new source before dropping the old one: a reused delegate keeps
  // its last frame until the new one paints, and a shared source survives.
  auto next = SmileFrameSource::acquire(id);
  // Other views may keep the old source alive, and its frames would go on repainting this item.
  disconnect(_frameConnection);
  _source = std::move(next);
  if (_source)
    _frameConnection = connect(_source.get(), &SmileFrameSource::frameChanged, this, [this] { update(); });
  updateSide();
  update();
  emit smileIdChanged();
}

void SmileImage::setSize(qreal size) {
  if (qFuzzyCompare(size, _size)) return;
  _size = size;
  updateSide();
  emit sizeChanged();
}

QString SmileImage::label() const {
  const SmileItem* item = SmileCatalog::find(_smileId);
  return item ? item->label : QString();
}

void SmileImage::updateSide() {
  const qreal side = _size > 0 ? _size : _naturalSize;
  setImplicitWidth(side);
  setImplicitHeight(side);
}

void SmileImage::paint(QPainter* painter) {
  const qreal side = qMin(width(), height());
  // Centres the largest square that fits: an item of 60 by 40 gets side 40 at x 10, y 0.
  const QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
  if (_source) {
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(square, _source->currentFrame());
    return;
  }
  QFont font = painter->font();
  // A font's pixel size must be above zero, even while the item has no size yet.
  font.setPixelSize(qMax(1, int(side * 0.72)));
  painter->setFont(font);
  painter->drawText(square, Qt::AlignCenter, QStringLiteral("🙂"));
}

}  // namespace lumex
