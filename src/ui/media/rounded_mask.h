#pragma once
// Paints a colour over the part of its area outside a rounded rectangle of
// the given corner radius (a circle when the radius is half a square's side).
// Laid over a picture on a plain background, it rounds the picture's corners
// without an offscreen layer, which the software renderer has none of.

#include <QColor>
#include <QQuickPaintedItem>

namespace lumex {

class RoundedMask : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

 public:
  explicit RoundedMask(QQuickItem* parent = nullptr);

  qreal radius() const { return _radius; }
  void setRadius(qreal radius);
  QColor color() const { return _color; }
  void setColor(const QColor& color);

  void paint(QPainter* painter) override;

 signals:
  void radiusChanged();
  void colorChanged();

 private:
  qreal _radius = 8;
  QColor _color = Qt::black;
};

}  // namespace lumex
