#pragma once
// What the screens of a test's next windows reach.

#include "tests/ui/support/stand_ins/screen_stand_ins.h"
#include "ui/kit/screen_context.h"

namespace lumex::test {

// The stand-ins, with the fakes the test puts in their place (and takes out
// when it ends); each window made copies it as its own context.
inline ScreenContext& windowScreens() {
  static ScreenContext screens = standInScreens();
  return screens;
}

}  // namespace lumex::test
