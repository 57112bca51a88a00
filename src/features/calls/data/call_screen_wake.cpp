/*
 * Holds the desktop screen saver off or releases it, with one process-wide flag so that repeated
 * requests for the same state do nothing.
 */
#include "features/calls/data/call_screen_wake.h"

#include "platform/desktop_screen_saver.h"

namespace lumex {

namespace {
bool gKeepOn = false;
}

QCoro::Task<> CallScreenWake::setKeepOn(bool keepOn) {
  if (gKeepOn == keepOn) co_return;
  // Set before the wait, so an equal request meanwhile returns at once.
  gKeepOn = keepOn;
  if (keepOn) {
    const QString app = QStringLiteral("Lumex");
    const QString reason = QStringLiteral("Идёт звонок");
    co_await DesktopScreenSaver::inhibit(app, reason);
  } else {
    co_await DesktopScreenSaver::uninhibit();
  }
}

bool CallScreenWake::keepOn() { return gKeepOn; }

}  // namespace lumex
