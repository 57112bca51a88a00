// Two accounts in one store folder: work of the account left behind (a pull,
// a send, an action) that ends after a switch writes nothing into the next
// account's chats, previews, metadata or sync cursor, and what the registry
// keeps in memory per account does not follow the switch.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QUuid>
#include <algorithm>
#include <exception>
#include <memory>

#include "app_services_fixture.h"
#include "core/api/korvo_api.h"
#include "core/errors/state_error.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/calls/data/call_settings_repository.h"
#include "features/calls/domain/active_call_info.h"
#include "features/calls/domain/call_phase.h"
#include "features/chats/data/chat_message_actions.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/data/scheduled_messages_service.h"
#include "features/notifications/incoming_message_notifier.h"
#include "features/notifications/push_settings_repository.h"
#include "features/settings/data/account_repository.h"
#include "support/run_task.h"
#include "testserver/server_core.h"

namespace lumex::test {
namespace {

const QString plainAlgorithm = QStringLiteral("bot-plain-utf8-v1");

// A task started without waiting; its end is read later.
struct Started {
  std::exception_ptr error;
  bool done = false;
};

QCoro::Task<> runInto(QCoro::Task<> task, std::shared_ptr<Started> into) {
  try {
    co_await std::move(task);
  } catch (...) {
    into->error = std::current_exception();
  }
  into->done = true;
}

std::shared_ptr<Started> start(QCoro::Task<> task) {
  auto into = std::make_shared<Started>();
  auto running = runInto(std::move(task), into);
  Q_UNUSED(running);
  return into;
}

bool endedBySwitch(const Started& run) {
  if (!run.error) return false;
  try {
    std::rethrow_exception(run.error);
  } catch (const AccountSwitchedError&) {
    return true;
  } catch (...) {
    return false;
  }
}

class AccountSwitchTest : public AppServicesFixture {
 protected:
  void SetUp() override {
    AppServicesFixture::SetUp();
    // No realtime socket: every pull here is one the test or the start-up runs.
    services = makeServices(false);
    b = std::move(seedUser(bPhone, 1)[0]);
    c = std::move(seedUser(cPhone, 1)[0]);
    d = std::move(seedUser(dPhone, 1)[0]);
    registerDevice(*c);
  }

  void TearDown() override {
    if (services) waitIdle();
    AppServicesFixture::TearDown();
  }

  QString aId() const { return aDevices[0]->userId; }
  QString bId() const { return b->userId; }

  static QString directChat(E2eeDevice& from, const QString& phone) {
    return textOr(runTask(from.api->createDirectChat(phone)), "id", QString());
  }

  // Posts a message the server keeps as given; receivers store "[plain]" + text.
  static QString postPlain(E2eeDevice& from, const QString& chatId, const QString& text) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    runTask(from.api->sendMessage(chatId, text, plainAlgorithm, "bot", "none", id));
    return id;
  }

  // The next request of the path waits until the server is told to go on.
  void hold(const QString& method, const QString& path) {
    testserver::FaultRule rule;
    rule.method = method.toUtf8();
    rule.path = path;
    rule.held = true;
    server->core().faults.add(rule);
  }
  bool holding(const QString& method, const QString& path) {
    return !server->core().faults.matches(method.toUtf8(), path);
  }

  void waitIdle() {
    EXPECT_TRUE(waitUntil([&] { return !services->chatsRepository().hasBackgroundWork(); }));
    processEvents();
  }

  void switchTo(const QString& userId) {
    runTask(services->switchToAccount(userId));
    settleHeavyStartup(*services);
    waitIdle();
  }

