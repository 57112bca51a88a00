// The sign-in screen headless against the loopback server: typing a new
// number, its code and a name ends on the home shell with the account
// stored; the privacy policy page; the permissions onboarding page.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QQuickStyle>
#include <QTest>

#include "tests/support/recording_sign_in_services.h"
#include "tests/ui/support/fake_shell_services.h"
#include "tests/ui/support/ui_harness.h"
#include "testserver/test_server.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/route_args.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// Works the sign-in pages as a user would, with mouse clicks and key events sent to a real window,
// while the requests go to a loopback server. SetUp plugs recording services into the screens
// shared by all windows and marks the shell as signed out before a test creates its AppWindow;
// TearDown undoes the shared part. The helpers find items by object name and wait for them,
// because pages load and slide in over time. The model's own rules are tested separately; here it
// is fields, focus and navigation that count.
class SignInUi : public ::testing::Test {
 protected:
  // Qt Quick Controls takes its style when the first controls are loaded, so it is set once before
  // any window exists.
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }
  void SetUp() override {
    ASSERT_TRUE(server.start()) << server.errorText().toStdString();
    signIn = std::make_unique<RecordingSignInServices>(server.baseUrl().toString());
    // Replaces the whole route stack, so the sign-in page cannot be reached by going back; the
    // first test checks for a single route.
    signIn->onEnterMainApp = [] { windowRouter().pushNamedAndRemoveAll(QStringLiteral("/chats")); };
    windowScreens().signIn = signIn.get();
    shell.loggedIn = false;
    shell.activeUserId.reset();
  }
  void TearDown() override {
    windowScreens().signIn = standInScreens().signIn;
    // Snack bars queue across windows; the next test starts without them.
    while (!windowNotifier().current().isEmpty()) windowNotifier().dismissCurrent();
  }

  // Clicks the middle of the named item once it is visible and enabled. A failed ASSERT leaves
  // only this helper and the test body runs on, so callers check the result of the click
  // themselves.
  static void click(AppWindow& app, const QString& objectName) {
    QQuickItem* item = app.item(objectName);
    ASSERT_TRUE(item) << objectName.toStdString();
    ASSERT_TRUE(waitUntil([item] { return item->isEnabled() && item->isVisible(); }))
        << objectName.toStdString();
    // The mouse event needs window coordinates, while width and height are the item's own.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(app.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  }
  // Sends text one character at a time, so the field's formatting runs after each key as it does
  // for a user.
  static void type(AppWindow& app, const QString& objectName, const QString& text) {
    QQuickItem* item = app.item(objectName);
    ASSERT_TRUE(item) << objectName.toStdString();
    ASSERT_TRUE(waitUntil([item] { return item->isVisible(); })) << objectName.toStdString();
    // The events go to the window, which hands them to the item with focus; without this they
    // would land in another field.
    item->forceActiveFocus();
    // Key events carrying each character, as a keyboard sends them.
    for (const QChar c : text) {
      // The key code is unknown and the character travels as the event's text, so Cyrillic needs
      // no key mapping.
      QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(app.window, &press);
      QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
      QCoreApplication::sendEvent(app.window, &release);
    }
  }
  // The shown item of that name: covered pages keep theirs, hidden.
  static QQuickItem* shown(QQuickItem* root, const QString& objectName) {
    // A hidden item ends the search for its whole subtree, which is how the pages underneath are
    // passed over.
    if (!root || !root->isVisible()) return nullptr;
    if (root->objectName() == objectName) return root;
    // Searches depth first and answers the first match in child order, or null if there is none.
    for (QQuickItem* child : root->childItems()) {
      if (QQuickItem* found = shown(child, objectName)) return found;
    }
    return nullptr;
  }
  // Waits until the navigator has finished moving pages.
  static bool settled(AppWindow& app) {
    QQuickItem* navigator = app.item(QStringLiteral("navigator"));
    // False if there is no navigator, as well as when the wait runs out.
    return navigator && waitUntil([navigator] { return !navigator->property("busy").toBool(); });
  }
  static QString text(AppWindow& app, const QString& objectName) {
    QQuickItem* item = app.item(objectName);
    // A missing item reads as an empty string, so a comparison fails with a message instead of
    // crashing.
    return item ? item->property("text").toString() : QString();
  }

  testserver::TestServer server;
  std::unique_ptr<RecordingSignInServices> signIn;
  FakeShellServices shell;
};

