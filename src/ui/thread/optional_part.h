#pragma once
// A part of a list row that only some rows have: the item `component` makes,
// or nothing while it is null; sized by its item as a Loader is. Unlike
// Qt 6.4's Loader it makes the item in the component's own context, so the
// inline components of a file that binds its components may be given, and
// unlike a Repeater of one or none it sets up no model for each row. The
// item is made as the part completes, before the positioner holding it lays
// its children out, so the row has its height when the list first places it.

#include <QPointer>
#include <QQmlComponent>
#include <QQuickItem>

namespace lumex {

class OptionalPart : public QQuickItem {
  Q_OBJECT
  QML_ELEMENT
  Q_PROPERTY(QQmlComponent* component READ component WRITE setComponent NOTIFY componentChanged FINAL)
  // The item made, or null.
  Q_PROPERTY(QQuickItem* item READ item NOTIFY itemChanged FINAL)
  // The item's own implicit width (the part's implicit size is the item's size).
  Q_PROPERTY(qreal itemImplicitWidth READ itemImplicitWidth NOTIFY itemImplicitWidthChanged FINAL)

 public:
  explicit OptionalPart(QQuickItem* parent = nullptr);
  ~OptionalPart() override;

  QQmlComponent* component() const { return _component; }
  void setComponent(QQmlComponent* component);
  QQuickItem* item() const { return _item; }
  qreal itemImplicitWidth() const { return _item ? _item->implicitWidth() : 0; }

 signals:
  void componentChanged();
  void itemChanged();
  void itemImplicitWidthChanged();

 protected:
  void componentComplete() override;

 private:
  void _make();
  void _drop();
  void _followItemSize();

  QPointer<QQmlComponent> _component;
  QPointer<QQuickItem> _item;
};

}  // namespace lumex
