// What a tap on a notification does when its step fails, and a tap that
// arrives after the service is gone.

#include "features/notifications/push_notification_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "features/notifications/push_settings_repository.h"
#include "platform/clock.h"
#include "platform/desktop_notifications.h"
#include "platform/preferences.h"

namespace lumex::test {
namespace {

// Collects the warnings of lumex.notifications that reach Qt's message handler while it lives.
class NotificationsLog {
 public:
  // The captured lines are static and outlive the instance, so a new one first empties them. The
  // displaced handler is kept for the destructor to put back.
  NotificationsLog() {
    lines().clear();
    _previous = qInstallMessageHandler(&NotificationsLog::capture);
  }
  ~NotificationsLog() { qInstallMessageHandler(_previous); }
  NotificationsLog(const NotificationsLog&) = delete;
  NotificationsLog& operator=(const NotificationsLog&) = delete;
  static QStringList& lines() {
    static QStringList captured;
    return captured;
  }

 private:
  // Qt takes a plain function pointer as its handler, so this is static and stores through
  // lines(). Messages of other categories or levels are dropped, not passed on to the previous
  // handler.
  static void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (QLatin1String(context.category) == QLatin1String("lumex.notifications") && type == QtWarningMsg)
      lines() << message;
  }
  QtMessageHandler _previous = nullptr;
};

const QString chatTap = QStringLiteral(R"({"type":"new_message","chatId":"c1","title":"Анна"})");

class PushNotificationServiceTest : public ::testing::Test {
 protected:
  std::unique_ptr<PushNotificationService> makeService() {
    return std::make_unique<PushNotificationService>(korvo, settings, prefs, notifications, clock);
  }

  // Declaration order matters here: settings is built on prefs and korvo on api, so each has to
  // come after what it uses.
  ManualClock clock;
  InMemoryPreferences prefs;
  PushSettingsRepository settings{prefs};
  ApiClient api{QStringLiteral("http://127.0.0.1:9"),
                []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }};
  KorvoApi korvo{api};
  DesktopNotifications notifications{QStringLiteral("Lumex")};
};

TEST_F(PushNotificationServiceTest, ATapWhoseChatCannotOpenLeavesAWarning) {
  auto service = makeService();
  int opened = 0;
  service->openChatFromPushNotification = [&opened](QString, QString) -> QCoro::Task<> {
    ++opened;
    throw std::runtime_error("chat gone");
    // Never reached, but it makes the lambda a coroutine: the exception is kept in the task and
    // rethrown where that is awaited, instead of leaving the call itself.
    co_return;
  };
  const NotificationsLog log;
  // No event loop runs between this and the checks, so the tap has to be handled in full before
  // emit returns.
  emit notifications.activated(chatTap, QString());
  EXPECT_EQ(opened, 1);
  ASSERT_EQ(NotificationsLog::lines().size(), 1);
  EXPECT_EQ(NotificationsLog::lines().front(), "answer a notification failed: std::runtime_error: chat gone");

  // Once the service is gone a tap reaches nothing.
  service.reset();
  // The log is still installed, so a late warning would be counted as well.
  emit notifications.activated(chatTap, QString());
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(NotificationsLog::lines().size(), 1);
}

}  // namespace
}  // namespace lumex::test