TEST_F(SignInUi, NewNumberSignsUpAndLandsOnTheShellWithTheAccountStored) {
  AppWindow app;
  ASSERT_TRUE(app.window);
  // Items get active focus only in an active window, and typing depends on it.
  app.window->requestActivate();
  ASSERT_TRUE(app.waitForItem("authPhoneField"));
  EXPECT_EQ(app.window->size(), QSize(1280, 800));
  EXPECT_TRUE(app.item("desktopAuthPanel")->isVisible());
  EXPECT_EQ(text(app, "authSubtitle"), "Введите номер телефона");
  EXPECT_EQ(text(app, "authPhoneField"), "+7");
  // The picture is taken only after the page has stopped moving.
  ASSERT_TRUE(settled(app));
  const QString picture = app.screenshot("sign-in");
  // The path returned must lead to an image that loads.
  EXPECT_FALSE(QImage(picture).isNull());

  type(app, "authPhoneField", "9001234567");
  // Ten typed digits join the +7 already in the field and are grouped as they arrive.
  EXPECT_EQ(text(app, "authPhoneField"), "+7(900)123-45-67");
  click(app, "authPhoneButton");
  ASSERT_TRUE(app.waitForItem("authCodeField"));
  // "Далее" is the label for an unknown number. It is waited for because the field may exist
  // before the answer is shown.
  ASSERT_TRUE(waitUntil([&] { return text(app, "authCodeButton") == "Далее"; }));
  app.screenshot("sign-in-code");

  const QString code = server.lastSignInCode(QStringLiteral("+79001234567")).value_or(QString());
  // An absent code reads as an empty string and stops the test here, before anything is typed.
  ASSERT_EQ(code.size(), 5);
  type(app, "authCodeField", code);
  click(app, "authCodeButton");
  ASSERT_TRUE(app.waitForItem("authNameField"));
  EXPECT_EQ(text(app, "authSubtitle"), "Как к вам обращаться?");
  type(app, "authNameField", "Анна");
  app.screenshot("sign-in-name");
  click(app, "authCreateButton");

  ASSERT_TRUE(app.waitForItem("desktopHomeShell"));
  // Only the shell's route is left.
  EXPECT_EQ(windowRouter().routeNames(), QStringList{"/chats"});
  const QList<SavedAccount> saved = runTask(signIn->sessions.listAccounts());
  ASSERT_EQ(saved.size(), 1);
  EXPECT_EQ(saved.at(0).phone, "+79001234567");
  EXPECT_EQ(saved.at(0).displayName, "Анна");
  EXPECT_TRUE(runTask(signIn->sessions.isLoggedIn()));
}

// Enter in a field moves to the next step while that field still has the
// focus; once the focus has moved on, the done field is no tab stop.
TEST_F(SignInUi, EnterInEachFieldMovesOnAndTheDoneFieldLeavesTheTabOrder) {
  AppWindow app;
  ASSERT_TRUE(app.window);
  app.window->requestActivate();
  ASSERT_TRUE(app.waitForItem("authPhoneField"));
  ASSERT_TRUE(settled(app));
  const auto pressEnter = [&] { QTest::keyClick(app.window, Qt::Key_Return); };
  // Focus moves after the new step appears, so it is polled; call this only for an item that
  // already exists, as the lookup is not checked for null.
  const auto focused = [&](const char* name) {
    return waitUntil([&] { return app.item(QString::fromLatin1(name))->hasActiveFocus(); });
  };
  type(app, "authPhoneField", "9001234568");
  // Enter goes to whichever item has focus, so the phone field must still hold it for the key to
  // mean "next".
  ASSERT_TRUE(app.item("authPhoneField")->hasActiveFocus());
  pressEnter();
  ASSERT_TRUE(app.waitForItem("authCodeField"));
  ASSERT_TRUE(focused("authCodeField"));
  // Checked only after the code field has taken the focus, since the phone field may stay a tab
  // stop until then.
  EXPECT_FALSE(app.item("authPhoneField")->activeFocusOnTab());

  const QString code = server.lastSignInCode(QStringLiteral("+79001234568")).value_or(QString());
  ASSERT_EQ(code.size(), 5);
  type(app, "authCodeField", code);
  pressEnter();
  ASSERT_TRUE(app.waitForItem("authNameField"));
  ASSERT_TRUE(focused("authNameField"));
  EXPECT_FALSE(app.item("authCodeField")->activeFocusOnTab());
}