  // Everything of the bound account's store and its cursor, one line each.
  QString describe(const QString& userId) {
    EXPECT_EQ(services->localChatsDatabase().boundUserId(), userId);
    QStringList lines;
    QList<LocalChatRecord> chats = runTask(services->localChatsDatabase().listChats());
    std::sort(chats.begin(), chats.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
    for (const LocalChatRecord& chat : chats) {
      lines << QStringLiteral("chat %1 «%2» «%3» %4")
                   .arg(chat.id, chat.title, chat.lastMessagePreview.value_or("-"))
                   .arg(chat.updatedAtMillis);
      QList<LocalMessageRecord> rows = runTask(services->localChatsDatabase().listChatMessages(chat.id));
      std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.id < y.id; });
      for (const LocalMessageRecord& row : rows) {
        const QByteArray digest =
            QCryptographicHash::hash(row.ciphertext.toUtf8(), QCryptographicHash::Sha256).toHex().left(12);
        lines << QStringLiteral("  %1 %2 %3%4")
                     .arg(row.id, QString::fromLatin1(digest), row.isDeletedForAll ? "deleted" : "",
                          row.isDeletedForMe ? " hidden" : "");
      }
    }
    const auto cursor = runTask(services->authSessionRepository().readSyncSinceForUser(userId));
    lines << QStringLiteral("cursor %1").arg(cursor.value_or("-"));
    return lines.join('\n');
  }

  // Chat ids with their message ids.
  QMap<QString, QStringList> contents() {
    QMap<QString, QStringList> all;
    for (const LocalChatRecord& chat : runTask(services->localChatsDatabase().listChats())) {
      all.insert(chat.id, messageIds(chat.id));
    }
    return all;
  }

  QStringList messageIds(const QString& chatId) {
    QStringList ids;
    for (const LocalMessageRecord& row : runTask(services->localChatsDatabase().listChatMessages(chatId))) {
      ids << row.id;
    }
    return ids;
  }

  // B is active and pulled; then A, pulled by its start-up. C writes to both,
  // and A and B share a chat holding one message of A's.
  void prepareTwoAccounts() {
    chatCB = directChat(*c, bPhone);
    postPlain(*c, chatCB, "для B");
    chatCA = directChat(*c, aPhone);
    postPlain(*c, chatCA, "для A");
    chatAB = directChat(*aDevices[0], bPhone);
    messageAB = postPlain(*aDevices[0], chatAB, "общий");
    signIn(*aDevices[0], aPhone);
    signIn(*b, bPhone);
    runTask(services->activateSessionForStartup());
    runTask(services->syncChatsPull());
    waitIdle();
    ASSERT_TRUE(messageIds(chatAB).contains(messageAB));
    switchTo(aId());
    ASSERT_TRUE(messageIds(chatCA).size() == 1 && messageIds(chatAB).contains(messageAB));
  }

  QString bPhone = QStringLiteral("+79990000002");
  QString cPhone = QStringLiteral("+79990000003");
  QString dPhone = QStringLiteral("+79990000004");
  std::unique_ptr<E2eeDevice> b, c, d;
  QString chatCB, chatCA, chatAB, messageAB;
};

// ---- A pull of A held mid-way while the user switches to B ----

enum class HeldStep { chatList, newChatMessages, syncLog };

class HeldPullTest : public AccountSwitchTest, public ::testing::WithParamInterface<HeldStep> {};

TEST_P(HeldPullTest, EndsWithoutTouchingTheNextAccountAndLeavesItsOwnDataForItsReturn) {
  prepareTwoAccounts();
  const QMap<QString, QStringList> aBefore = contents();
  // Work for A's next pull: a chat new here, and a message in a known one.
  const QString chatDA = directChat(*d, aPhone);
  const QString fromD = postPlain(*d, chatDA, "новый чат");
  postPlain(*c, chatCA, "ещё для A");

  QString path;
  switch (GetParam()) {
    case HeldStep::chatList:
      path = QStringLiteral("/v1/chats");
      break;
    case HeldStep::newChatMessages:
      path = QStringLiteral("/v1/chats/") + chatDA + QStringLiteral("/messages");
      break;
    case HeldStep::syncLog:
      path = QStringLiteral("/v1/chats/sync/pull");
      break;
  }
  hold("GET", path);
  const auto pull = start(services->syncChatsPull());
  ASSERT_TRUE(waitUntil([&] { return holding("GET", path); }));

  switchTo(bId());
  const QString bBefore = describe(bId());
  server->core().releaseHeld();
  ASSERT_TRUE(waitUntil([&] { return pull->done; }));
  waitIdle();

  EXPECT_TRUE(endedBySwitch(*pull));
  EXPECT_EQ(describe(bId()).toStdString(), bBefore.toStdString());
  // Not even rows without a chat.
  EXPECT_TRUE(messageIds(chatDA).isEmpty());
  EXPECT_TRUE(messageIds(chatCA).isEmpty());

  switchTo(aId());
  const QMap<QString, QStringList> aAfter = contents();
  for (auto it = aBefore.cbegin(); it != aBefore.cend(); ++it) {
    ASSERT_TRUE(aAfter.contains(it.key())) << it.key().toStdString();
    for (const QString& id : it.value()) EXPECT_TRUE(aAfter.value(it.key()).contains(id)) << id.toStdString();
  }
  EXPECT_TRUE(messageIds(chatDA).contains(fromD));
  EXPECT_EQ(messageIds(chatCA).size(), 2);
}

