// The sign-in screens' steps over the registry: a new sign-in, an added
// account and the way back to the first one.

#include "app/registry_sign_in.h"

#include <gtest/gtest.h>

#include "app_services_fixture.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/calls/data/call_settings_repository.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/data/scheduled_messages_store.h"
#include "features/notifications/push_settings_repository.h"
#include "features/settings/data/account_repository.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

// Runs the registry's sign-in calls in the order the screens make them, then compares what each
// service ends up bound to. The fixture supplies the services, the server and account A's devices.
class RegistrySignInTest : public AppServicesFixture {
 protected:
  // What the sign-in screen runs once the server accepted the code.
  void signInThroughTheScreen(RegistrySignIn& signIn, const E2eeDevice& device, const QString& phone,
                              bool addingAccount) {
    // Realtime goes down before the new session is saved, so the earlier account's connection is
    // not left open while the active account changes beneath it.
    if (addingAccount) signIn.stopRealtime();
    runTask(signIn.saveRemoteSession(sessionOf(device, phone)));
    const QString userId = device.userId;
    signIn.ensureCloudCallbacks();
    runTask(signIn.deriveDatabaseKey(userId));
    runTask(signIn.switchLocalDatabase(userId));
    runTask(signIn.bindAccountRepository(userId));
    runTask(signIn.prepareChatsForAccountSwitch(userId));
    runTask(signIn.enterMainApp());
    // A finished heavy run makes later schedule calls do nothing. Clearing the marks lets the
    // schedule call below start a run for an account added after another one has already had its
    // own.
    signIn.resetHeavyStartupSchedule();
    runTask(signIn.ensureSettingsSync());
    runTask(signIn.bindPushSettings(userId));
    runTask(signIn.bindCallSettings(userId));
    runTask(signIn.bindCallRecordings(userId));
    runTask(signIn.bindScheduledMessages(userId));
    // The chat list's first frame starts the heavy tasks.
    services->scheduleHeavyStartupTasksOnce();
    // The helper returns only after the heavy run has settled, so a caller can read the chat list
    // and request counts without racing it.
    settleHeavyStartup(*services);
  }

  QStringList listedChatIds() {
    QStringList ids;
    for (const ChatSummary& chat : runTask(services->chatsRepository().listChats(false))) ids << chat.id;
    return ids;
  }

  // The stored active id and the five service bindings are compared separately, so a switch that
  // misses one service fails on that service's line.
  void expectBoundTo(const QString& userId) {
    EXPECT_EQ(runTask(services->authSessionRepository().readActiveUserId()), userId);
    EXPECT_EQ(services->pushSettingsRepository().scope(), userId);
    EXPECT_EQ(services->scheduledMessagesStore().scope(), userId);
    EXPECT_EQ(services->localChatsDatabase().boundUserId(), userId);
    EXPECT_EQ(services->accountRepository().scopeId(), userId);
    EXPECT_EQ(services->chatsRepository().ownId(), userId);
  }
};

TEST_F(RegistrySignInTest, SwitchingBackToTheFirstAccountListsItsChatsAndNeverTheAddedAccounts) {
  const QString bPhone = QStringLiteral("+79990000002");
  const QString cPhone = QStringLiteral("+79990000003");
  auto bDevices = seedUser(bPhone, 1);
  auto cDevices = seedUser(cPhone, 1);
  // A and B each get a direct chat with C, which gives each list one chat that the other must not
  // show. The chats are made through the devices' own api, so the services learn of them from the
  // server.
  const QString chatOfA = textForm(runTask(aDevices[0]->api->createDirectChat(cPhone)), "id");
  const QString chatOfB = textForm(runTask(bDevices[0]->api->createDirectChat(cPhone)), "id");
  int accountChanges = 0;
  RegistrySignIn signIn(*services, [&accountChanges]() { ++accountChanges; });

  signInThroughTheScreen(signIn, *aDevices[0], aPhone, false);
  expectBoundTo(aDevices[0]->userId);
  EXPECT_TRUE(listedChatIds().contains(chatOfA));

  signInThroughTheScreen(signIn, *bDevices[0], bPhone, true);
  expectBoundTo(bDevices[0]->userId);
  QStringList listed = listedChatIds();
  EXPECT_TRUE(listed.contains(chatOfB)) << listed.join(' ').toStdString();
  EXPECT_FALSE(listed.contains(chatOfA)) << listed.join(' ').toStdString();

  // Counted after B's sign-in has settled, so any growth comes from the switch alone.
  const int pullsBefore = requestCount("GET", "/v1/chats");
  runTask(signIn.switchToAccount(aDevices[0]->userId));
  // Nothing here schedules the heavy run, unlike in the helper: the switch has to start it itself,
  // which the done mark below confirms.
  settleHeavyStartup(*services);

  expectBoundTo(aDevices[0]->userId);
  listed = listedChatIds();
  EXPECT_TRUE(listed.contains(chatOfA)) << listed.join(' ').toStdString();
  EXPECT_FALSE(listed.contains(chatOfB)) << listed.join(' ').toStdString();
  // The switch pulled A's chats again and reconnected as A.
  EXPECT_GT(requestCount("GET", "/v1/chats"), pullsBefore);
  EXPECT_TRUE(services->heavyStartupDone());
  // Three moves took place, sign-in as A, sign-in as B and the switch back, yet only two routes
  // were opened.
  EXPECT_EQ(accountChanges, 3);
  EXPECT_EQ(navigator.routes, (QStringList{"/chats", "/chats"}));
}

TEST_F(RegistrySignInTest, AChatListFrameBeforeTheDeferredResetStillGetsTheStartUpRun) {
  RegistrySignIn signIn(*services);
  runTask(signIn.saveRemoteSession(sessionOf(*aDevices[0], aPhone)));
  signIn.ensureCloudCallbacks();
  runTask(signIn.deriveDatabaseKey(aDevices[0]->userId));
  runTask(signIn.switchLocalDatabase(aDevices[0]->userId));
  runTask(signIn.bindAccountRepository(aDevices[0]->userId));
  runTask(signIn.enterMainApp());
  // The home shell's first frame came before the screen's deferred reset.
  services->scheduleHeavyStartupTasksOnce();
  // The reset arrives after the run was scheduled, the reverse of the helper's order. It must not
  // leave the account without a completed run.
  signIn.resetHeavyStartupSchedule();
  settleHeavyStartup(*services);
  EXPECT_TRUE(services->heavyStartupDone());
  // At least one pull, not exactly one: a reset in the middle of a run may allow another.
  EXPECT_GE(requestCount("GET", "/v1/chats"), 1);
}

}  // namespace
}  // namespace lumex::test
