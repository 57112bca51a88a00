#pragma once
// The scrolled message list as the chat thread's view-model drives it:
// offsets run from 0 at the oldest held message to the maximum extent at the
// newest. The QML list gives ListViewViewport; tests give a small model.

#include <QObject>
#include <functional>

namespace lumex {

class ChatThreadViewport {
 public:
  virtual ~ChatThreadViewport() = default;

  // The list exists and has a scroll position.
  virtual bool attached() const = 0;
  virtual double offset() const = 0;
  virtual double maxExtent() const = 0;
  // The reader drags or flings the list now.
  virtual bool userScrolling() const = 0;
  virtual double visibleHeight() const = 0;
  // Without animation, kept within 0 and the maximum extent.
  virtual void jumpTo(double offset) = 0;
  // Without animation to the end, the newest row's bottom at the view's.
  virtual void jumpToEnd() { jumpTo(maxExtent()); }
  // Notes which row is at the top of the view and how far from it, so that
  // after rows are put in front of it `restoreTopRow` can put it back there.
  // A list with estimated row heights needs this: the growth of its extent
  // is not the height of the rows put in front.
  virtual void holdTopRow() {}
  // Puts the held row back; false when there is none to put back.
  virtual bool restoreTopRow() { return false; }
  // The delegate of the row at `row` is built.
  virtual bool isBuilt(int row) const = 0;
  // Puts the built row's top `alignment` of the visible height down, over
  // 280 ms with an ease-out curve when `animate`.
  virtual void bringIntoView(int row, double alignment, bool animate) = 0;
  // Runs `callback` once after the next frame is drawn, unless `context`
  // is gone by then.
  virtual void afterNextFrame(QObject* context, std::function<void()> callback) = 0;
};

}  // namespace lumex
