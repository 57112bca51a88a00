#include "app/shell_services.h"

#include "app/activation_sign_in.h"
#include "app/open_chat.h"
#include "app/standalone_chat_list_source.h"
#include "app/standalone_services.h"
#include "app/theme.h"

namespace lumex {

namespace {

StandaloneServices& standIn() {
  static auto* services = new StandaloneServices();  // lives for the process
  return *services;
}

StandaloneChatListSource& chatStandIn() {
  static auto* source = new StandaloneChatListSource();  // lives for the process
  return *source;
}

StartupServices* gStartup = nullptr;
AccountSession* gAccount = nullptr;
AvatarSource* gAvatars = nullptr;
SessionActivation* gActivation = nullptr;
ChatListSource* gChatList = nullptr;
StorySource* gStories = nullptr;
SignInServices* gSignIn = nullptr;

}  // namespace

StartupServices& ShellServices::startup() { return gStartup ? *gStartup : standIn(); }
AccountSession& ShellServices::account() { return gAccount ? *gAccount : standIn(); }
AvatarSource& ShellServices::avatars() { return gAvatars ? *gAvatars : standIn(); }
SessionActivation& ShellServices::activation() { return gActivation ? *gActivation : standIn(); }
ChatListSource& ShellServices::chatList() { return gChatList ? *gChatList : chatStandIn(); }
StorySource& ShellServices::stories() { return gStories ? *gStories : chatStandIn(); }
SignInServices& ShellServices::signIn() {
  static auto* overActivation = new ActivationSignIn();  // lives for the process
  return gSignIn ? *gSignIn : *overActivation;
}

void ShellServices::setStartup(StartupServices* services) { gStartup = services; }
void ShellServices::setAccount(AccountSession* session) {
  gAccount = session;
  OpenChat::instance().watchAccount(account());
  Theme::instance().watchAccount(account());
}
void ShellServices::setAvatars(AvatarSource* source) { gAvatars = source; }
void ShellServices::setActivation(SessionActivation* activation) { gActivation = activation; }
void ShellServices::setChatList(ChatListSource* source) { gChatList = source; }
void ShellServices::setStories(StorySource* source) { gStories = source; }
void ShellServices::setSignIn(SignInServices* services) { gSignIn = services; }

}  // namespace lumex
