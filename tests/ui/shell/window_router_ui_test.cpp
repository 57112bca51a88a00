// Two windows of one process, each with a navigator and snack bars of its
// own: the start-up, a page pushed and a snack bar shown in one leave the
// other alone.
#include <gtest/gtest.h>

#include <QQuickStyle>

#include "tests/ui/support/ui_harness.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/app_router.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// A window's screens: the test's stand-ins with a router and notifier of its own.
struct OwnWindow {
  OwnWindow() : notifier(nullptr), router(&notifier) {
    screens.router = &router;
    screens.notifier = &notifier;
  }
  UiNotifier notifier;
  AppRouter router;
  ScreenContext screens = windowScreens();
};

int shownPages(const AppWindow& app) {
  QQuickItem* navigator = app.item(QStringLiteral("navigator"));
  return navigator ? navigator->property("depth").toInt() : -1;
}

bool snackBarShown(const AppWindow& app) {
  QObject* bar = app.window->findChild<QObject*>(QStringLiteral("snackBarPopup"));
  return bar && bar->property("visible").toBool();
}

}  // namespace

TEST(WindowRouters, EachWindowNavigatesAndShowsSnackBarsOnItsOwn) {
  if (QQuickStyle::name().isEmpty()) QQuickStyle::setStyle(QStringLiteral("Material"));
  const QStringList shared = windowRouter().routeNames();
  OwnWindow first;
  OwnWindow second;
  AppWindow one(first.screens);
  AppWindow two(second.screens);
  ASSERT_TRUE(one.window && two.window);

  // Each window's splash opened the first screen in its own navigator.
  ASSERT_TRUE(waitUntil([&] {
    return first.router.routeNames() == QStringList{"/auth"} &&
           second.router.routeNames() == QStringList{"/auth"};
  }));
  ASSERT_TRUE(waitUntil([&] { return shownPages(one) == 1 && shownPages(two) == 1; }));
  EXPECT_EQ(windowRouter().routeNames(), shared) << "the test's shared router saw none of it";

  second.router.pushNamed(QStringLiteral("/archived-chats"));
  ASSERT_TRUE(waitUntil([&] { return shownPages(two) == 2; }));
  EXPECT_EQ(first.router.depth(), 1);
  EXPECT_EQ(shownPages(one), 1);

  first.notifier.showSnackBar(QStringLiteral("Только в первом окне"));
  ASSERT_TRUE(waitUntil([&] { return snackBarShown(one); }));
  EXPECT_FALSE(snackBarShown(two));
  EXPECT_TRUE(second.notifier.current().isEmpty());
  first.notifier.dismissCurrent();
}
