/*
 * Paints the corner areas between the item's rectangle and a rounded rectangle inside it. Changes
 * of size, radius or colour each schedule a repaint.
 */
#include "ui/media/rounded_mask.h"

#include <QPainter>
#include <QPainterPath>

namespace lumex {

RoundedMask::RoundedMask(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
  connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void RoundedMask::setRadius(qreal radius) {
  if (qFuzzyCompare(radius, _radius)) return;
  _radius = radius;
  update();
  emit radiusChanged();
}

void RoundedMask::setColor(const QColor& color) {
  if (color == _color) return;
  _color = color;
  update();
  emit colorChanged();
}

void RoundedMask::paint(QPainter* painter) {
  const QRectF area(0, 0, width(), height());
  if (area.isEmpty()) return;
  // Limited to half the shorter side: a radius of 30 on a 100 by 40 item becomes 20.
  const qreal radius = std::clamp(_radius, 0.0, std::min(area.width(), area.height()) / 2);
  QPainterPath outside;
  // With the odd-even rule the area inside both shapes counts twice and stays unpainted, leaving
  // only the corners.
  outside.setFillRule(Qt::OddEvenFill);
  outside.addRect(area);
  outside.addRoundedRect(area, radius, radius);
  painter->setRenderHint(QPainter::Antialiasing);
  painter->fillPath(outside, _color);
}

}  // namespace lumex
