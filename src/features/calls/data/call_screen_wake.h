#pragma once
// Keeps the screen on during a call: the desktop's screen saver is held off
// while the call screen asks for it (a video call, or the loudspeaker on).

#include <qcoro/qcorotask.h>

namespace lumex {

class CallScreenWake {
 public:
  static QCoro::Task<> setKeepOn(bool keepOn);
  static bool keepOn();
};

}  // namespace lumex
