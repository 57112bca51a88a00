/*
 * Checks how a route name and an optional argument record become a screen, its properties and an
 * overlay flag, and how opening a chat acts on a live stack of routes. The route tests call the
 * static generate and build no router. The OpenChat tests each build their own router but share
 * one OpenChat instance, whose selection outlives that router, so each clears it at the end.
 */
#include "ui/shell/app_router.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "ui/kit/ui_notifier.h"
#include "ui/shell/open_chat.h"
#include "ui/shell/route_args.h"

using namespace lumex;

// The whole property map is compared, so a route that gains, loses or renames a property fails
// here until its row is changed too. In this table only the call and the video player are
// overlays.
TEST(AppRouter, RouteDefaultsWithoutArguments) {
  struct Case {
    QString name;
    QString screen;
    QVariantMap properties;
    bool overlay;
  } cases[] = {
      {"/splash", "Lumex/Shell/SplashPage.qml", {}, false},
      {"/auth", "Lumex/Auth/AuthPage.qml", {{"addAccount", false}}, false},
      {"/chats", "Lumex/Shell/DesktopShellPage.qml", {}, false},
      {"/contacts", "Lumex/Contacts/ContactsPage.qml", {}, false},
      {"/chat-thread",
       "Lumex/Thread/ChatThreadPage.qml",
       {{"chatId", ""}, {"title", "Чат"}, {"focusComposer", false}, {"embedded", false}},
       false},
      {"/call", "Lumex/Calls/CallPage.qml", {{"peerName", "Звонок"}, {"video", false}}, true},
      {"/verify-contact",
       "Lumex/Contacts/VerifyContactPage.qml",
       {{"peerName", "Контакт"}, {"peerUserId", ""}},
       false},
      {"/group-settings",
       "Lumex/Conversations/GroupSettingsPage.qml",
       {{"title", "Группа"}, {"chatId", ""}, {"avatar", "👥"}, {"isChannel", false}},
       false},
      {"/media-viewer",
       "Lumex/Media/MediaViewerPage.qml",
       {{"title", "Медиа"}, {"paths", QStringList()}, {"names", QStringList()}},
       false},
      {"/video-player",
       "Lumex/Media/ChatVideoPlayerPage.qml",
       {{"path", ""}, {"title", ""}, {"circular", false}},
       true},
      {"/new-chat", "Lumex/Conversations/NewChatPage.qml", {{"intent", "direct"}}, false},
      {"/user-profile",
       "Lumex/Contacts/UserProfilePage.qml",
       {{"displayName", "Пользователь"}, {"userId", ""}, {"phone", ""}, {"avatarUrl", ""}, {"chatId", ""}},
       false},
  };
  for (const Case& c : cases) {
    const RouteSpec spec = AppRouter::generate(c.name);
    EXPECT_EQ(spec.screen, c.screen) << c.name.toStdString();
    EXPECT_EQ(spec.properties, c.properties) << c.name.toStdString();
    EXPECT_EQ(spec.overlay, c.overlay) << c.name.toStdString();
  }
}

