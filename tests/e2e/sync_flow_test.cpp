// Keeping both sides in step end to end: Анна runs the desktop app against
// the loopback server, Борис writes from his real devices. Messages that
// crossed on their way show in the server's order; a delivered report whose
// request failed goes again, so Борис sees his message delivered; and the
// catch-up after a reconnection brings every message Анна missed, also those
// older than one she fetched alone.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "features/chats/data/local_chats_database.h"
#include "tests/e2e/desktop_app_e2e.h"
#include "testserver/realtime_hub.h"
#include "ui/thread/chat_message_list_model.h"
#include "ui/thread/chat_thread_view_model.h"

namespace lumex::test {
namespace {

class SyncFlowE2e : public DesktopAppE2e {
 protected:
  void SetUp() override {
    DesktopAppE2e::SetUp();
    if (registry) listNotices = std::make_unique<QSignalSpy>(&registry->services(), &AppServices::chatSynced);
  }

  // The start-up run after the sign-in is over, its detached tail included.
  void waitUntilStartedUp() {
    ASSERT_TRUE(listNotices);
    ASSERT_TRUE(waitUntil([&] {
      const AppServices& services = registry->services();
      return services.heavyStartupDone() && !services.heavyStartupRunning() && listNotices->size() >= 2;
    }));
    processEvents();
  }

  // The ids of the open thread's messages, top to bottom.
  QStringList threadOrder() const {
    QStringList ids;
    QQuickItem* screen = app->item(QStringLiteral("chatThreadScreen"));
    auto* thread = screen ? screen->property("viewModel").value<ChatThreadViewModel*>() : nullptr;
    if (!thread) return ids;
    for (const ChatThreadRow& row : thread->messages()->rows()) ids.append(row.message.id);
    return ids;
  }
  // The ids of the chat's messages in the server's order.
  QStringList serverOrder() const {
    QStringList ids;
    for (const Json& message : server->storedMessages(chatId)) ids.append(textForm(message, "id"));
    return ids;
  }
  bool deliveredToAnna(const QString& messageId) const {
    for (const Json& message : server->storedMessages(chatId)) {
      if (textForm(message, "id") != messageId) continue;
      for (const Json& user : message.value("deliveredToUserIds", Json::array()))
        if (textForm(user) == annaUserId) return true;
    }
    return false;
  }
  QString statusPath(const QString& messageId) const {
    return QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages/") + messageId +
           QStringLiteral("/status");
  }

  std::unique_ptr<QSignalSpy> listNotices;
};

TEST_F(SyncFlowE2e, MessagesThatCrossedOnTheirWayShowInTheServersOrder) {
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(waitUntilAnnaListens());

  // Анна's message is on its way while Борис's reaches the server first.
  testserver::FaultRule held;
  held.method = "POST";
  held.path = QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages");
  held.held = true;
  server->core().faults.add(held);
  type(QStringLiteral("composerField"), QStringLiteral("A 2"));
  QTest::keyClick(app->window, Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return threadOrder().size() == 1; }));
  // Her post has reached the server, which holds it.
  ASSERT_TRUE(waitUntil([&] { return server->core().faults.list().empty(); }));
  const QString fromBoris = borisWrites(QStringLiteral("B 2"));
  ASSERT_TRUE(waitUntil([&] { return threadOrder().contains(fromBoris); }));
  server->core().releaseHeld();
  const QString fromAnna = annasNewest(0);
  ASSERT_FALSE(fromAnna.isEmpty());

  // The server took Борис's first; Анна's thread shows that order too.
  ASSERT_EQ(serverOrder(), (QStringList{fromBoris, fromAnna}));
  EXPECT_TRUE(waitUntil([&] { return threadOrder() == serverOrder(); }))
      << threadOrder().join(' ').toStdString();
}

TEST_F(SyncFlowE2e, ADeliveredReportWhoseRequestFailedGoesAgainSoTheSenderSeesItDelivered) {
  ASSERT_NO_FATAL_FAILURE(openApp());
  ASSERT_NO_FATAL_FAILURE(signInAsAnna());
  ASSERT_NO_FATAL_FAILURE(waitUntilStartedUp());
  ASSERT_NO_FATAL_FAILURE(waitUntilAnnaListens());

  testserver::FaultRule down;
  down.method = "POST";
  down.path = statusPath(QStringLiteral("*"));
  down.status = 503;
  server->core().faults.add(down);
  const QString firstId = borisWrites(QString::fromUtf8("Дошло?"));
  ASSERT_TRUE(waitUntil([&] { return server->core().faults.list().empty(); }));
  EXPECT_FALSE(deliveredToAnna(firstId));

  // The next message's fetch gets through: both are reported delivered.
  const QString secondId = borisWrites(QString::fromUtf8("А это?"));
  EXPECT_TRUE(waitUntil([&] { return deliveredToAnna(secondId); }));
  EXPECT_TRUE(waitUntil([&] { return deliveredToAnna(firstId); }));
}

