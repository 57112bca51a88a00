#include "ui/kit/shell_services.h"

#include <QtGlobal>
#include <utility>
#include <vector>

namespace lumex {

namespace {

// Created on first call, so setStandIns works even while other static objects are still being
// initialised.
std::function<ShellServices::StandIns()>& standInFactory() {
  static auto* make = new std::function<ShellServices::StandIns()>();  // lives for the process
  return *make;
}

// The set is fixed by the first fallback: a factory installed after that is stored but not run.
const ShellServices::StandIns& standIns() {
  static const ShellServices::StandIns made = [] {
    Q_ASSERT_X(bool(standInFactory()), "ShellServices", "no stand-ins installed");
    return standInFactory()();
  }();
  return made;
}

std::vector<std::function<void(AccountSession&)>>& accountListeners() {
  static auto* listeners = new std::vector<std::function<void(AccountSession&)>>();  // lives for the process
  return *listeners;
}

// Plain pointers that are null from the start; whoever installs an object sets nullptr again
// before destroying it.
StartupServices* gStartup = nullptr;
AccountSession* gAccount = nullptr;
AvatarSource* gAvatars = nullptr;
SessionActivation* gActivation = nullptr;
ChatListSource* gChatList = nullptr;
StorySource* gStories = nullptr;
SignInServices* gSignIn = nullptr;

}  // namespace

void ShellServices::setStandIns(std::function<StandIns()> make) { standInFactory() = std::move(make); }

// A missing service makes the factory deliver the whole set, and the entry asked for must not be
// null.
StartupServices& ShellServices::startup() { return gStartup ? *gStartup : *standIns().startup; }
AccountSession& ShellServices::account() { return gAccount ? *gAccount : *standIns().account; }
AvatarSource& ShellServices::avatars() { return gAvatars ? *gAvatars : *standIns().avatars; }
SessionActivation& ShellServices::activation() { return gActivation ? *gActivation : *standIns().activation; }
ChatListSource& ShellServices::chatList() { return gChatList ? *gChatList : *standIns().chatList; }
StorySource& ShellServices::stories() { return gStories ? *gStories : *standIns().stories; }
SignInServices& ShellServices::signIn() { return gSignIn ? *gSignIn : *standIns().signIn; }

void ShellServices::setStartup(StartupServices* services) { gStartup = services; }
void ShellServices::setAccount(AccountSession* session) {
  gAccount = session;
  for (const auto& listener : accountListeners()) listener(account());
}
void ShellServices::setAvatars(AvatarSource* source) { gAvatars = source; }
void ShellServices::setActivation(SessionActivation* activation) { gActivation = activation; }
void ShellServices::setChatList(ChatListSource* source) { gChatList = source; }
void ShellServices::setStories(StorySource* source) { gStories = source; }
void ShellServices::setSignIn(SignInServices* services) { gSignIn = services; }

// Registering does not call the listener, so the current account has to be read separately. There
// is no removal: whatever the listener captures must stay valid as long as accounts can be
// installed.
void ShellServices::onAccountInstalled(std::function<void(AccountSession&)> listener) {
  accountListeners().push_back(std::move(listener));
}

}  // namespace lumex
