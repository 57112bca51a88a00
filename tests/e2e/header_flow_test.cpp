// The chat thread's header end to end: Анна, in the desktop app against the
// loopback server, opens the chat Борис started. The title opens Борис's
// profile, "Проверить контакт" his verification, the call button answers with
// the call service's own refusal, and "Очистить чат" hides the history from
// her only: Борис's devices still list it.
#include <gtest/gtest.h>

#include "features/calls/data/calls_service.h"
#include "features/chats/data/chats_repository.h"
#include "tests/e2e/desktop_app_e2e.h"
#include "ui/shell/app_router.h"
#include "ui/shell/route_args.h"

namespace lumex::test {
namespace {

class HeaderFlowE2e : public DesktopAppE2e {
 protected:
  // The page stack takes no input while a page slides in or out.
  bool navigatorAtRest() {
    QQuickItem* navigator = app->item(QStringLiteral("navigator"));
    return navigator && waitUntil([navigator] { return !navigator->property("busy").toBool(); });
  }
  const AppRouter::Entry* waitForRoute(const QString& name) {
    if (!waitUntil([&] { return router().topRoute() == name; }) || !navigatorAtRest()) return nullptr;
    return &router().entries().last();
  }
  void backToTheThread() {
    router().pop();
    ASSERT_TRUE(waitUntil([&] { return router().topRoute() == "/chats"; }));
    ASSERT_TRUE(navigatorAtRest());
    ASSERT_TRUE(app->waitForItem(QStringLiteral("threadMenuButton")));
  }
};

TEST_F(HeaderFlowE2e, ProfileVerificationCallAndClearingTheHistoryHereOnly) {
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  waitUntilAnnaListens();
  if (HasFatalFailure()) return;
  const QString first = borisWrites(QString::fromUtf8("Привет, Анна!"));
  ASSERT_TRUE(app->waitForItem(QStringLiteral("bubble_") + first));

  // The header's avatar has the colour of the chat's row in the list: both
  // follow Борис's user id.
  QQuickItem* rowAvatar = findItem(app->item(chatRow()), QStringLiteral("rowAvatar"));
  QQuickItem* headerAvatar = app->item(QStringLiteral("threadAvatar"));
  ASSERT_TRUE(rowAvatar && headerAvatar);
  EXPECT_EQ(headerAvatar->property("userId").toString(), borisUserId);
  const auto placeholderColour = [](QQuickItem* avatar) {
    QColor colour;
    for (QObject* child : avatar->children()) {
      if (child->property("placeholderColor").isValid())
        colour = child->property("placeholderColor").value<QColor>();
    }
    return colour;
  };
  EXPECT_TRUE(placeholderColour(rowAvatar).isValid());
  EXPECT_EQ(placeholderColour(headerAvatar), placeholderColour(rowAvatar));

  // The title: Борис's profile, from the direct chat.
  click(QStringLiteral("chatThreadTitle"));
  const AppRouter::Entry* route = waitForRoute(QStringLiteral("/user-profile"));
  ASSERT_TRUE(route);
  const auto profile = route->args.value<UserProfileArgs>();
  EXPECT_EQ(profile.displayName, QString::fromUtf8("Борис"));
  EXPECT_EQ(profile.userId, borisUserId);
  EXPECT_EQ(profile.chatId, chatId);
  // Анна has saved no contact named so.
  EXPECT_EQ(profile.phone, std::nullopt);
  backToTheThread();
  if (HasFatalFailure()) return;

  // "Ещё" → "Проверить контакт": Борис's verification.
  click(QStringLiteral("threadMenuButton"));
  click(QStringLiteral("threadMenu_verify"));
  route = waitForRoute(QStringLiteral("/verify-contact"));
  ASSERT_TRUE(route);
  const auto verify = route->args.value<VerifyContactArgs>();
  EXPECT_EQ(verify.chatId, chatId);
  EXPECT_EQ(verify.peerName, QString::fromUtf8("Борис"));
  EXPECT_EQ(verify.peerUserId, borisUserId);
  backToTheThread();
  if (HasFatalFailure()) return;

  // A call: the connection is up, so the call is placed and its screen
  // opens over the thread; "Сброс" ends it and the screen leaves at once.
  click(QStringLiteral("threadCallButton"));
  ASSERT_TRUE(ready(QStringLiteral("callScreen")));
  EXPECT_EQ(property(QStringLiteral("callPeerName"), "text"), QString::fromUtf8("Борис"));
  EXPECT_EQ(property(QStringLiteral("callStatus"), "text"), QString::fromUtf8("Вызов…"));
  click(QStringLiteral("callHangUp"));
  EXPECT_TRUE(waitUntil([&] { return !app->item(QStringLiteral("callScreen")); }));
  EXPECT_TRUE(waitUntil([&] { return registry->services().callsService().phase() == CallPhase::idle; }));

  // "Очистить чат", confirmed: gone here, on the server for Анна only.
  click(QStringLiteral("threadMenuButton"));
  click(QStringLiteral("threadMenu_clear"));
  click(QStringLiteral("dialogConfirm"));
  EXPECT_TRUE(snackShown(QString::fromUtf8("История чата очищена")));
  QQuickItem* list = app->item(QStringLiteral("messageList"));
  ASSERT_TRUE(list);
  EXPECT_TRUE(waitUntil([&] { return list->property("count").toInt() == 0; }));
  EXPECT_TRUE(runTask(registry->services().chatsRepository().listMessages(chatId)).isEmpty());
  const Json stored = server->storedMessages(chatId);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].value("hiddenForUserIds", Json::array()), Json::array({annaUserId.toStdString()}));
  const QList<Json> borisSees = runTask(boris1->api->getMessages(chatId));
  ASSERT_EQ(borisSees.size(), 1);
  EXPECT_EQ(textForm(borisSees[0], "id"), first);
}

}  // namespace
}  // namespace lumex::test
