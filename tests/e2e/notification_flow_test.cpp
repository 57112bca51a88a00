// A message to a chat that is not open, while the app is not in front: one
// desktop notification through the desktop's notification service (a
// recording one of the test's own on a private session bus) with the text
// the preview policy allows; its "open" action opens the chat.
#include <gtest/gtest.h>

#include "features/notifications/push_settings_repository.h"
#include "support/notification_server.h"
#include "tests/e2e/desktop_app_e2e.h"

namespace lumex::test {
namespace {

class NotificationFlowE2e : public DesktopAppE2e {
 protected:
  void SetUp() override {
    ASSERT_TRUE(usePrivateSessionBus());
    DesktopAppE2e::SetUp();
    // The first run of this version: its note comes over the first chat list.
    preferences.remove(AppUpdatePrompt::shownForKey);
  }
  void TearDown() override {
    DesktopAppE2e::TearDown();
    notifications.reset();
  }

  std::unique_ptr<NotificationServer> notifications;
};

TEST_F(NotificationFlowE2e, AMessageToAClosedChatRaisesOneNotificationThatOpensIt) {
  notifications = std::make_unique<NotificationServer>();
  ASSERT_TRUE(notifications->start());
  openApp();
  signInAsAnna();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(app->waitForItem(chatRow()));
  // The version note is on screen and recorded once it has opened (its
  // opening transition ends after its body exists); "Понятно" closes it.
  ASSERT_TRUE(app->waitForItem(QStringLiteral("appUpdateBody")));
  EXPECT_TRUE(waitUntil(
      [&] { return preferences.getString(AppUpdatePrompt::shownForKey) == AppUpdatePrompt::appVersion; }));
  app->screenshot(QStringLiteral("app_update_prompt_over_chats"));
  click(QStringLiteral("appUpdateClose"));
  ASSERT_TRUE(waitUntil([&] {
    QQuickItem* body = app->item(QStringLiteral("appUpdateBody"));
    return !body || !body->isVisible();
  }));
  AppServices& services = registry->services();
  runTask(services.initializePush());
  // The user lets the app show message texts and turns to another window.
  runTask(services.pushSettingsRepository().setPreviewPolicy(PushPreviewPolicy::full));
  services.onAppForegroundChanged(false);

  waitUntilAnnaListens();
  if (HasFatalFailure()) return;
  const QString text = QString::fromUtf8("Ты где? <b>жду</b>");
  borisWrites(text);

  ASSERT_TRUE(waitUntil([&] { return !notifications->shown.isEmpty(); }));
  const NotificationServer::Shown shown = notifications->shown.first();
  EXPECT_EQ(shown.appName, "Lumex");
  EXPECT_EQ(shown.summary, QString::fromUtf8("Борис"));
  EXPECT_EQ(shown.body, text);  // this service shows no markup: the text goes as it is
  EXPECT_EQ(shown.actions, (QStringList{"default", "Открыть", "push_action_mark_read", "Прочитано"}));
  EXPECT_EQ(notifications->shown.size(), 1);
  EXPECT_TRUE(app->item(QStringLiteral("chatThreadScreen")) == nullptr ||
              !app->item(QStringLiteral("chatThreadScreen"))->isVisible());

  // The user clicks it: the chat opens under Борис's name.
  notifications->invoke(shown.id, QStringLiteral("default"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
  EXPECT_TRUE(waitUntil(
      [&] { return property(QStringLiteral("chatThreadTitle"), "text") == QString::fromUtf8("Борис"); }));
  EXPECT_EQ(notifications->shown.size(), 1);
}

}  // namespace
}  // namespace lumex::test
