/*
 * Reads and moves a Qt Quick list view through its property names, treating a missing view as one
 * of zero height. Scroll targets are computed from originY and the margins, because a ListView's
 * origin can shift as rows are built or removed. Position changes reach the owner through a
 * callback, and afterNextFrame runs work once a frame has been shown.
 */
#include "app/list_view_viewport.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>

namespace lumex {

ListViewViewport::ListViewViewport(QQuickItem* view, std::function<void()> onScrolled, QObject* parent)
    : QObject(parent), _view(view), _onScrolled(std::move(onScrolled)) {
  // The string form is needed because QQuickItem itself declares no contentYChanged signal; the
  // name is resolved at run time.
  if (_view) connect(_view, SIGNAL(contentYChanged()), this, SLOT(_positionChanged()));
}

void ListViewViewport::_positionChanged() {
  if (_onScrolled) _onScrolled();
}

double ListViewViewport::_number(const char* property) const {
  return _view ? _view->property(property).toDouble() : 0.0;
}

bool ListViewViewport::attached() const { return _view && _view->window() && _view->height() > 0; }

double ListViewViewport::offset() const { return _number("contentY") - _number("originY"); }

// Content 1000 with margins 10 and 10 in a height of 600 gives 420. Short content gives 0, not a
// negative number, which keeps the bounds of both std::clamp calls below in order.
double ListViewViewport::maxExtent() const {
  return std::max(0.0, _number("contentHeight") + _number("topMargin") + _number("bottomMargin") - visibleHeight());
}

bool ListViewViewport::userScrolling() const {
  return _view && (_view->property("dragging").toBool() || _view->property("flicking").toBool());
}

double ListViewViewport::visibleHeight() const { return _view ? _view->height() : 0.0; }

void ListViewViewport::jumpTo(double offset) {
  if (!_view) return;
  const double clamped = std::clamp(offset, 0.0, maxExtent());
  _view->setProperty("contentY", _number("originY") - _number("topMargin") + clamped);
}

QQuickItem* ListViewViewport::_itemAt(int row) const {
  if (!_view) return nullptr;
  QQuickItem* item = nullptr;
  QMetaObject::invokeMethod(_view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
  return item;
}

bool ListViewViewport::isBuilt(int row) const { return _itemAt(row) != nullptr; }

void ListViewViewport::bringIntoView(int row, double alignment, bool animate) {
  QQuickItem* item = _itemAt(row);
  // ListView returns null for a row whose delegate is not built, so such a request scrolls
  // nowhere.
  if (!item || !_view) return;
  const double top = _number("originY") - _number("topMargin");
  // Alignment 0 aims the row's top at the view's top, 0.5 at its middle: y 900 in a height of 600
  // with 0.5 gives 600.
  const double target = std::clamp(item->y() - alignment * visibleHeight(), top, top + maxExtent());
  if (!animate) {
    _view->setProperty("contentY", target);
    return;
  }
  // Without a start value the animation begins at the current contentY; as the view's child it
  // cannot outlive it.
  auto* animation = new QPropertyAnimation(_view, "contentY", _view);
  animation->setDuration(280);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  animation->setEndValue(target);
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ListViewViewport::afterNextFrame(QObject* context, std::function<void()> callback) {
  QQuickWindow* window = _view ? _view->window() : nullptr;
  if (!window) {
    QTimer::singleShot(16, context, std::move(callback));
    return;
  }
  connect(window, &QQuickWindow::frameSwapped, context, std::move(callback), Qt::SingleShotConnection);
  // An idle window may swap no further frame, so one is requested or the callback could wait
  // indefinitely.
  window->update();
}

}  // namespace lumex
