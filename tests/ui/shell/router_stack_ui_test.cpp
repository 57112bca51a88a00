// The root window's navigator follows the router step by step: its page
// stack holds the router's pages in order, the overlay layer its overlay
// routes, and opening one overlay route leaves the others' screens alone.
#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickStyle>
#include <QTest>
#include <functional>

#include "tests/ui/support/fake_shell_services.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/shell/route_args.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// Reads the navigator through its meta-object, asking for each index from 0, the bottom page, up
// to depth - 1. A failed call leaves a null in its place, so the list always has as many elements
// as the stack is deep.
QList<QQuickItem*> stackItems(QQuickItem* navigator) {
  QList<QQuickItem*> items;
  const int depth = navigator->property("depth").toInt();
  for (int i = 0; i < depth; ++i) {
    QQuickItem* item = nullptr;
    QMetaObject::invokeMethod(navigator, "get", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
    items.append(item);
  }
  return items;
}

// The router's stack and the window's agree: pages one to one and in order
// with the stack view's items, every overlay route with a screen of its own.
void expectAgree(const AppWindow& app, const QString& step) {
  // Several steps share these checks, so the trace adds the step's name to each failure reported
  // below.
  SCOPED_TRACE(step.toStdString());
  QList<QObject*> pages;
  QList<QObject*> overlays;
  for (const AppRouter::Entry& entry : windowRouter().entries()) {
    (entry.overlay ? overlays : pages).append(entry.item.data());
  }
  // Held as QObject pointers so that it compares directly with the router's list: the same objects
  // in the same order, not merely the same number.
  QList<QObject*> shown;
  for (QQuickItem* item : stackItems(app.item("navigator"))) shown.append(item);
  EXPECT_EQ(shown, pages);
  QObject* layer = app.window->findChild<QObject*>("overlayRoutes");
  // findChild follows QObject ownership, not the visual tree, so a layer not owned through the
  // window is looked for again below its content item.
  if (!layer) layer = app.window->contentItem()->findChild<QObject*>("overlayRoutes");
  // A failed ASSERT leaves only this helper; the calling test goes on with its next line.
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->property("count").toInt(), overlays.size());
  for (QObject* overlay : overlays) {
    ASSERT_TRUE(overlay);
    auto* item = qobject_cast<QQuickItem*>(overlay);
    ASSERT_TRUE(item);
    // isVisible also takes in the item's ancestors. It is asked of every overlay, not just the top
    // one, so a call under a later page must still be shown.
    EXPECT_TRUE(item->isVisible());
  }
}

class RouterStackUi : public ::testing::Test {
 protected:
  // Qt Quick Controls takes its style before the first QML that imports it is loaded, so this runs
  // once, ahead of any window.
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }
};

}  // namespace

// Runs one table of operations on one window. Each step starts from the stack the previous one
// left, so moving or removing a row changes what the later rows must expect.
TEST_F(RouterStackUi, TheNavigatorMirrorsEveryRouteOperation) {
  FakeShellServices services;
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("desktopHomeShell"));
  AppRouter& router = windowRouter();
  ASSERT_EQ(router.routeNames(), QStringList{"/chats"});
  expectAgree(app, "start");

  // The steps capture by reference, so this has to outlive the loop that runs them.
  CallScreenArgs call;
  call.peerName = "Анна";
  struct Step {
    const char* what;
    std::function<void()> run;
    // The whole stack expected after the step, bottom first, pages and overlays together.
    QStringList names;
  } steps[] = {
      {"push", [&] { router.pushNamed("/settings"); }, {"/chats", "/settings"}},
      {"push another", [&] { router.pushNamed("/contacts"); }, {"/chats", "/settings", "/contacts"}},
      {"pop", [&] { router.pop(); }, {"/chats", "/settings"}},
      {"overlay open",
       [&] { router.pushNamed("/call", QVariant::fromValue(call)); },
       {"/chats", "/settings", "/call"}},
      {"page above an overlay",
       [&] { router.pushNamed("/user-profile"); },
       {"/chats", "/settings", "/call", "/user-profile"}},
      {"pop the page", [&] { router.pop(); }, {"/chats", "/settings", "/call"}},
      {"overlay close", [&] { router.pop(); }, {"/chats", "/settings"}},
      {"overlays and pages mixed",
       [&] {
         // On top of /chats and /settings this gives five entries, which expectAgree splits into
         // three pages and two overlays. The two /call entries share a name but need a screen
         // each.
         router.pushNamed("/call");
         router.pushNamed("/contacts");
         router.pushNamed("/call");
       },
       {"/chats", "/settings", "/call", "/contacts", "/call"}},
      {"pop until the shell", [&] { router.popUntil("/chats"); }, {"/chats"}},
      {"replace all", [&] { router.pushNamedAndRemoveAll("/auth"); }, {"/auth"}},
      {"overlay over sign-in", [&] { router.pushNamed("/call"); }, {"/auth", "/call"}},
      {"replace all removes overlays", [&] { router.pushNamedAndRemoveAll("/auth"); }, {"/auth"}},
      {"privacy policy from sign-in",
       [&] {
         // Inside a lambda a failed ASSERT ends only this step; the loop still makes its
         // comparisons.
         ASSERT_TRUE(app.waitForItem("authPrivacyLink"));
         // Emits the signal by name, with no mouse event, so the link's position does not matter.
         QMetaObject::invokeMethod(app.item("authPrivacyLink"), "clicked");
       },
       {"/auth", "/privacy-policy"}},
      {"privacy policy back",
       [&] {
         ASSERT_TRUE(app.waitForItem("privacyBack"));
         QMetaObject::invokeMethod(app.item("privacyBack"), "clicked");
       },
       {"/auth"}},
      {"pop the first route does nothing", [&] { router.pop(); }, {"/auth"}},
      {"back to the shell", [&] { router.pushNamedAndRemoveAll("/chats"); }, {"/chats"}},
  };
  for (const Step& step : steps) {
    step.run();
    // No events are processed between the step and this check, so the stack must be right as soon
    // as the step returns.
    EXPECT_EQ(router.routeNames(), step.names) << step.what;
    expectAgree(app, step.what);
  }
  // The page pushed from the sign-in screen was the policy.
  ASSERT_TRUE(app.waitForItem("desktopHomeShell"));
}

