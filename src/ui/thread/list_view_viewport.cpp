#include "ui/thread/list_view_viewport.h"

#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "ui/thread/chat_message_list_model.h"

namespace lumex {

ListViewViewport::ListViewViewport(QQuickItem* view, std::function<void()> onScrolled, QObject* parent)
    : QObject(parent), _view(view), _onScrolled(std::move(onScrolled)) {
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

double ListViewViewport::maxExtent() const {
  return std::max(
      0.0, _number("contentHeight") + _number("topMargin") + _number("bottomMargin") - visibleHeight());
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

// The list lays out its last rows at the end first: the extent it estimates
// from the rows it has built is off by a tall row it has not built yet. Its
// own jump leaves out the bottom margin, which the jump by offset adds.
void ListViewViewport::jumpToEnd() {
  if (!_view) return;
  QMetaObject::invokeMethod(_view, "positionViewAtEnd");
  jumpTo(maxExtent());
}

QQuickItem* ListViewViewport::_itemAt(int row) const {
  if (!_view) return nullptr;
  QQuickItem* item = nullptr;
  QMetaObject::invokeMethod(_view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, row));
  return item;
}

void ListViewViewport::holdTopRow() {
  _heldId.clear();
  auto* model = _view ? _view->property("model").value<ChatMessageListModel*>() : nullptr;
  if (!model) return;
  const double top = _number("contentY");
  int row = -1;
  QMetaObject::invokeMethod(_view, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, 1.0),
                            Q_ARG(qreal, top + 1.0));
  // The top margin may be all that is at the top; the first row is then below it.
  if (row < 0) row = 0;
  QQuickItem* item = _itemAt(row);
  if (!item || row >= model->rows().size()) return;
  _heldId = model->rows().at(row).message.id;
  _heldDistance = item->y() - top;
  // Rows put in front of a first row that is on screen go on screen in its
  // place: the list would build them and push the built rows down and out.
  // Looked at from just below the first row, the list puts them above the
  // view and keeps the rows it shows; restoreTopRow brings the view back.
  const QQuickItem* first = _itemAt(0);
  _movedFrom.reset();
  if (first && first->y() + first->height() > top) {
    _movedFrom = top;
    _view->setProperty("contentY", first->y() + first->height());
  }
}

bool ListViewViewport::restoreTopRow() {
  const std::optional<double> movedFrom = std::exchange(_movedFrom, std::nullopt);
  // Without the held row the view goes back where it was.
  const auto goBack = [&]() {
    if (movedFrom && _view) _view->setProperty("contentY", *movedFrom);
    return false;
  };
  auto* model = _view ? _view->property("model").value<ChatMessageListModel*>() : nullptr;
  if (_heldId.isEmpty() || !model) return goBack();
  const int row = model->indexOf(_heldId);
  if (row < 0) return goBack();
  // The built rows keep their old indexes until the list applies the
  // model's changes.
  QMetaObject::invokeMethod(_view, "forceLayout");
  QQuickItem* item = _itemAt(row);
  if (!item) {
    // Not built any more: the list builds it where it is.
    QMetaObject::invokeMethod(_view, "positionViewAtIndex", Q_ARG(int, row), Q_ARG(int, 0));
    item = _itemAt(row);
  }
  if (!item) return goBack();
  _view->setProperty("contentY", item->y() - _heldDistance);
  return true;
}

bool ListViewViewport::isBuilt(int row) const { return _itemAt(row) != nullptr; }

void ListViewViewport::bringIntoView(int row, double alignment, bool animate) {
  QQuickItem* item = _itemAt(row);
  if (!item || !_view) return;
  const double top = _number("originY") - _number("topMargin");
  const double target = std::clamp(item->y() - alignment * visibleHeight(), top, top + maxExtent());
  if (!animate) {
    _view->setProperty("contentY", target);
    return;
  }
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
  window->update();
}

}  // namespace lumex
