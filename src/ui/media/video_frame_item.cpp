#include "ui/media/video_frame_item.h"

#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QVideoFrame>

namespace lumex {

VideoFrameItem::VideoFrameItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // The sink is a part of this item. Handed to a script by videoSink(), a
  // parentless object would become the script engine's to delete when it
  // collects garbage: a deferred delete of memory that was never allocated
  // on its own, which aborted the app at random moments of a call.
  QQmlEngine::setObjectOwnership(&_sink, QQmlEngine::CppOwnership);
  // Taken where the media back-end delivers it (its own thread); shown on
  // the item's.
  connect(&_sink, &QVideoSink::videoFrameChanged, this, &VideoFrameItem::_take, Qt::DirectConnection);
}

VideoFrameItem::~VideoFrameItem() { disconnect(&_sink, nullptr, this, nullptr); }

void VideoFrameItem::setCircular(bool circular) {
  if (circular == _circular) return;
  _circular = circular;
  update();
  emit circularChanged();
}

void VideoFrameItem::_take(const QVideoFrame& frame) {
  {
    QMutexLocker lock(&_mutex);
    _newest = frame;
  }
  // One request at a time: a frame that comes before the UI thread got to
  // the last one replaces it.
  if (!_showAsked.exchange(true))
    QMetaObject::invokeMethod(this, &VideoFrameItem::_showNewest, Qt::QueuedConnection);
}

void VideoFrameItem::_showNewest() {
  _showAsked = false;
  QVideoFrame frame;
  {
    QMutexLocker lock(&_mutex);
    frame = _newest;
    _newest = QVideoFrame();
  }
  const bool had = hasFrame();
  QImage image = frame.isValid() ? frame.toImage() : QImage();
  // Painting a large frame scaled costs the UI thread every time it paints:
  // it is scaled down once, to the pixels the item covers.
  const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  const QSize pixels = (size() * ratio).toSize();
  if (!image.isNull() && !pixels.isEmpty() &&
      (image.width() > pixels.width() || image.height() > pixels.height()))
    image = image.scaled(pixels, _circular ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio,
                         Qt::SmoothTransformation);
  _frame = image;
  update();
  if (had != hasFrame()) emit hasFrameChanged();
}

void VideoFrameItem::paint(QPainter* painter) {
  const QRectF area(0, 0, width(), height());
  if (_frame.isNull() || area.isEmpty()) return;
  const QSizeF frameSize = _frame.size();
  QSizeF shown =
      frameSize.scaled(area.size(), _circular ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
  QRectF target(QPointF(), shown);
  target.moveCenter(area.center());
  painter->setRenderHint(QPainter::SmoothPixmapTransform);
  painter->setRenderHint(QPainter::Antialiasing);
  if (_circular) {
    QPainterPath circle;
    circle.addEllipse(area);
    painter->setClipPath(circle);
  }
  painter->drawImage(target, _frame);
}

}  // namespace lumex
