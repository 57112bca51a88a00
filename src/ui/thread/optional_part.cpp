/*
 * An item that builds at most one child item from a component and takes its implicit size from the
 * child's actual size. A new component, or the end of its own creation, leads to _make(), which
 * drops the old child first.
 */
#include "ui/thread/optional_part.h"

#include <QQmlContext>
#include <QQmlEngine>

#include "ui/thread/thread_log.h"

namespace lumex {

OptionalPart::OptionalPart(QQuickItem* parent) : QQuickItem(parent) {}

OptionalPart::~OptionalPart() { _drop(); }

void OptionalPart::setComponent(QQmlComponent* component) {
  if (component == _component) return;
  _component = component;
  emit componentChanged();
  // Before completion nothing is made; componentComplete() does it once.
  if (isComponentComplete()) _make();
}

void OptionalPart::componentComplete() {
  QQuickItem::componentComplete();
  _make();
}

void OptionalPart::_drop() {
  if (!_item) return;
  QQuickItem* old = _item;
  // Cleared and disconnected first, so the hiding below sends no signals back here. Deletion is
  // deferred because the child may still be running its own code.
  _item = nullptr;
  disconnect(old, nullptr, this, nullptr);
  old->setParentItem(nullptr);
  old->setVisible(false);
  old->deleteLater();
}

void OptionalPart::_make() {
  const bool had = _item != nullptr;
  _drop();
  if (_component) {
    QQmlContext* context = _component->creationContext();
    if (!context) context = qmlContext(this);
    QObject* made = _component->beginCreate(context);
    auto* item = qobject_cast<QQuickItem*>(made);
    if (item) {
      // Keeps the JavaScript garbage collector from deleting the child. Both parents are set
      // before completeCreate(), so its bindings already find them.
      QQmlEngine::setObjectOwnership(item, QQmlEngine::CppOwnership);
      item->setParent(this);
      item->setParentItem(this);
    }
    _component->completeCreate();
    if (made && !item) {
      qCWarning(lumexUiThreadLog) << "an optional part's component made something other than an item";
      delete made;
    }
    _item = item;
    if (_item) {
      connect(_item, &QQuickItem::widthChanged, this, &OptionalPart::_followItemSize);
      connect(_item, &QQuickItem::heightChanged, this, &OptionalPart::_followItemSize);
      connect(_item, &QQuickItem::implicitWidthChanged, this, &OptionalPart::itemImplicitWidthChanged);
    } else if (_component->isError()) {
      qCWarning(lumexUiThreadLog) << "an optional part could not be made:" << _component->errorString();
    }
  }
  _followItemSize();
  // Silent when there was no child before and there is none now.
  if (had || _item) {
    emit itemChanged();
    emit itemImplicitWidthChanged();
  }
}

void OptionalPart::_followItemSize() {
  if (_item) {
    setImplicitSize(_item->width(), _item->height());
  } else {
    setImplicitSize(0, 0);
  }
}

}  // namespace lumex
