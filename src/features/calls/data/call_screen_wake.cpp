#include "features/calls/data/call_screen_wake.h"

namespace lumex {

namespace {
bool gKeepOn = false;
}

QCoro::Task<> CallScreenWake::setKeepOn(bool keepOn) {
  gKeepOn = keepOn;
  co_return;
}

bool CallScreenWake::keepOn() { return gKeepOn; }

}  // namespace lumex
