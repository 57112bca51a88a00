/*
 * Keeps Qt events flowing while a test waits for a condition.
 */
#include "support/run_task.h"

#include <QCoreApplication>
#include <QElapsedTimer>

namespace lumex::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (!condition()) {
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // zero time-out.
    if (elapsed.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

void processEvents() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace lumex::test
