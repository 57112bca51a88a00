#pragma once
// The process-wide services the app's screens reach. The composition root
// installs the standalone stand-ins when it loads and the service registry's
// own at start-up; tests install fakes.

#include <functional>

namespace lumex {

class StartupServices;
class AccountSession;
class AvatarSource;
class SessionActivation;
class ChatListSource;
class StorySource;
class SignInServices;

class ShellServices {
 public:
  ShellServices() = delete;

  // What answers while nothing else is installed. Not owned.
  struct StandIns {
    StartupServices* startup = nullptr;
    AccountSession* account = nullptr;
    AvatarSource* avatars = nullptr;
    SessionActivation* activation = nullptr;
    ChatListSource* chatList = nullptr;
    StorySource* stories = nullptr;
    SignInServices* signIn = nullptr;
  };
  // Made on first use, so a stand-in is only built when something asks.
  static void setStandIns(std::function<StandIns()> make);

  static StartupServices& startup();
  static AccountSession& account();
  static AvatarSource& avatars();
  static SessionActivation& activation();
  static ChatListSource& chatList();
  static StorySource& stories();
  // The sign-in screens' services: by default a view of `activation()`.
  static SignInServices& signIn();

  // Not owned; nullptr puts the stand-in back.
  static void setStartup(StartupServices* services);
  static void setAccount(AccountSession* session);
  static void setAvatars(AvatarSource* source);
  static void setActivation(SessionActivation* activation);
  static void setChatList(ChatListSource* source);
  static void setStories(StorySource* source);
  static void setSignIn(SignInServices* services);

  // Called with `account()` each time another account session is installed;
  // process-wide objects that follow the account (theme, open chat) register.
  static void onAccountInstalled(std::function<void(AccountSession&)> listener);
};

}  // namespace lumex
