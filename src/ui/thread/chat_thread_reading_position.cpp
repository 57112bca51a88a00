/*
 * Moves a thread's list to its latest message or to a chosen one and keeps it there while rows
 * change. A jump is a chain of tries, one per frame, because rows have their real heights only
 * once laid out. Having a target message and sticking to the bottom exclude each other, and a
 * counter lets an older chain to the latest message notice a newer jump and stop. Opening at an
 * unread message or a search hit first loads older pages until the message is held.
 */
#include "ui/thread/chat_thread_reading_position.h"

#include <QTimer>
#include <algorithm>

#include "ui/thread/chat_message_list_model.h"
#include "ui/thread/chat_thread_view_model.h"
#include "ui/thread/chat_thread_viewport.h"

namespace lumex {

ChatThreadReadingPosition::ChatThreadReadingPosition(ChatThreadViewModel& thread)
    : QObject(&thread), _thread(thread) {}

bool ChatThreadReadingPosition::follows() const {
  return !_thread.initialOpenInProgress() && !_unreadFocusMessageId;
}

// ---- The opening's focus ----

void ChatThreadReadingPosition::openAtFocus(const QString& messageId) {
  _unreadFocusMessageId = messageId;
  // Stored as the unread focus too, so showUnreadFocus brings the hit into view; the mark stays
  // after that focus is used up.
  _setMarked(messageId);
}

void ChatThreadReadingPosition::dropUnreadFocus() {
  // `_latestTry` gives up while a focus is set, so it has to be gone before the first try runs.
  _unreadFocusMessageId.reset();
  scrollToLatest();
}

QCoro::Task<> ChatThreadReadingPosition::showUnreadFocus() {
  if (!_unreadFocusMessageId) {
    if (_thread.isOpen()) scrollToLatest();
    co_return;
  }
  const auto alive = _lifetime.guard();
  // A copy, since the member may change while pages load.
  const QString target = *_unreadFocusMessageId;
  for (int pages = 0;; ++pages) {
    // Loads happen for `pages` 0 to 39, so a message still not held after the fortieth is given
    // up.
    if (_thread.holds(target) || !_thread.hasMoreOlder() || pages >= unreadFocusMaxPages) break;
    co_await _thread.loadOlderMessages();
    if (!alive) co_return;
  }
  // Kept until the paging ends, because a set focus stops `follows` and `_latestTry` from moving
  // the view meanwhile.
  _unreadFocusMessageId.reset();
  ++_scrollGeneration;
  if (_thread.holds(target)) {
    scrollToMessage(target);
  } else {
    scrollToLatest();
  }
}

QCoro::Task<> ChatThreadReadingPosition::showFocusMessage(QString messageId) {
  const auto alive = _lifetime.guard();
  const QString target = messageId;
  for (int pages = 0;; ++pages) {
    if (_thread.holds(target) || !_thread.hasMoreOlder() || pages >= unreadFocusMaxPages) break;
    co_await _thread.loadOlderMessages();
    if (!alive) co_return;
  }
  // Unlike showUnreadFocus, a message that is not found leaves the view and the mark as they were.
  if (!_thread.holds(target)) co_return;
  _setMarked(target);
  ++_scrollGeneration;
  scrollToMessage(target);
}

void ChatThreadReadingPosition::_setMarked(const QString& messageId) {
  if (messageId == _markedMessageId) return;
  _markedMessageId = messageId;
  emit markedMessageIdChanged();
}

// ---- Following the list ----

void ChatThreadReadingPosition::userScrolled(double offset, double extent) {
  _scrollTargetMessageId.reset();
  // With an extent of 1000, an offset of 900 leaves 100 and sticks; 880 leaves exactly 120 and
  // does not.
  _setStickToBottom(extent - offset < nearLatestPixels);
}

void ChatThreadReadingPosition::keepInPlace() {
  if (_scrollTargetMessageId) {
    scrollToMessage(*_scrollTargetMessageId);
  } else if (!_thread.initialOpenInProgress() && (_stickToBottom || isNearLatest())) {
    scrollToLatest();
  }
}

bool ChatThreadReadingPosition::isNearLatest() const {
  const ChatThreadViewport* viewport = _thread.viewport();
  // Without an attached list the reader counts as being at the end, so keepInPlace still goes to
  // the latest message.
  if (!viewport || !viewport->attached()) return true;
  return viewport->maxExtent() - viewport->offset() < nearLatestPixels;
}

void ChatThreadReadingPosition::afterNextFrame(std::function<void()> callback) {
  if (ChatThreadViewport* viewport = _thread.viewport()) {
    viewport->afterNextFrame(this, std::move(callback));
  } else {
    // With `this` as its context, the timer drops the callback if this object is destroyed first.
    QTimer::singleShot(16, this, std::move(callback));
  }
}

// ---- Jumps ----

void ChatThreadReadingPosition::scrollToLatest() {
  _scrollTargetMessageId.reset();
  _setStickToBottom(true);
  const int generation = ++_scrollGeneration;
  afterNextFrame([this, generation]() { _latestTry(0, generation); });
}

void ChatThreadReadingPosition::_latestTry(int attempt, int generation) {
  // A later jump or the unread focus supersedes this one.
  if (!_thread.isOpen() || _scrollGeneration != generation || _unreadFocusMessageId) return;
  ChatThreadViewport* viewport = _thread.viewport();
  const bool attached = viewport && viewport->attached();
  // The reader's own scrolling ends the tries past the first three.
  if (attached && attempt >= latestJumpFrames && viewport->userScrolling()) return;
  if (attached) viewport->jumpToEnd();
  // Rows that come into view are laid out with their real heights, and a
  // tall one moves the end again: the jumps go on until it stays put.
  const double extent = attached ? viewport->maxExtent() : -1;
  // The first try never counts as settled, since `_latestExtent` may come from an earlier chain.
  const bool settled = attempt > 0 && extent == _latestExtent;
  _latestExtent = extent;
  // An attached list gets tries 0 to 2 at least. If try 1 saw an extent of 1000 and try 2 sees
  // 1040, the chain goes on, up to try 24; a list that never attaches ends it at try 5.
  const int lastTry = attached ? latestJumpFrames - 1 : attachWaitFrames;
  if (attempt < lastTry || (attached && !settled && attempt < latestSettleFrames))
    afterNextFrame([this, attempt, generation]() { _latestTry(attempt + 1, generation); });
}

void ChatThreadReadingPosition::scrollToMessage(const QString& messageId) {
  _scrollTargetMessageId = messageId;
  _setStickToBottom(false);
  afterNextFrame([this, messageId]() { _targetTry(0, messageId); });
}

void ChatThreadReadingPosition::_targetTry(int attempt, const QString& messageId) {
  if (!_thread.isOpen()) return;
  const ChatMessageListModel& model = *_thread.messages();
  const int row = model.indexOf(messageId);
  // A message no longer among the rows cannot be held, so the target is given up for the latest
  // message.
  if (row < 0) {
    scrollToLatest();
    return;
  }
  const int count = int(model.rows().size());
  ChatThreadViewport* viewport = _thread.viewport();
  const bool attached = viewport && viewport->attached();
  // Guesses the place from the row's share of the list: row 10 of 51 with an extent of 5000 gives
  // 1000. The lower bound of 1 avoids dividing by zero for a single row. Call it only while
  // attached, as it reads the viewport.
  const auto estimate = [viewport, row, count]() {
    const double extent = viewport->maxExtent();
    return std::clamp(double(row) / double(std::max(1, count - 1)) * extent, 0.0, std::max(0.0, extent));
  };
  // Call entries and notices have no bubble to find.
  const ChatMessageListModel::ItemKind kind = ChatMessageListModel::itemKind(model.rows()[row].message);
  const bool hasBubble =
      kind == ChatMessageListModel::ItemKind::Message || kind == ChatMessageListModel::ItemKind::Pending;
  const bool built = attached && hasBubble && viewport->isBuilt(row);
  if (attached && count > 0 && (!built || attempt == 0)) viewport->jumpTo(estimate());
  if (built) {
    viewport->bringIntoView(row, targetAlignment, attempt > 0);
    return;
  }
  // Rows without a bubble never count as built, so they end here, resting at the estimate.
  if (attempt >= targetBuildFrames) {
    if (attached && count > 0) viewport->jumpTo(estimate());
    return;
  }
  afterNextFrame([this, attempt, messageId]() { _targetTry(attempt + 1, messageId); });
}

void ChatThreadReadingPosition::_setStickToBottom(bool value) {
  if (value == _stickToBottom) return;
  _stickToBottom = value;
  emit stickToBottomChanged();
}

}  // namespace lumex