// Records travel inside a QVariant, which keeps their type, so generate can tell the record a
// route expects from a foreign one.
TEST(AppRouter, ArgumentsOverrideDefaultsAndUnknownNamesGiveTheSplash) {
  GroupSettingsArgs group{"c9", "Друзья", "img:/a.png", true};
  const RouteSpec settings = AppRouter::generate("/group-settings", QVariant::fromValue(group));
  EXPECT_EQ(settings.properties.value("title"), "Друзья");
  EXPECT_EQ(settings.properties.value("isChannel"), true);

  // The enum reaches the page as a string: channel becomes "channel", where the default is
  // "direct".
  NewChatArgs channel;
  channel.intent = NewChatIntent::channel;
  EXPECT_EQ(AppRouter::generate("/new-chat", QVariant::fromValue(channel)).properties.value("intent"),
            "channel");
  // The first value, "c1", appears nowhere in the expected map: the page gets only the name and
  // the user id.
  const RouteSpec verify =
      AppRouter::generate("/verify-contact", QVariant::fromValue(VerifyContactArgs{"c1", "Анна", "u-anna"}));
  EXPECT_EQ(verify.properties, (QVariantMap{{"peerName", "Анна"}, {"peerUserId", "u-anna"}}));
  // A missing phone is passed as an empty string, so the property is present either way.
  UserProfileArgs profile{"Анна", "u-anna", std::nullopt, "/avatars/a.png", "c1"};
  EXPECT_EQ(AppRouter::generate("/user-profile", QVariant::fromValue(profile)).properties,
            (QVariantMap{{"displayName", "Анна"},
                         {"userId", "u-anna"},
                         {"phone", ""},
                         {"avatarUrl", "/avatars/a.png"},
                         {"chatId", "c1"}}));

  // The true in this record has no matching property, and the empty list of names still arrives as
  // a QStringList.
  MediaViewerArgs album{"Фото (2)", {"/t/a.png", "/t/b.png"}, true, {}};
  EXPECT_EQ(
      AppRouter::generate("/media-viewer", QVariant::fromValue(album)).properties,
      (QVariantMap{
          {"title", "Фото (2)"}, {"paths", QStringList{"/t/a.png", "/t/b.png"}}, {"names", QStringList()}}));
  // The overlay flag belongs to the route and stays set when arguments are given.
  const RouteSpec note = AppRouter::generate(
      "/video-player", QVariant::fromValue(VideoPlayerArgs{"/t/note.mp4", "Видеосообщение", true}));
  EXPECT_EQ(note.properties,
            (QVariantMap{{"path", "/t/note.mp4"}, {"title", "Видеосообщение"}, {"circular", true}}));
  EXPECT_TRUE(note.overlay);

  AuthScreenArgs add;
  add.addAccount = true;
  EXPECT_EQ(AppRouter::generate("/auth", QVariant::fromValue(add)).properties.value("addAccount"), true);

  // Another record type is a programming error: reported, defaults used.
  EXPECT_EQ(AppRouter::generate("/group-settings", QVariant::fromValue(add)).properties.value("title"),
            "Группа");

  // Names are matched exactly: a trailing slash or another letter case makes "/chats" unknown.
  for (const char* name : {"/nowhere", "", "/chats/", "/CHATS"}) {
    EXPECT_EQ(AppRouter::generate(name).screen, "Lumex/Shell/SplashPage.qml") << name;
  }
}

TEST(OpenChat, SelectsTheChatAndPopsBackToTheShell) {
  UiNotifier notifier{nullptr};
  AppRouter router(&notifier);
  router.pushNamedAndRemoveAll("/chats");
  router.pushNamed("/settings");
  router.pushNamed("/profile-settings");
  // The spies are attached after the stack is built, so their counts cover only what the OpenChat
  // calls below do.
  QSignalSpy dismissed(&router, &AppRouter::popupsDismissed);
  QSignalSpy changed(&OpenChat::instance(), &OpenChat::desktopSelectionChanged);

  // Two pages are popped, yet the popups are dismissed once for the whole call.
  OpenChat::open(&router, "c1", "Анна", true);
  EXPECT_EQ(router.routeNames(), QStringList{"/chats"});
  EXPECT_EQ(dismissed.count(), 1);
  // An assertion, because the lines after it dereference the selection and must not run on an
  // empty one.
  ASSERT_TRUE(OpenChat::instance().desktopSelection());
  EXPECT_EQ(OpenChat::instance().desktopSelection()->chatId, "c1");
  EXPECT_EQ(OpenChat::instance().desktopSelection()->title, "Анна");
  // The true passed to open above is not the focus flag, which stays off unless asked for;
  // openWithNavigator below turns it on.
  EXPECT_FALSE(OpenChat::instance().desktopSelection()->focusComposer);

  // The same chat again still notifies.
  OpenChat::openWithNavigator(router, "c1", true, "Анна");
  // One notice for each of the two opens, though the chat id did not change between them.
  EXPECT_EQ(changed.count(), 2);
  EXPECT_TRUE(OpenChat::instance().desktopSelection()->focusComposer);

  OpenChat::clearDesktopSelection();
  EXPECT_FALSE(OpenChat::instance().desktopSelection());
  EXPECT_EQ(changed.count(), 3);
}

// With no "/chats" on the stack, popping stops at the bottom route, here "/auth", so the stack is
// never emptied.
TEST(OpenChat, WithoutTheShellPopsToTheFirstRoute) {
  UiNotifier notifier{nullptr};
  AppRouter router(&notifier);
  router.pushNamedAndRemoveAll("/auth");
  router.pushNamed("/user-profile");
  OpenChat::open(&router, "c2", "Борис");
  EXPECT_EQ(router.routeNames(), QStringList{"/auth"});
  // The selection is recorded even though no shell is open to show it.
  EXPECT_EQ(OpenChat::instance().selectedChatId(), "c2");
  OpenChat::clearDesktopSelection();
}
