#pragma once
// The screens' context of a test window that brings no services of its
// own: the shell's seams answered by stand-ins (nobody is signed in), one
// router and notifier the test's windows share unless given their own, every
// screen port empty, so each screen uses its module's stand-in.

#include "ui/kit/screen_context.h"

namespace lumex::test {

// The stand-ins are made on the first call and live for the process.
ScreenContext standInScreens();

}  // namespace lumex::test
