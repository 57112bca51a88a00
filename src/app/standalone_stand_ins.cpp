// Installs the standalone services as the screens' stand-ins as soon as the
// app library loads, so every screen and test finds a service before the
// registry installs its own.

#include "app/activation_sign_in.h"
#include "app/standalone_chat_list_source.h"
#include "app/standalone_services.h"
#include "ui/kit/shell_services.h"

namespace lumex {

namespace {

const bool standInsInstalled = [] {
  ShellServices::setStandIns([] {
    auto* services = new StandaloneServices();      // lives for the process
    auto* chats = new StandaloneChatListSource();   // lives for the process
    auto* overActivation = new ActivationSignIn();  // lives for the process
    return ShellServices::StandIns{services, services, services, services, chats, chats, overActivation};
  });
  return true;
}();

}  // namespace

}  // namespace lumex
