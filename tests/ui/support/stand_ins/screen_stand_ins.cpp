#include "tests/ui/support/stand_ins/screen_stand_ins.h"

#include "app/desktop_capture_devices.h"
#include "tests/ui/support/stand_ins/activation_sign_in.h"
#include "tests/ui/support/stand_ins/standalone_chat_list_source.h"
#include "tests/ui/support/stand_ins/standalone_services.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/app_router.h"

namespace lumex::test {

ScreenContext standInScreens() {
  static const ScreenContext made = [] {
    auto* services = new StandaloneServices();       // lives for the process
    auto* chats = new StandaloneChatListSource();    // lives for the process
    auto* signIn = new ActivationSignIn(*services);  // lives for the process
    auto* capture = new DesktopCaptureDevices();     // lives for the process
    auto* notifier = new UiNotifier(nullptr);        // lives for the process
    auto* router = new AppRouter(notifier);          // lives for the process
    services->router = router;
    ScreenContext screens;
    screens.router = router;
    screens.notifier = notifier;
    screens.startup = services;
    screens.account = services;
    screens.avatars = services;
    screens.chatList = chats;
    screens.stories = chats;
    screens.signIn = signIn;
    screens.capture = capture;
    return screens;
  }();
  return made;
}

}  // namespace lumex::test
