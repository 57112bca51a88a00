// The root window headless: splash start-up, the home shell, Escape and
// sign-out, with screenshots of each screen.
#include <gtest/gtest.h>

#include <QQuickStyle>
#include <QTest>

#include "tests/ui/support/fake_shell_services.h"
#include "tests/ui/support/stored_thread_source.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/shell/open_chat.h"
#include "ui/shell/splash_view_model.h"
#include "ui/thread/chat_thread_view_model.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// Keeps the process-wide chat selection from leaking between tests: it is cleared before and after
// the body, so a test that stops at a failed ASSERT does not hand its open chat to the next.
// Bodies declare FakeShellServices before AppWindow; locals die in reverse order, so the window is
// torn down while the services still exist.
class ShellUi : public ::testing::Test {
 protected:
  // Qt Quick Controls takes its style before the first QML importing it is loaded and ignores
  // later changes, so it is set once, ahead of the suite's windows.
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }
  void SetUp() override { OpenChat::clearDesktopSelection(); }
  void TearDown() override { OpenChat::clearDesktopSelection(); }

  // A missing item gives an empty string, so a comparison fails with a readable mismatch instead
  // of a null dereference, and waitUntil can poll while one view replaces another.
  QString text(const AppWindow& app, const QString& objectName) {
    QQuickItem* item = app.item(objectName);
    return item ? item->property("text").toString() : QString();
  }
};

}  // namespace

TEST_F(ShellUi, SplashWithFailingPushSettingsShowsLimitedStartUpAndStillOpensChats) {
  FakeShellServices services;
  services.failPushSettings = true;
  Gate gate;
  // The gate must be in place before the window starts. It holds the route back until release(),
  // so the home shell cannot replace the splash before the notice is checked and captured.
  services.routeGate = &gate;
  AppWindow app;
  ASSERT_TRUE(app.window);

  ASSERT_TRUE(app.waitForItem("splashLimitedNotice"));
  EXPECT_EQ(text(app, "splashStatus"), "Запуск с ограничениями");
  EXPECT_EQ(text(app, "splashLimitedNotice"), "Часть модулей недоступна. Можно продолжить вход.");
  app.screenshot("splash-limited");
  // The block stopped at the failure: per-user services were not bound.
  EXPECT_FALSE(services.calls.contains("activateSessionForStartup"));
  // Shows that the failure did not cut off the account's key step; a signed-out start records
  // "key:default" instead.
  EXPECT_TRUE(services.calls.contains("key:u1"));

  gate.release();
  ASSERT_TRUE(app.waitForItem("desktopHomeShell"));
  // The list is compared whole: the splash must leave no entry below "/chats" to go back to.
  EXPECT_EQ(windowRouter().routeNames(), QStringList{"/chats"});
  // count() rather than contains(), since a second run of the tasks would pass contains().
  EXPECT_EQ(services.calls.count("runLightStartupTasks"), 1);
}

TEST_F(ShellUi, SignedOutStartUpOpensSignInWithTheDefaultKey) {
  FakeShellServices services;
  services.loggedIn = false;
  // The login flag and the active id are both changed before the window exists, because start-up
  // reads the services once it begins.
  services.activeUserId.reset();
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("authScreen"));
  EXPECT_TRUE(services.calls.contains("key:default"));
  EXPECT_TRUE(services.calls.contains("refreshNotificationPlatformSetup"));
  EXPECT_TRUE(services.calls.contains("loadPersistedPreferences"));
  EXPECT_FALSE(services.calls.contains("runLightStartupTasks"));
  app.screenshot("auth");
}

TEST_F(ShellUi, EmptyShellAt1280x800) {
  FakeShellServices services;
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("desktopHomeShell"));
  ASSERT_TRUE(app.waitForItem("desktopEmptyPane"));
  EXPECT_EQ(app.window->size(), QSize(1280, 800));
  EXPECT_TRUE(app.item("desktopRail"));
  EXPECT_TRUE(app.item("chatsListPane"));
  EXPECT_EQ(app.item("desktopRail")->width(), 84);
  EXPECT_EQ(app.item("chatListPane")->width(), 392);
  const QString path = app.screenshot("desktop-home-shell-empty");
  // QImage is null for a missing or undecodable file, so this proves the screenshot was really
  // written.
  EXPECT_FALSE(QImage(path).isNull());
}

TEST_F(ShellUi, EscapeClosesTheOpenChatAndNothingElse) {
  FakeShellServices services;
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("desktopEmptyPane"));
  // Key handling in Qt Quick depends on window focus, so it is requested before the first
  // simulated key.
  app.window->requestActivate();

  // Escape with no chat open does nothing.
  QTest::keyClick(app.window, Qt::Key_Escape);
  EXPECT_TRUE(app.item("desktopEmptyPane"));

  OpenChat::open(&windowRouter(), "c1", "Анна Петрова");
  ASSERT_TRUE(app.waitForItem("chatThreadScreen"));
  EXPECT_EQ(text(app, "chatThreadTitle"), "Анна Петрова");
  // The thread's bottom is the composer bar.
  EXPECT_TRUE(app.waitForItem("composerField"));
  // Kept as the view's identity. After a switch the pointer is only compared, not dereferenced, as
  // the old view may already be deleted.
  QQuickItem* firstView = app.item("chatThreadScreen");
  app.screenshot("desktop-home-shell-chat");

  // Another chat gets a fresh view.
  OpenChat::open(&windowRouter(), "c2", "Борис");
  // Waits for the title: an item named "chatThreadScreen" already exists for the first chat, so
  // waiting for the item would succeed at once.
  ASSERT_TRUE(waitUntil([&] { return text(app, "chatThreadTitle") == "Борис"; }));
  EXPECT_NE(app.item("chatThreadScreen"), firstView);
  OpenChat::open(&windowRouter(), "c1", "Анна Петрова");
  ASSERT_TRUE(waitUntil([&] { return text(app, "chatThreadTitle") == "Анна Петрова"; }));
  // The view noted earlier was replaced when "c2" opened, so the identity is taken again.
  firstView = app.item("chatThreadScreen");

  // The same chat again keeps its view; Escape with a modifier is not ours.
  OpenChat::open(&windowRouter(), "c1", "Анна Петрова");
  QTest::keyClick(app.window, Qt::Key_Escape, Qt::ShiftModifier);
  // Lets a close started by the key take effect; otherwise the unchanged pointer would prove
  // nothing.
  lumex::test::processEvents();
  EXPECT_EQ(app.item("chatThreadScreen"), firstView);

  QTest::keyClick(app.window, Qt::Key_Escape);
  ASSERT_TRUE(app.waitForItem("desktopEmptyPane"));
  EXPECT_FALSE(OpenChat::instance().desktopSelection());
  // Either state passes: the view already gone, or still present but hidden.
  EXPECT_FALSE(app.item("chatThreadScreen") && app.item("chatThreadScreen")->isVisible());
}

