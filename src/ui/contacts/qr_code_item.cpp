/*
 * Keeps the encoded symbol beside the text: a new text encodes again, while a new size or margin
 * only repaints.
 */
#include "ui/contacts/qr_code_item.h"

#include <QPainter>
#include <QQuickWindow>
#include <cmath>

namespace lumex {

QrCodeItem::QrCodeItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(false);
  connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
  connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void QrCodeItem::setText(const QString& text) {
  if (text == _text) return;
  _text = text;
  _symbol = encodeQrSymbol(_text.toUtf8());
  emit textChanged();
  update();
}

void QrCodeItem::setMargin(int margin) {
  if (margin == _margin || margin < 0) return;
  _margin = margin;
  emit marginChanged();
  update();
}

QImage QrCodeItem::image() const {
  if (!_symbol) return {};
  const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
  // Works in whole device pixels so modules stay sharp: 101 by 120 units at ratio 1.5 give a side
  // of 151 and, with margin 10, a border of 15.
  const int side = int(std::floor(std::min(width(), height()) * ratio));
  return drawQrSymbol(*_symbol, side, int(std::round(_margin * ratio)));
}

void QrCodeItem::paint(QPainter* painter) {
  const QImage picture = image();
  if (picture.isNull()) return;
  const qreal side = std::min(width(), height());
  painter->drawImage(QRectF(0, 0, side, side), picture);
}

}  // namespace lumex