TEST_F(SyncFlowE2e, TheCatchUpAfterAMessageFetchedByIdBringsEveryMessageBeforeIt) {
  ASSERT_NO_FATAL_FAILURE(openApp());
  ASSERT_NO_FATAL_FAILURE(signInAsAnna());
  ASSERT_NO_FATAL_FAILURE(waitUntilStartedUp());
  ASSERT_NO_FATAL_FAILURE(waitUntilAnnaListens());

  // Анна's line is down while Борис writes three times; of the three events
  // only the third reaches her, and she fetches that message alone.
  runTask(registry->services().stopRealtime());
  ASSERT_TRUE(waitUntil([&] { return server->connectedSockets() == 0; }));
  const QString first = borisWrites(QString::fromUtf8("Первое"));
  const QString second = borisWrites(QString::fromUtf8("Второе"));
  const QString third = borisWrites(QString::fromUtf8("Третье"));
  Json payload = Json::object();
  payload["event"] = "new_message";
  payload["chatId"] = chatId.toStdString();
  payload["messageId"] = third.toStdString();
  runTask(registry->services().handleRealtimeFrame(
      testserver::RealtimeHub::syncFrame(QStringLiteral("ciphertext"), payload)));
  LocalChatsDatabase& store = registry->services().localChatsDatabase();
  ASSERT_TRUE(runTask(store.getChatMessage(chatId, third)).has_value());

  // The line comes back: the catch-up brings the two before it.
  runTask(registry->services().startRealtimeIfLoggedIn(true));
  EXPECT_TRUE(waitUntil([&] {
    return runTask(store.getChatMessage(chatId, first)).has_value() &&
           runTask(store.getChatMessage(chatId, second)).has_value();
  }));
  // Opening the chat shows all three, in order.
  click(chatRow());
  ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
  EXPECT_TRUE(waitUntil([&] {
    return threadOrder() == (QStringList{first, second, third});
  })) << threadOrder().join(' ').toStdString();
}

TEST_F(SyncFlowE2e, AMessageWhoseFetchByIdFailedComesWithTheNextPullOrTheChatsOpening) {
  ASSERT_NO_FATAL_FAILURE(openApp());
  ASSERT_NO_FATAL_FAILURE(signInAsAnna());
  ASSERT_NO_FATAL_FAILURE(waitUntilStartedUp());
  ASSERT_NO_FATAL_FAILURE(waitUntilAnnaListens());
  LocalChatsDatabase& store = registry->services().localChatsDatabase();
  auto stored = [&](const QString& id) { return runTask(store.getChatMessage(chatId, id)).has_value(); };

  // The line stays up; the fetch by id of one message fails (refused, or
  // answered without it), and the next message's fetch gets through. The
  // next pull brings the one missed, and so does opening the chat.
  struct Loss {
    const char* name;
    int status;
    const char* body;
    bool pull;
  };
  const std::vector<Loss> losses = {
      {"refused, then a pull", 503, "{\"error\":\"unavailable\"}", true},
      {"answered without it, then a pull", 200, "{\"messages\":[]}", true},
      {"answered without it, then the chat opens", 200, "{\"messages\":[]}", false},
  };
  int round = 0;
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.name);
    testserver::FaultRule failing;
    failing.method = "GET";
    failing.path = QStringLiteral("/v1/chats/") + chatId + QStringLiteral("/messages");
    failing.status = loss.status;
    failing.body = loss.body;
    server->core().faults.add(failing);
    const QString missed = borisWrites(QString::fromUtf8("Пропало %1").arg(++round));
    ASSERT_TRUE(waitUntil([&] { return server->core().faults.list().empty(); }));
    const QString next = borisWrites(QString::fromUtf8("Дошло %1").arg(round));
    ASSERT_TRUE(waitUntil([&] { return stored(next); }));
    ASSERT_FALSE(stored(missed));
    if (loss.pull) {
      runTask(registry->services().syncChatsPull());
      EXPECT_TRUE(waitUntil([&] { return stored(missed); }));
      continue;
    }
    click(chatRow());
    ASSERT_TRUE(app->waitForItem(QStringLiteral("chatThreadScreen")));
    EXPECT_TRUE(waitUntil([&] { return threadOrder().contains(missed); }))
        << threadOrder().join(' ').toStdString();
    EXPECT_TRUE(waitUntil([&] { return threadOrder() == serverOrder(); }))
        << threadOrder().join(' ').toStdString() << " / " << serverOrder().join(' ').toStdString();
  }
}

}  // namespace
}  // namespace lumex::test
