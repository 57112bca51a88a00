#pragma once
// Keeps the screen on during a call. A desktop leaves its screen saver to
// the user; the wish is only kept so the call screen's requests can be seen.

#include <qcoro/qcorotask.h>

namespace lumex {

class CallScreenWake {
 public:
  static QCoro::Task<> setKeepOn(bool keepOn);
  static bool keepOn();
};

}  // namespace lumex
