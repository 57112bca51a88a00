#include "ui/media/video_frame_item.h"

#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QVideoFrame>

namespace lumex {

VideoFrameItem::VideoFrameItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  // The sink is a part of this item. Handed to a script by videoSink(), a
  // parentless object would become the script engine's to delete when it
  // collects garbage: a deferred delete of memory that was never allocated
  // on its own, which aborted the app at random moments of a call.
  QQmlEngine::setObjectOwnership(&_sink, QQmlEngine::CppOwnership);
  // Frames may come from the media back-end's own thread: they are turned
  // into images here, on the item's.
  connect(&_sink, &QVideoSink::videoFrameChanged, this, &VideoFrameItem::_show);
}

void VideoFrameItem::setCircular(bool circular) {
  if (circular == _circular) return;
  _circular = circular;
  update();
  emit circularChanged();
}

void VideoFrameItem::_show(const QVideoFrame& frame) {
  const bool had = hasFrame();
  _frame = frame.isValid() ? frame.toImage() : QImage();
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