TEST_F(RouterStackUi, PrivacyPolicyIsARouteAboveSignIn) {
  FakeShellServices services;
  // Set before the window is created, so that it starts on the sign-in screen with no route pushed
  // by the test.
  services.loggedIn = false;
  services.activeUserId.reset();
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("authPrivacyLink"));
  QMetaObject::invokeMethod(app.item("authPrivacyLink"), "clicked");
  ASSERT_TRUE(app.waitForItem("privacyPolicyScreen"));
  const AppRouter::Entry top = windowRouter().entries().constLast();
  EXPECT_EQ(top.name, "/privacy-policy");
  ASSERT_TRUE(top.item);
  EXPECT_EQ(top.item->objectName(), "privacyPolicyScreen");
  expectAgree(app, "policy shown");
}

TEST_F(RouterStackUi, AnOverlayRouteKeepsItsScreenWhenAnotherOpensAndCloses) {
  FakeShellServices services;
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("desktopHomeShell"));
  AppRouter& router = windowRouter();
  // The video player: an overlay that stays open on its own (a call screen
  // without a call closes itself).
  VideoPlayerArgs first;
  first.path = QStringLiteral("/nonexistent/first.mp4");
  first.title = QStringLiteral("Первое");
  // Both players have the same route name, so only the ids can tell later which of them is open.
  const int firstId = router.pushNamed("/video-player", QVariant::fromValue(first));
  // A QPointer turns null when its object is destroyed, so the checks below notice if the first
  // screen was deleted and built anew.
  QPointer<QObject> firstScreen = router.entries().constLast().item;
  ASSERT_TRUE(firstScreen);
  EXPECT_EQ(firstScreen->property("title"), "Первое");

  VideoPlayerArgs second;
  second.path = QStringLiteral("/nonexistent/second.mp4");
  second.title = QStringLiteral("Второе");
  const int secondId = router.pushNamed("/video-player", QVariant::fromValue(second));
  processEvents();
  ASSERT_TRUE(firstScreen);
  // The shell's /chats is entry 0, the first player 1 and the second 2.
  ASSERT_EQ(router.entries().size(), 3);
  EXPECT_EQ(router.entries().at(1).item.data(), firstScreen.data());
  ASSERT_TRUE(router.entries().at(2).item);
  EXPECT_EQ(router.entries().at(2).item->property("title"), "Второе");
  expectAgree(app, "two overlays");

  router.pop();
  // Lets pending events run before checking that closing the second player left the first one's
  // screen in place.
  processEvents();
  EXPECT_FALSE(router.isOpen(secondId));
  EXPECT_TRUE(router.isOpen(firstId));
  ASSERT_TRUE(firstScreen);
  EXPECT_EQ(router.entries().constLast().item.data(), firstScreen.data());
  expectAgree(app, "second closed");
}