INSTANTIATE_TEST_SUITE_P(AccountSwitch, HeldPullTest,
                         ::testing::Values(HeldStep::chatList, HeldStep::newChatMessages, HeldStep::syncLog),
                         [](const auto& info) {
                           switch (info.param) {
                             case HeldStep::chatList:
                               return std::string("ChatList");
                             case HeldStep::newChatMessages:
                               return std::string("NewChatMessages");
                             case HeldStep::syncLog:
                               return std::string("SyncLog");
                           }
                           return std::string();
                         });

// ---- A send and an action of A that end after the switch ----

TEST_F(AccountSwitchTest, ASendAndADeletionThatEndAfterASwitchLandNowhereInTheNextAccount) {
  prepareTwoAccounts();
  ChatsRepository& chats = services->chatsRepository();
  const QString sendPath = QStringLiteral("/v1/chats/") + chatCA + QStringLiteral("/messages");
  const QString deletePath = QStringLiteral("/v1/chats/") + chatAB + QStringLiteral("/messages/") + messageAB;
  hold("POST", sendPath);
  hold("DELETE", deletePath);

  const auto sent = runTask(chats.sendTextMessage(chatCA, QStringLiteral("отправлено до переключения")));
  ASSERT_TRUE(sent);
  auto deleted = std::make_shared<std::optional<bool>>();
  auto deleting = [](ChatsRepository& repo, QString chatId, QString messageId,
                     std::shared_ptr<std::optional<bool>> into) -> QCoro::Task<> {
    *into = co_await repo.messageActions().deleteMessageForAll(chatId, messageId);
  };
  const auto deletion = start(deleting(chats, chatAB, messageAB, deleted));
  ASSERT_TRUE(waitUntil([&] { return holding("POST", sendPath) && holding("DELETE", deletePath); }));

  switchTo(bId());
  const QString bBefore = describe(bId());
  const int posts = requestCount("POST", sendPath);
  server->core().releaseHeld();
  ASSERT_TRUE(waitUntil([&] { return deletion->done && requestCount("POST", sendPath) == posts + 1; }));
  // The send's answer is in; one more round trip lets the send's end run.
  runTask(services->korvoApi().fetchMe());
  waitIdle();

  EXPECT_EQ(describe(bId()).toStdString(), bBefore.toStdString());
  EXPECT_FALSE(chats.metadata().messageDeliveryStatus.contains(sent->id));
  EXPECT_FALSE(chats.isUnsent(sent->id));
  EXPECT_EQ(*deleted, std::optional<bool>(false));

  switchTo(aId());
  EXPECT_TRUE(messageIds(chatCA).contains(sent->id));
}

// ---- What the registry keeps in memory per account ----

TEST_F(AccountSwitchTest, TheChatOnScreenAndUnsentMessagesStayWithTheirAccount) {
  prepareTwoAccounts();
  ChatsRepository& chats = services->chatsRepository();
  const QString postPath = QStringLiteral("/v1/chats/") + chatCA + QStringLiteral("/messages");
  services->setForegroundChat(chatAB);
  failPath("POST", postPath, 500, "internal");
  const auto failed = runTask(chats.sendTextMessage(chatCA, QStringLiteral("не ушло")));
  ASSERT_TRUE(failed);
  ASSERT_TRUE(waitUntil([&] { return chats.isUnsent(failed->id); }));
  clearFaults();

  switchTo(bId());

  EXPECT_FALSE(chats.foregroundChatId());
  EXPECT_FALSE(services->incomingMessageNotifier().foregroundChatId);
  EXPECT_FALSE(chats.isUnsent(failed->id));
  // B sends nothing that A typed.
  const int posts = requestCount("POST", postPath);
  runTask(chats.retryUnsent(chatCA));
  waitIdle();
  EXPECT_EQ(requestCount("POST", postPath), posts);
}

