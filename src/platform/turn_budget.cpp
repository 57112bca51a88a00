/*
 * Keeps one clock and one generation counter for all walks on the UI thread; the counter lets just
 * the first walk to resume after a wait restart the clock.
 */
#include "platform/turn_budget.h"

#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>

namespace lumex {

namespace {

// UI thread only, as every caller is.
struct Budget {
  QElapsedTimer started;
  quint64 generation = 0;
  Budget() { started.start(); }
};

Budget& budget() {
  static Budget shared;
  return shared;
}

}  // namespace

bool TurnBudget::due() { return budget().started.elapsed() >= budgetMillis; }

bool TurnBudget::dueOnUiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return false;
  const qint64 spent = budget().started.elapsed();
  // A clock not restarted for 50 ms means no walk is under way.
  return spent >= budgetMillis && spent < walkGapMillis;
}

QCoro::Task<> TurnBudget::yield() {
  for (;;) {
    // Two walks wait in generation 4: the first back makes it 5 and restarts the clock; the second
    // sees 5 and goes on only if under 1 ms is spent, else waits again, now in 5.
    const quint64 waitedIn = budget().generation;
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    Budget& now = budget();
    if (now.generation == waitedIn) {
      // The first back: a new budget starts.
      ++now.generation;
      now.started.restart();
      co_return;
    }
    if (!due()) co_return;
  }
}

QCoro::Task<> TurnBudget::yieldOnce() { co_await QCoro::sleepFor(std::chrono::milliseconds(0)); }

}  // namespace lumex
