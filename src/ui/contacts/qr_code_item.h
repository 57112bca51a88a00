#pragma once
// Draws the QR code of a text (its UTF-8 bytes) into the item's square, with
// a white quiet margin; draws nothing when the text is empty or too long.

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <optional>

#include "ui/contacts/qr_code.h"

namespace lumex {

class QrCodeItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(QrCode)
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(int margin READ margin WRITE setMargin NOTIFY marginChanged)
  // The symbol's version, 0 when nothing is drawn.
  Q_PROPERTY(int version READ version NOTIFY textChanged)

 public:
  explicit QrCodeItem(QQuickItem* parent = nullptr);

  QString text() const { return _text; }
  void setText(const QString& text);
  int margin() const { return _margin; }
  void setMargin(int margin);
  int version() const { return _symbol ? _symbol->version : 0; }
  // What paint() draws at the item's current size (in device pixels).
  QImage image() const;

  void paint(QPainter* painter) override;

 signals:
  void textChanged();
  void marginChanged();

 private:
  QString _text;
  int _margin = 10;
  std::optional<QrSymbol> _symbol;
};

}  // namespace lumex