TEST_F(AccountSwitchTest, ServerTimesSeenUnderOneAccountDoNotNarrowTheNextAccountsFirstFetch) {
  const QString chatId = directChat(*aDevices[0], bPhone);
  const QString older = postPlain(*b, chatId, "раньше");
  // The two messages get different server times.
  const qint64 first = QDateTime::currentMSecsSinceEpoch();
  ASSERT_TRUE(waitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > first + 2; }));
  const QString newer = postPlain(*aDevices[0], chatId, "позже");
  signIn(*b, bPhone);
  signIn(*aDevices[0], aPhone);  // A is active
  runTask(services->activateSessionForStartup());
  runTask(services->syncChatsPull());
  waitIdle();
  ASSERT_EQ(messageIds(chatId).size(), 2);

  // B's file has never seen the chat: its first fetch is the latest page.
  switchTo(bId());

  const QStringList ids = messageIds(chatId);
  EXPECT_TRUE(ids.contains(older));
  EXPECT_TRUE(ids.contains(newer));
}

// ---- A switch that cannot finish ----

TEST_F(AccountSwitchTest, ASwitchToAnAccountRemovedMeanwhileSaysSoAndLeavesTheActiveAccountRunning) {
  prepareTwoAccounts();
  // Another copy of the app removed B after the switcher listed it.
  runTask(services->authSessionRepository().removeAccount(bId()));
  ASSERT_EQ(runTask(services->authSessionRepository().readActiveUserId()), aId());

  try {
    runTask(services->switchToAccount(bId()));
    FAIL() << "switched to a removed account";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), QStringLiteral("Не удалось переключить аккаунт"));
  }

  EXPECT_EQ(runTask(services->authSessionRepository().readActiveUserId()), aId());
  EXPECT_EQ(services->localChatsDatabase().boundUserId(), aId());
  EXPECT_EQ(services->accountRepository().scopeId(), aId());
  // A's work goes on: scheduled messages tick and the start-up runs again.
  EXPECT_TRUE(services->scheduledMessages().isTicking());
  EXPECT_TRUE(services->heavyStartupRunning() || services->heavyStartupDone());
  settleHeavyStartup(*services);
  waitIdle();
  EXPECT_TRUE(messageIds(chatCA).size() == 1);
}

TEST_F(AccountSwitchTest, BackAndForthEachAccountKeepsItsOwnChatsSettingsAndNotificationChoices) {
  prepareTwoAccounts();
  // A's choices.
  runTask(services->pushSettingsRepository().setNotifyMessages(false));
  runTask(services->callSettingsRepository().setBlockUnknownCallers(true));
  runTask(services->accountRepository().setThemePalette(AppThemePalette::green));

  for (int round = 0; round < 2; ++round) {
    switchTo(bId());
    EXPECT_TRUE(services->pushSettingsRepository().notifyMessages()) << round;
    EXPECT_FALSE(services->callSettingsRepository().blockUnknownCallers()) << round;
    EXPECT_EQ(services->accountRepository().themePalette(), AppThemePalette::gray) << round;
    EXPECT_TRUE(messageIds(chatCB).size() == 1) << round;
    EXPECT_TRUE(messageIds(chatCA).isEmpty()) << round;

    switchTo(aId());
    EXPECT_FALSE(services->pushSettingsRepository().notifyMessages()) << round;
    EXPECT_TRUE(services->callSettingsRepository().blockUnknownCallers()) << round;
    EXPECT_EQ(services->accountRepository().themePalette(), AppThemePalette::green) << round;
    EXPECT_TRUE(messageIds(chatCA).size() == 1) << round;
    EXPECT_TRUE(messageIds(chatCB).isEmpty()) << round;
  }
}

}  // namespace
}  // namespace lumex::test
