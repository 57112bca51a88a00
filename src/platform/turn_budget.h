#pragma once
// One budget of UI-thread time per turn of the event loop, shared by every
// long walk that slices itself (a page's merge, the sync log, chats caught
// up side by side): each checks `due()` between steps and awaits `yield()`
// when it is. A walk that resumes after others already spent the turn's
// budget yields again at once, so several walks resumed in one turn still
// hold the thread for about one budget rather than one each. While walks
// slice themselves, the result of a pool job reaching the UI thread waits
// for the next turn once the budget is spent (`dueOnUiThread`).

#include <qcoro/qcorotask.h>

namespace lumex {

class TurnBudget {
 public:
  // The UI-thread time the walks may take between two turns of the loop.
  // Where other threads share the core, a turn's own time is stretched
  // several times over by theirs: a short budget keeps the wait between two
  // turns within a frame.
  static constexpr long long budgetMillis = 1;

  // True once the current budget is spent.
  static bool due();
  // As due(), for a pool job's result reaching the UI thread while walks
  // slice themselves (one of them started a budget within the last
  // walkGapMillis): false off the UI thread (a worker's own loop has no
  // budget) and when no walk is under way, so work without walks beside it
  // (a search's jobs) takes each result at once.
  static bool dueOnUiThread();
  static constexpr long long walkGapMillis = 50;
  // Lets the event loop run, and returns when this caller may go on: the
  // first caller to resume after a wait starts a new budget; one resumed
  // after the new budget is spent waits again.
  static QCoro::Task<> yield();
  // Lets the event loop run once, without starting a budget: for a pool
  // job's result, which is not a walk of its own.
  static QCoro::Task<> yieldOnce();

  // Frees the items of `items` one at a time within the turns' budget:
  // thousands of small blocks the UI thread allocated take milliseconds to
  // free, and a worker freeing them would take the heap's locks the UI
  // thread allocates under.
  template <typename List>
  static QCoro::Task<> release(List items) {
    for (auto& item : items) {
      item = typename List::value_type();
      if (due()) co_await yield();
    }
  }
};

}  // namespace lumex
