#pragma once
// The chat thread's viewport over a QML ListView: offsets are measured from
// the list's origin, so rows put in front of the list move its origin and
// leave the rows on screen in place.

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <functional>
#include <optional>

#include "ui/thread/chat_thread_viewport.h"

namespace lumex {

class ListViewViewport : public QObject, public ChatThreadViewport {
  Q_OBJECT
 public:
  // `onScrolled` runs on every change of the list's position.
  ListViewViewport(QQuickItem* view, std::function<void()> onScrolled, QObject* parent = nullptr);

  bool attached() const override;
  double offset() const override;
  double maxExtent() const override;
  bool userScrolling() const override;
  double visibleHeight() const override;
  void jumpTo(double offset) override;
  void jumpToEnd() override;
  void holdTopRow() override;
  bool restoreTopRow() override;
  bool isBuilt(int row) const override;
  void bringIntoView(int row, double alignment, bool animate) override;
  void afterNextFrame(QObject* context, std::function<void()> callback) override;

 private slots:
  void _positionChanged();

 private:
  double _number(const char* property) const;
  QQuickItem* _itemAt(int row) const;

  QPointer<QQuickItem> _view;
  QString _heldId;
  double _heldDistance = 0;
  // Where the view was before holdTopRow moved it past the first row.
  std::optional<double> _movedFrom;
  std::function<void()> _onScrolled;
};

}  // namespace lumex
