#pragma once
// What the screens of the benchmarks' windows reach: the test stand-ins,
// with the sources a benchmark puts in their place.

#include "tests/ui/support/stand_ins/screen_stand_ins.h"
#include "ui/kit/screen_context.h"

namespace lumex::bench {

inline ScreenContext& screens() {
  static ScreenContext made = test::standInScreens();
  return made;
}

}  // namespace lumex::bench
