#pragma once
// The process-wide services the app shell reaches. Each starts as the
// standalone stand-in; the service registry installs its own at start-up,
// tests install fakes.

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
};

}  // namespace lumex
