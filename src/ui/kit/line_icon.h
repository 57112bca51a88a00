#pragma once
// Small line icons of the bubble parts, drawn with the painter so they need
// no icon font: "clock", "check", "doubleCheck", "doubleCheckBold", "callOutgoing",
// "callIncoming", "videocam", "phone", "addReaction".

#include <QColor>
#include <QQuickPaintedItem>

namespace lumex {

class LineIcon : public QQuickPaintedItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)

 public:
  explicit LineIcon(QQuickItem* parent = nullptr);
  QString name() const { return _name; }
  void setName(const QString& name);
  QColor color() const { return _color; }
  void setColor(const QColor& color);
  void paint(QPainter* painter) override;

 signals:
  void changed();

 private:
  QString _name;
  QColor _color = Qt::black;
};

}  // namespace lumex
