// Every page of the app from the keyboard and for assistive technology, one
// row of the table per page, each opened over the home shell in the app's
// window: every control on it says a name and a role, Tab reaches every
// control, and Escape closes the page and only the page.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QPointer>
#include <QQuickStyle>
#include <QTest>

#include "tests/ui/support/accessibility_walk.h"
#include "tests/ui/support/fake_chat_list_source.h"
#include "tests/ui/support/fake_composer_source.h"
#include "tests/ui/support/fake_shell_services.h"
#include "tests/ui/support/stored_thread_source.h"
#include "tests/ui/support/ui_harness.h"
#include "ui/composer/composer_bar_view_model.h"
#include "ui/kit/shell_services.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/open_chat.h"
#include "ui/thread/chat_thread_view_model.h"

using namespace lumex;
using namespace lumex::test;

namespace {

struct Page {
  const char* route;
  // The screen pushed as it is, for routes a screen pushes itself; empty
  // for the router's named routes (with their default arguments).
  const char* screen;
  QVariantMap properties;
};

void PrintTo(const Page& page, std::ostream* out) { *out << page.route; }

ChatSummary chat(const QString& id, const QString& title) {
  ChatSummary c;
  c.id = id;
  c.title = title;
  c.avatar = title.left(1);
  c.lastMessagePreview = QStringLiteral("Привет");
  c.updatedAt = QDateTime::currentDateTime();
  return c;
}

class PageWalkUi : public ::testing::TestWithParam<Page> {
 protected:
  static void SetUpTestSuite() { QQuickStyle::setStyle(QStringLiteral("Material")); }
  void SetUp() override {
    OpenChat::clearDesktopSelection();
    ShellServices::setChatList(&chatList);
    ShellServices::setStories(&chatList);
    ChatThreadViewModel::installSource(&thread);
    ComposerBarViewModel::installSource(&composer);
    chatList.chats = {chat("d1", "Анна"), chat("d2", "Борис")};
    QAccessible::setActive(true);
  }
  void TearDown() override {
    QAccessible::setActive(false);
    OpenChat::clearDesktopSelection();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(waitUntil([this] { return thread.pendingAnswers == 0; }));
    ComposerBarViewModel::installSource(nullptr);
    ChatThreadViewModel::installSource(nullptr);
    ShellServices::setChatList(nullptr);
    ShellServices::setStories(nullptr);
    while (!UiNotifier::instance().current().isEmpty()) UiNotifier::instance().dismissCurrent();
  }

  FakeShellServices services;
  FakeChatListSource chatList;
  StoredThreadSource thread;
  FakeComposerSource composer;
};

TEST_P(PageWalkUi, OpensNamesEveryControlTabReachesEachAndEscapeClosesIt) {
  const Page page = GetParam();
  AppWindow app;
  ASSERT_TRUE(app.waitForItem("chatRow_d2"));
  app.window->requestActivate();
  ASSERT_TRUE(QTest::qWaitForWindowActive(app.window));
  AppRouter& router = AppRouter::instance();
  ASSERT_EQ(router.depth(), 1);

  // It opens and comes to rest.
  const QString route = QString::fromLatin1(page.route);
  const bool shell = route == QStringLiteral("/chats");
  if (shell) {
    // The home shell itself, already open.
  } else if (qstrlen(page.screen) > 0) {
    router.pushScreen(route, QString::fromLatin1(page.screen), page.properties);
  } else {
    router.pushNamed(route);
  }
  QPointer<QQuickItem> shown;
  RestProbe rest(app.window);
  ASSERT_TRUE(waitUntil([&] {
    shown = qobject_cast<QQuickItem*>(router.entries().last().item.data());
    return shown && rest.atRest(shown);
  })) << "the page never showed";
  QQuickItem* navigator = app.item("navigator");
  ASSERT_TRUE(waitUntil([&] { return !navigator->property("busy").toBool(); }));
  QTest::mouseMove(app.window, QPoint(app.window->width() - 4, app.window->height() - 4));
  settleFrames(app.window);
  app.screenshot(QStringLiteral("walk-") + route.mid(1).replace('/', '-'));

  // Every control says what it is.
  QStringList nameless;
  collectNameless(shown, nameless);
  EXPECT_TRUE(nameless.isEmpty()) << "without a name or a role:\n" << nameless.join("\n").toStdString();

  // Tab reaches every control.
  QList<QQuickItem*> controls;
  collectControls(shown, controls);
  QStringList order;
  const QSet<QQuickItem*> focused = tabWalk(app.window, int(controls.size()), &order);
  const QStringList missed = unreached(controls, focused);
  EXPECT_TRUE(missed.isEmpty()) << "Tab never reaches:\n"
                                << missed.join("\n").toStdString() << "\nTab went through:\n"
                                << order.join("\n").toStdString();

  // Escape closes the page, and the shell stays (with nothing open on it,
  // Escape leaves it as it is).
  QTest::keyClick(app.window, Qt::Key_Escape);
  EXPECT_TRUE(waitUntil([&] { return router.depth() == 1; })) << router.routeNames().join(",").toStdString();
  EXPECT_EQ(router.topRoute(), "/chats");
}

const QVariantMap groupMembers{
    {"contacts", QVariantList{QVariantMap{{"name", "Анна"}, {"phone", "+79990000001"}}}}};

INSTANTIATE_TEST_SUITE_P(
    EveryPage, PageWalkUi,
    ::testing::Values(
        Page{"/chats", "", {}}, Page{"/settings", "", {}}, Page{"/profile-settings", "", {}},
        Page{"/blocked-contacts", "", {}}, Page{"/contacts", "", {}}, Page{"/user-profile", "", {}},
        Page{"/verify-contact", "", {}}, Page{"/new-chat", "", {}}, Page{"/group-settings", "", {}},
        Page{"/archived-chats", "", {}}, Page{"/call-history", "", {}}, Page{"/call-recordings", "", {}},
        Page{"/statuses", "", {}}, Page{"/chat-thread", "", {}}, Page{"/media-viewer", "", {}},
        Page{"/video-player", "", {}}, Page{"/permissions-onboarding", "", {}},
        Page{"/privacy-policy", "Lumex/Auth/PrivacyPolicyPage.qml", {}},
        Page{"/story-composer", "Lumex/Stories/StoryComposerPage.qml", {}},
        Page{"/scheduled-messages", "Lumex/Thread/ScheduledMessagesPage.qml", {{"chatId", "d1"}}},
        Page{"/group-setup", "Lumex/Conversations/GroupSetupPage.qml", groupMembers},
        Page{"/channel-setup", "Lumex/Conversations/ChannelSetupPage.qml", {}}),
    [](const ::testing::TestParamInfo<Page>& info) {
      QString name = QString::fromLatin1(info.param.route).mid(1);
      name.replace('-', '_').replace('/', '_');
      return name.toStdString();
    });

}  // namespace
