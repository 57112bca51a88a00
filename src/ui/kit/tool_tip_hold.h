#pragma once
// Whether a button's tooltip may show: while the pointer is over the button,
// but not from a press or click until the pointer has left it. What a button
// opens (a menu, a dialog, a sheet) comes up after its press, and a tooltip
// that shows after it would lie on top of it.

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>

namespace lumex {

class ToolTipHold : public QObject {
  Q_OBJECT
  QML_ELEMENT
  // An AbstractButton (any item with `hovered`, `pressed` and `clicked`).
  Q_PROPERTY(QQuickItem* button READ button WRITE setButton NOTIFY buttonChanged FINAL)
  Q_PROPERTY(bool shown READ shown NOTIFY shownChanged FINAL)

 public:
  explicit ToolTipHold(QObject* parent = nullptr) : QObject(parent) {}

  QQuickItem* button() const { return _button; }
  void setButton(QQuickItem* button);
  bool shown() const { return _shown; }

 signals:
  void buttonChanged();
  void shownChanged();

 private slots:
  void _onPressedChanged();
  void _onHoveredChanged();
  void _onClicked();

 private:
  bool _hovered() const;
  void _update();

  QPointer<QQuickItem> _button;
  QList<QMetaObject::Connection> _connections;
  bool _held = false;
  bool _shown = false;
};

}  // namespace lumex