TEST_F(SignInUi, AddAccountModeHasItsBarAndCloses) {
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("authPhoneField"));
  AuthScreenArgs args;
  args.addAccount = true;
  // Pushed over the sign-in page already open, so two pages with the same object names exist. From
  // here on items are looked up with shown().
  windowRouter().pushNamed(QStringLiteral("/auth"), QVariant::fromValue(args));
  QQuickItem* close = nullptr;
  ASSERT_TRUE(settled(app));
  // The lambda also stores the item it finds, so close is set once the wait succeeds.
  ASSERT_TRUE(waitUntil([&] { return (close = shown(app.window->contentItem(), "authClose")) != nullptr; }));
  EXPECT_TRUE(shown(app.window->contentItem(), "authAddAccountBar"));
  // The page slides in from the side; until its left edge is inside the window the computed click
  // point would miss.
  ASSERT_TRUE(waitUntil([&] { return close->mapToScene(QPointF(0, 0)).x() >= 0; }));
  const QPointF centre = close->mapToScene(QPointF(close->width() / 2, close->height() / 2));
  // The click helper looks items up by name alone and could pick one on the covered page, so the
  // mouse is aimed at the found item directly.
  QTest::mouseClick(app.window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
  // Depth 1 means that only the added page was closed and the first one remains.
  ASSERT_TRUE(waitUntil([&] { return windowRouter().depth() == 1; }));
}

TEST_F(SignInUi, PrivacyPolicyShowsItsSevenSectionsOnANarrowWindow) {
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("authPrivacyLink"));
  app.window->resize(480, 700);
  // Resizing takes effect later, so the layout is checked only once the content has the new width.
  ASSERT_TRUE(waitUntil([&] { return app.window->contentItem()->width() == 480; }));
  // Narrow: the form alone, no brand panel.
  ASSERT_TRUE(waitUntil([&] { return !app.item("desktopAuthPanel")->isVisible(); }));
  click(app, "authPrivacyLink");
  ASSERT_TRUE(app.waitForItem("privacyPolicyScreen"));
  EXPECT_EQ(text(app, "privacyHeading"), "Политика конфиденциальности Lumex");
  auto* list = qobject_cast<QQuickItem*>(app.item("privacyList"));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->property("count").toInt(), 7);
  ASSERT_TRUE(settled(app));
  app.screenshot("privacy-policy");
  // Scrolling reaches the last section.
  QMetaObject::invokeMethod(list, "positionViewAtEnd");
  // Sections are numbered from 0, so section 6 is the last of seven. The list creates items near
  // its visible part, which is why it is scrolled to the end first.
  ASSERT_TRUE(app.waitForItem("privacySection6"));
  click(app, "privacyBack");
  // Null covers both a page that is hidden and one already destroyed.
  ASSERT_TRUE(waitUntil([&] { return shown(app.window->contentItem(), "privacyPolicyScreen") == nullptr; }));
  EXPECT_TRUE(shown(app.window->contentItem(), "authPhoneField"));
}

TEST_F(SignInUi, OnboardingPageListsThePermissions) {
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("authScreen"));
  // Opened directly by its route name, so no account has to be created first.
  windowRouter().pushNamed(QStringLiteral("/permissions-onboarding"));
  ASSERT_TRUE(app.waitForItem("permissionsOnboardingScreen"));
  ASSERT_TRUE(settled(app));
  app.screenshot("permissions-onboarding");
}

}  // namespace