TEST_F(ShellUi, OpeningAChatFromTheEmptyPaneOpensOneThreadAndAnotherChatAFreshOne) {
  FakeShellServices services;
  StoredThreadSource source;
  // A borrowed pointer to a local, so it must be reset before the source goes out of scope.
  windowScreens().chatThread = &source;
  {
    // The inner scope destroys the window before the pending deletions are flushed and the pointer
    // is cleared.
    AppWindow app;
    ASSERT_TRUE(app.waitForItem("desktopEmptyPane"));
    OpenChat::open(&windowRouter(), "c1", "Анна");
    ASSERT_TRUE(app.waitForItem("chatThreadScreen"));
    processEvents();
    // Exact equality catches a thread opened twice, which contains() would miss.
    EXPECT_EQ(source.foregroundChats, QStringList{"c1"});
    // The replaced view closes after the new one opened and leaves it the chat.
    OpenChat::open(&windowRouter(), "c2", "Борис");
    ASSERT_TRUE(waitUntil([&] { return text(app, "chatThreadTitle") == "Борис"; }));
    processEvents();
    EXPECT_EQ(source.foregroundChats, (QStringList{"c1", "c2"}));
  }
  // Views replaced earlier are deleted later; none may outlive the source.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  windowScreens().chatThread = nullptr;
}

TEST_F(ShellUi, SignOutConfirmedClearsTheSelectionAndLandsOnSignIn) {
  FakeShellServices services;
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("desktopHomeShell"));
  OpenChat::open(&windowRouter(), "c1", "Анна");
  ASSERT_TRUE(app.waitForItem("chatThreadScreen"));

  // Emits the button's signal by name, so neither pointer position nor hit testing matters.
  QMetaObject::invokeMethod(app.item("signOutButton"), "clicked");
  ASSERT_TRUE(app.waitForItem("dialogConfirm"));
  // A Controls popup is a QObject but not a QQuickItem, so it is searched for under the shell
  // instead of through item().
  QObject* dialog = app.item("desktopHomeShell")->findChild<QObject*>("signOutDialog");
  ASSERT_TRUE(dialog);
  // "opened" turns true only when the enter transition has ended, so the screenshot shows the
  // finished dialog.
  ASSERT_TRUE(waitUntil([&] { return dialog->property("opened").toBool(); }));
  app.screenshot("sign-out-dialog");
  QMetaObject::invokeMethod(app.item("dialogConfirm"), "clicked");
  ASSERT_TRUE(app.waitForItem("authScreen"));
  EXPECT_TRUE(services.calls.contains("signOut:u1:1"));
  EXPECT_FALSE(OpenChat::instance().desktopSelection());
  EXPECT_EQ(windowRouter().routeNames(), QStringList{"/auth"});
}

TEST_F(ShellUi, TheAccountButtonOpensTheAccountsSheet) {
  FakeShellServices services;
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("desktopHomeShell"));
  QMetaObject::invokeMethod(app.item("accountButton"), "clicked");
  QObject* sheet = nullptr;
  // The lookup is repeated inside the poll because the sheet may appear only after the click; the
  // pointer is captured by reference for the steps below.
  ASSERT_TRUE(waitUntil([&] {
    sheet = app.item("desktopHomeShell")->findChild<QObject*>("accountSwitcherSheet");
    return sheet && sheet->property("opened").toBool();
  }));
  // Opened again, the same sheet shows.
  QMetaObject::invokeMethod(sheet, "close");
  // "visible" stays true until the exit transition ends, while "opened" drops at its start;
  // waiting for it makes the next click meet a fully closed sheet.
  ASSERT_TRUE(waitUntil([&] { return !sheet->property("visible").toBool(); }));
  QMetaObject::invokeMethod(app.item("accountButton"), "clicked");
  ASSERT_TRUE(waitUntil([&] { return sheet->property("opened").toBool(); }));
  EXPECT_EQ(app.item("desktopHomeShell")->findChildren<QObject*>("accountSwitcherSheet").size(), 1);
}

TEST_F(ShellUi, AccountSwitchClearsTheSelection) {
  FakeShellServices services;
  // As an engine over these services makes it (prepareAppEngine).
  OpenChat::instance().watchAccount(services);
  // No window is needed here: the selection lives in OpenChat itself.
  OpenChat::open(&windowRouter(), "c1", "Анна");
  // The check follows without waiting, so the selection has to be cleared during the emit.
  emit services.activeAccountChanged();
  EXPECT_FALSE(OpenChat::instance().desktopSelection());
}
