#pragma once
// A list of fixed 40-pixel rows, 400 pixels high, whose frames a test runs
// one by one. Rows put in front do not move the offset, so only the
// view-model's own correction keeps the rows on screen in place.

#include <QPointer>
#include <algorithm>
#include <deque>

#include "ui/thread/chat_message_list_model.h"
#include "ui/thread/chat_thread_viewport.h"

namespace lumex::test {

class FakeViewport : public ChatThreadViewport {
 public:
  static constexpr double rowHeight = 40;

  explicit FakeViewport(const ChatMessageListModel& model) : _model(model) {}

  bool attached() const override { return isAttached; }
  double offset() const override { return position; }
  double maxExtent() const override { return std::max(0.0, _model.rowCount() * rowHeight - height); }
  bool userScrolling() const override { return dragging; }
  double visibleHeight() const override { return height; }
  void jumpTo(double offset) override {
    position = std::clamp(offset, 0.0, maxExtent());
    ++jumps;
  }
  // Rows within one screen of the visible ones are built.
  bool isBuilt(int row) const override {
    const double top = row * rowHeight;
    return top >= position - height && top <= position + 2 * height;
  }
  void bringIntoView(int row, double alignment, bool animate) override {
    broughtRow = row;
    broughtAlignment = alignment;
    broughtAnimated = animate;
    position = std::clamp(row * rowHeight - alignment * height, 0.0, maxExtent());
  }
  void afterNextFrame(QObject* context, std::function<void()> callback) override {
    _frames.push_back({QPointer<QObject>(context), std::move(callback)});
  }

  // Draws one frame: what waited for it runs, what it asks for waits.
  void frame() {
    std::deque<Pending> now;
    now.swap(_frames);
    for (Pending& pending : now) {
      if (pending.context) pending.callback();
    }
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) frame();
  }
  bool framesPending() const { return !_frames.empty(); }
  int topRow() const { return int(position / rowHeight); }
  bool atLatest() const { return position >= maxExtent(); }

  bool isAttached = true;
  bool dragging = false;
  double height = 400;
  double position = 0;
  int jumps = 0;
  int broughtRow = -1;
  double broughtAlignment = 0;
  bool broughtAnimated = false;

 private:
  struct Pending {
    QPointer<QObject> context;
    std::function<void()> callback;
  };
  const ChatMessageListModel& _model;
  std::deque<Pending> _frames;
};

}  // namespace lumex::test
