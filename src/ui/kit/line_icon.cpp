/*
 * Paints one of a fixed set of icons, picked by comparing the name with string literals. The
 * setters store the new value, schedule a repaint and emit the one signal both properties share;
 * the scene graph later calls paint, which redraws from the stored name and colour. Outline icons
 * use the round pen set up first, while filled ones turn the pen off and use the colour as brush.
 * An empty or unknown name paints nothing.
 */
#include "ui/kit/line_icon.h"

#include <QPainter>
#include <QPainterPath>

namespace lumex {

LineIcon::LineIcon(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setImplicitWidth(16);
  setImplicitHeight(16);
  setAntialiasing(true);
}

void LineIcon::setName(const QString& name) {
  // An equal value stops here, so a binding that is evaluated again causes neither a repaint nor a
  // signal.
  if (name == _name) return;
  _name = name;
  update();
  emit changed();
}

void LineIcon::setColor(const QColor& color) {
  if (color == _color) return;
  _color = color;
  update();
  emit changed();
}

void LineIcon::paint(QPainter* p) {
  const double s = qMin(width(), height());
  p->setRenderHint(QPainter::Antialiasing);
  // Centres the largest square that fits: an item of 48 by 24 gives s = 24, a shift of 12 to the
  // right and a scale of 1.
  p->translate((width() - s) / 2, (height() - s) / 2);
  p->scale(s / 24.0, s / 24.0);  // every icon is drawn on a 24-unit grid
  QPen pen(_color, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p->setPen(pen);
  p->setBrush(Qt::NoBrush);
  auto arrow = [&](bool outgoing) {
    // A diagonal arrow: outgoing points up-right, incoming down-left.
    const QPointF tail = outgoing ? QPointF(5, 19) : QPointF(19, 5);
    const QPointF head = outgoing ? QPointF(19, 5) : QPointF(5, 19);
    p->drawLine(tail, head);
    // The sign turns the head's two strokes back towards the tail: outgoing draws from (19, 5) to
    // (10, 5) and (19, 14), incoming from (5, 19) to (14, 19) and (5, 10).
    const double dir = outgoing ? 1 : -1;
    p->drawLine(head, head + QPointF(-9 * dir, 0));
    p->drawLine(head, head + QPointF(0, 9 * dir));
  };
  if (_name == QLatin1String("clock")) {
    p->drawEllipse(QPointF(12, 12), 9, 9);
    p->drawLine(QPointF(12, 12), QPointF(12, 7));
    p->drawLine(QPointF(12, 12), QPointF(15.5, 14));
  } else if (_name == QLatin1String("check")) {
    p->drawPolyline(QPolygonF{{4, 12.5}, {9.5, 18}, {20, 6.5}});
  } else if (_name == QLatin1String("doubleCheck") || _name == QLatin1String("doubleCheckBold")) {
    // The bold one marks a read message: its colour alone (the palette's
    // primary) is a grey too in the grey palettes.
    if (_name == QLatin1String("doubleCheckBold")) {
      pen.setWidthF(3.4);
      // The painter holds its own copy of the pen, so the new width has no effect until the pen is
      // set again.
      p->setPen(pen);
    }
    p->drawPolyline(QPolygonF{{1.5, 12.5}, {7, 18}, {17.5, 6.5}});
    // The second tick is the first one moved 5.5 to the right, with its short stroke cut down so
    // that it does not cross the first tick.
    p->drawPolyline(QPolygonF{{11.5, 17}, {12.5, 18}, {23, 6.5}});
  } else if (_name == QLatin1String("callOutgoing")) {
    arrow(true);
  } else if (_name == QLatin1String("callIncoming")) {
    arrow(false);
  } else if (_name == QLatin1String("videocam")) {
    p->setPen(Qt::NoPen);
    p->setBrush(_color);
    p->drawRoundedRect(QRectF(2, 6, 14, 12), 2.5, 2.5);
    p->drawPolygon(QPolygonF{{17, 10}, {22, 7}, {22, 17}, {17, 14}});
  } else if (_name == QLatin1String("phone")) {
    QPainterPath handset;
    handset.moveTo(6, 3);
    handset.lineTo(9.5, 3);
    handset.lineTo(11, 8);
    handset.lineTo(8.5, 10);
    handset.cubicTo(10, 13.5, 10.5, 14, 14, 15.5);
    handset.lineTo(16, 13);
    handset.lineTo(21, 14.5);
    handset.lineTo(21, 18);
    handset.cubicTo(21, 20, 19.5, 21, 18, 21);
    handset.cubicTo(10, 20.5, 3.5, 14, 3, 6);
    handset.cubicTo(3, 4.5, 4, 3, 6, 3);
    p->setPen(Qt::NoPen);
    p->setBrush(_color);
    p->drawPath(handset);
  } else if (_name == QLatin1String("addReaction")) {
    p->drawEllipse(QPointF(11, 13), 8, 8);
    // Angles are in sixteenths of a degree, counter-clockwise from three o'clock: 200 to 340
    // degrees is the bottom of the ellipse, a smile.
    p->drawArc(QRectF(7, 11, 8, 6), 200 * 16, 140 * 16);
    p->setPen(Qt::NoPen);
    p->setBrush(_color);
    p->drawEllipse(QPointF(8.5, 11), 1.2, 1.2);
    p->drawEllipse(QPointF(13.5, 11), 1.2, 1.2);
    // The eyes switched the pen off; without it the plus sign would not show.
    p->setPen(pen);
    p->drawLine(QPointF(20, 1.5), QPointF(20, 7.5));
    p->drawLine(QPointF(17, 4.5), QPointF(23, 4.5));
  }
}

}  // namespace lumex
