#pragma once
// What the screens of a test's next windows reach.

#include "tests/ui/support/stand_ins/screen_stand_ins.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/app_router.h"

namespace lumex::test {

// The stand-ins, with the fakes the test puts in their place (and takes out
// when it ends); each window made copies it as its own context.
inline ScreenContext& windowScreens() {
  static ScreenContext screens = standInScreens();
  return screens;
}

// The navigator and snack bars of the test's next windows.
inline AppRouter& windowRouter() { return *windowScreens().router; }
inline UiNotifier& windowNotifier() { return *windowScreens().notifier; }

}  // namespace lumex::test
