// Start-up, account switching, sign-out and the heavy start-up marks.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSignalSpy>

#include "app_services_fixture.h"
#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "core/realtime/realtime_client.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/calls/data/call_recording_store.h"
#include "features/calls/data/call_settings_repository.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/data/scheduled_messages_service.h"
#include "features/chats/data/scheduled_messages_store.h"
#include "features/chats/media/media_file_cache.h"
#include "features/notifications/push_settings_repository.h"
#include "features/settings/data/account_repository.h"
#include "support/run_task.h"
#include "testserver/server_core.h"
#include "testserver/test_control_routes.h"

namespace lumex::test {
namespace {

// The lines of the app's logging category that reach Qt's handler while it lives.
class AppLogLines {
 public:
  // Empties the shared list first, since it outlives each instance and could still hold an earlier
  // test's lines. Because of that, two instances must not be alive together.
  AppLogLines() {
    lines().clear();
    _previous = qInstallMessageHandler(&AppLogLines::capture);
  }
  // Puts the earlier handler back, so capturing ends with the scope even when an assertion returns
  // early.
  ~AppLogLines() { qInstallMessageHandler(_previous); }
  // Static because Qt's handler is a plain function pointer with no place for an object: capture
  // can reach the lines only through something shared.
  static QStringList& lines() {
    static QStringList captured;
    return captured;
  }

 private:
  static void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // The category may be null, so it is tested before it is compared. Lines that do not match are
    // dropped, not passed on to the previous handler.
    if (type == QtWarningMsg && context.category && QByteArray(context.category) == "lumex.app")
      lines() << message;
  }
  // Null stands for Qt's default handler, and installing null brings that one back.
  QtMessageHandler _previous = nullptr;
};

class SessionTest : public AppServicesFixture {};

TEST_F(SessionTest, StartupBindsEveryServiceToTheActiveAccount) {
  signIn(*aDevices[0], aPhone);
  const QString userId = aDevices[0]->userId;
  runTask(services->activateSessionForStartup());

  EXPECT_EQ(services->pushSettingsRepository().scope(), userId);
  EXPECT_EQ(services->callSettingsRepository().scope(), userId);
  EXPECT_EQ(services->callRecordingStore().scope(), userId);
  EXPECT_EQ(services->scheduledMessagesStore().scope(), userId);
  EXPECT_EQ(services->localChatsDatabase().boundUserId(), userId);
  EXPECT_EQ(services->accountRepository().scopeId(), userId);
  EXPECT_EQ(services->chatsRepository().ownId(), userId);
  EXPECT_EQ(AppServices::resolveInitialRoute(true), "/chats");
  EXPECT_EQ(AppServices::resolveInitialRoute(false), "/auth");
}

// With no active account the repositories fall back to their local scope, while the database has
// no bound user at all.
TEST_F(SessionTest, StartupWithNobodySignedInBindsNothing) {
  runTask(services->activateSessionForStartup());
  EXPECT_EQ(services->pushSettingsRepository().scope(), "local");
  EXPECT_FALSE(services->localChatsDatabase().boundUserId());
  EXPECT_EQ(services->accountRepository().scopeId(), AccountRepository::localScope);
}

TEST_F(SessionTest, HeavyStartupRunsOnceAndIgnoresRepeatsWhileRunningAndAfter) {
  signIn(*aDevices[0], aPhone);
  runTask(services->activateSessionForStartup());

  services->scheduleHeavyStartupTasksOnce();
  // The running mark is already set when the schedule call returns, so the next call is sure to
  // meet a run in progress.
  EXPECT_TRUE(services->heavyStartupRunning());
  services->scheduleHeavyStartupTasksOnce();  // while running
  settleHeavyStartup(*services);
  EXPECT_TRUE(services->heavyStartupDone());
  services->scheduleHeavyStartupTasksOnce();  // after it completed
  settleHeavyStartup(*services);

  // Three schedule calls, one profile fetch and one chat pull: the repeats were dropped, not
  // queued for later.
  EXPECT_EQ(requestCount("GET", "/v1/auth/me"), 1);
  EXPECT_EQ(requestCount("GET", "/v1/chats"), 1);
  EXPECT_GE(requestCount("GET", "/v1/crypto/prekeys/status"), 1);
}

TEST_F(SessionTest, FailingProfileFetchStillRegistersPreKeysAndPullsChats) {
  signIn(*aDevices[0], aPhone);
  runTask(services->activateSessionForStartup());
  // Set after activation, so the fault can only hit requests made from here on, the heavy run's
  // profile fetch among them.
  failPath("GET", "/v1/auth/me", 500, "internal");

  services->scheduleHeavyStartupTasksOnce();
  settleHeavyStartup(*services);

  EXPECT_TRUE(services->heavyStartupDone());
  EXPECT_EQ(requestCount("GET", "/v1/devices"), 0);  // the rest of the profile group is skipped
  // The groups fail separately: the profile error ends its own group, while the pre-key upload and
  // the chat pull still go out once each.
  EXPECT_EQ(requestCount("PUT", "/v1/crypto/prekeys/bundle"), 1);
  EXPECT_EQ(requestCount("GET", "/v1/chats"), 1);
}

TEST_F(SessionTest, AStartUpStepThatFailsLeavesALineInTheLogAndTheRunGoesOn) {
  signIn(*aDevices[0], aPhone);
  runTask(services->activateSessionForStartup());
  failPath("GET", "/v1/auth/me", 500, "internal");
  // Must exist before the run is scheduled, or the warning could pass before the handler is in
  // place.
  AppLogLines log;

  services->scheduleHeavyStartupTasksOnce();
  settleHeavyStartup(*services);

  EXPECT_TRUE(services->heavyStartupDone());
  // The filter matches a substring, so text after the exception type does not matter. Exactly one
  // line may carry it, and a mismatch prints everything captured.
  EXPECT_EQ(log.lines().filter(QStringLiteral("refresh the own profile failed: lumex::ApiException")).size(),
            1)
      << log.lines().join(u'\n').toStdString();
}

TEST_F(SessionTest, ARunSupersededByAnAccountSwitchLeavesTheMarksAndTheNewAccountAlone) {
  auto bDevices = seedUser(QStringLiteral("+79990000002"), 1);
  signIn(*aDevices[0], aPhone);
  // Signing in second makes B the active account, so the activation below binds B.
  signIn(*bDevices[0], QStringLiteral("+79990000002"));
  runTask(services->activateSessionForStartup());

  services->scheduleHeavyStartupTasksOnce();  // B's run, waiting for its profile
  ASSERT_TRUE(services->heavyStartupRunning());
  // The switch comes while B's run is still waiting. That run must notice on resuming that it was
  // superseded, or it would go on with its steps under A's binding.
  runTask(services->switchToAccount(aDevices[0]->userId));
  settleHeavyStartup(*services);

  EXPECT_TRUE(services->heavyStartupDone());
  // B's run stopped at the wait it was in; A's run did the rest.
  QStringList pathsOfB, pathsOfA;
  // The server logs the user behind each request, which lets one log be split into what each
  // account's run did.
  for (const auto& entry : server->core().store.requestLog) {
    if (entry.userId == bDevices[0]->userId) pathsOfB << entry.path;
    if (entry.userId == aDevices[0]->userId) pathsOfA << entry.path;
  }
  // The device list and the chat pull come after the profile fetch in a run, so either path under
  // B would mean its run went on past the wait.
  EXPECT_FALSE(pathsOfB.contains("/v1/devices")) << pathsOfB.join(' ').toStdString();
  EXPECT_FALSE(pathsOfB.contains("/v1/chats")) << pathsOfB.join(' ').toStdString();
  EXPECT_TRUE(pathsOfA.contains("/v1/chats"));
  EXPECT_EQ(services->accountRepository().scopeId(), aDevices[0]->userId);
}

TEST_F(SessionTest, SigningOutAnotherAccountUsesItsOwnTokenAndRebindsTheActiveOne) {
  auto bDevices = seedUser(QStringLiteral("+79990000002"), 1);
  signIn(*aDevices[0], aPhone);
  signIn(*bDevices[0], QStringLiteral("+79990000002"));  // B is active
  runTask(services->activateSessionForStartup());

  // A is signed out while B stays active, so the logout has to carry A's token and not the one in
  // current use.
  const bool remains = runTask(services->signOutAccount(aDevices[0]->userId));

  EXPECT_TRUE(remains);
  int logouts = 0;
  for (const auto& entry : server->core().store.requestLog) {
    if (entry.method == "POST" && entry.path == "/v1/auth/logout") {
      ++logouts;
      // Both ids are checked: a logout sent with B's token would be logged under B's user and
      // device.
      EXPECT_EQ(entry.userId, aDevices[0]->userId);
      EXPECT_EQ(entry.deviceId, aDevices[0]->deviceId);
    }
  }
  EXPECT_EQ(logouts, 1);
  EXPECT_EQ(requestCount("DELETE", "/v1/devices/push-token"), 0);
  EXPECT_EQ(runTask(services->authSessionRepository().readActiveUserId()), bDevices[0]->userId);
  EXPECT_EQ(services->accountRepository().scopeId(), bDevices[0]->userId);
  // A's stored token is gone as well, so nothing is left on this device to act as A with.
  EXPECT_FALSE(runTask(services->authSessionRepository().readAccessTokenForUser(aDevices[0]->userId)));
}

TEST_F(SessionTest, SigningOutTheLastAccountAnswersFalse) {
  signIn(*aDevices[0], aPhone);
  runTask(services->activateSessionForStartup());
  // The answer tells whether an account remains to continue with, so it is false here although the
  // sign-out itself went through.
  EXPECT_FALSE(runTask(services->signOutAccount(aDevices[0]->userId)));
  EXPECT_FALSE(runTask(services->authSessionRepository().readActiveUserId()));
  EXPECT_EQ(requestCount("POST", "/v1/auth/logout"), 1);
}

// Decrypted attachments are the bound account's only: switching away and
// signing out delete them, and the next account gets a folder of its own.
TEST_F(SessionTest, DecryptedAttachmentsGoWhenTheirAccountIsSwitchedAwayOrSignedOut) {
  auto bDevices = seedUser(QStringLiteral("+79990000002"), 1);
  signIn(*aDevices[0], aPhone);
  signIn(*bDevices[0], QStringLiteral("+79990000002"));  // B is active
  runTask(services->activateSessionForStartup());
  MediaFileCache& cache = services->mediaFileCache();
  // Asks the cache for its folder on every call, so each copy lands in the folder of the account
  // bound at that moment. The folder may not exist yet, hence mkpath. The file is closed when the
  // lambda returns, which also flushes it to disk.
  auto decryptedCopy = [&cache]() {
    EXPECT_TRUE(QDir().mkpath(cache.decryptedFolder()));
    QFile file(QDir(cache.decryptedFolder()).filePath(QStringLiteral("f1_photo.jpg")));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("picture");
    return file.fileName();
  };
  const QString ofB = decryptedCopy();
  // Compares the directory that holds the copy, which ties the current folder to the account's own
  // one.
  EXPECT_EQ(QFileInfo(ofB).absolutePath(), cache.decryptedFolderFor(bDevices[0]->userId));

  runTask(services->switchToAccount(aDevices[0]->userId));
  EXPECT_FALSE(QFileInfo::exists(ofB));
  const QString ofA = decryptedCopy();
  EXPECT_EQ(QFileInfo(ofA).absolutePath(), cache.decryptedFolderFor(aDevices[0]->userId));

  EXPECT_TRUE(runTask(services->signOutAccount(aDevices[0]->userId)));
  EXPECT_FALSE(QFileInfo::exists(ofA));
  // B is the account that remains, so the cache points at B's folder again and not at the one A
  // just left.
  EXPECT_EQ(cache.decryptedFolder(), cache.decryptedFolderFor(bDevices[0]->userId));
}

TEST_F(SessionTest, TwoDeviceRevokedAnswersSignOutOnceWithoutServerLogout) {
  signIn(*aDevices[0], aPhone);
  runTask(services->activateSessionForStartup());
  runTask(services->initializePush());
  failPath("GET", "/v1/auth/me", 401, "device_revoked");

  // Both calls are made before either is awaited, so two revoked answers can come in for the same
  // session.
  auto first = services->korvoApi().fetchMe();
  auto second = services->korvoApi().fetchMe();
  // Each caller still receives its own exception; the sign-out happens beside that and does not
  // swallow the error.
  EXPECT_THROW(runTask(std::move(first)), ApiException);
  EXPECT_THROW(runTask(std::move(second)), ApiException);
  // The callers may be answered before the sign-out has finished, so the test waits for its route.
  EXPECT_TRUE(waitUntil([&] { return !navigator.routes.isEmpty(); }));
  // Gives a second sign-out the chance to show itself. The comparisons below take the whole lists,
  // so an extra route or dialog would fail them.
  processEvents();

  EXPECT_EQ(navigator.routes, QStringList{"/auth"});
  // The sign-in screen it lands on says why.
  EXPECT_EQ(navigator.dialogs, QStringList{AppServices::revokedSignOutText});
  EXPECT_EQ(requestCount("POST", "/v1/auth/logout"), 0);
  EXPECT_FALSE(runTask(services->authSessionRepository().readActiveUserId()));
}

TEST_F(SessionTest, SignInActivationBindsEntersTheChatsAndBindsSettingsAfter) {
  signIn(*aDevices[0], aPhone);
  const QString userId = aDevices[0]->userId;
  runTask(services->activateSignedInSession());

  EXPECT_EQ(navigator.routes, QStringList{"/chats"});
  EXPECT_EQ(services->localChatsDatabase().boundUserId(), userId);
  EXPECT_EQ(services->accountRepository().scopeId(), userId);
  EXPECT_EQ(services->pushSettingsRepository().scope(), userId);
  EXPECT_EQ(services->scheduledMessagesStore().scope(), userId);
  // Activation opens the chats without completing the heavy run, which is scheduled separately.
  EXPECT_FALSE(services->heavyStartupDone());
  // The connection is made in the background and the client may not exist yet, so the pointer is
  // tested on each poll.
  EXPECT_TRUE(waitUntil([&] { return services->realtime() && services->realtime()->isConnected(); }));
}

TEST_F(SessionTest, AnItemDueBeforeStartupIsSentOnceTheRegistryBindsAndSignOutStopsTheTick) {
  const QString bPhone = QStringLiteral("+79990000002");
  // seedUser returns a list of devices, and the only one is moved out so that it outlives that
  // temporary list.
  auto b = std::move(seedUser(bPhone, 1)[0]);
  registerDevice(*b);
  signIn(*aDevices[0], aPhone);
  const QString userId = aDevices[0]->userId;
  const QString chatId = textOr(runTask(aDevices[0]->api->createDirectChat(bPhone)), "id", QString());
  // Left by an earlier run that ended before the item was due.
  preferences.setString(QStringLiteral("chats.") + userId + QStringLiteral(".chat.scheduled_messages_json"),
                        QStringLiteral(R"([{"id":"sch_1","chatId":")") + chatId +
                            R"(","sendAt":"2000-01-01T00:00:00.000","kind":"text","text":"доброе утро"}])");
  ScheduledMessagesService& scheduled = services->scheduledMessages();
  // Attached before activation, so a signal from the very first pass would be counted too.
  QSignalSpy sent(&scheduled, &ScheduledMessagesService::sent);

  runTask(services->activateSessionForStartup());
  EXPECT_TRUE(scheduled.isTicking());
  // This device has never fetched the chat, so the first pass cannot tell whom
  // to encrypt for: the item stays listed, failed, and nothing counts as sent.
  EXPECT_TRUE(waitUntil([&] { return !scheduled.hasBackgroundWork(); }));
  // Checked only after the background work has ended; an earlier zero could just mean that the
  // pass was still running.
  EXPECT_EQ(sent.count(), 0);
  EXPECT_EQ(services->scheduledMessagesStore().items().size(), 1);
  // Once the chat list is pulled, the automatic retry sends it.
  runTask(services->syncChatsPull());
  // The clock is moved by exactly the retry delay, so the failed item is due again without any
  // real waiting.
  clock.advance(std::chrono::milliseconds(ScheduledMessagesService::retryAfterMillis));
  runTask(scheduled.flushDue());
  // Stops the test if no signal came, because the next line reads the first entry of the spy.
  ASSERT_TRUE(waitUntil([&] { return sent.count() == 1; }));
  EXPECT_EQ(sent.at(0).at(0).toString(), chatId);
  EXPECT_TRUE(services->scheduledMessagesStore().items().isEmpty());
  // The sent signal is this device's own account of it. Reading the server's messages confirms
  // that exactly one arrived.
  EXPECT_TRUE(waitUntil(
      [&] { return testserver::TestControlRoutes::messagesOf(server->core(), chatId).size() == 1; }));
  // The light start-up pass finds nothing left to send.
  runTask(services->runLightStartupTasks());
  EXPECT_TRUE(waitUntil([&] { return !scheduled.hasBackgroundWork(); }));
  // Still one: the item left the store when it was sent, so a later pass cannot send it twice.
  EXPECT_EQ(sent.count(), 1);

  EXPECT_FALSE(runTask(services->signOutAccount(userId, false)));
  EXPECT_FALSE(scheduled.isTicking());
  EXPECT_EQ(services->scheduledMessagesStore().scope(), "local");
  // Lets pending server work run out, so none of it is still going when the test ends.
  EXPECT_TRUE(waitUntil([&] { return !services->chatsRepository().hasPendingServerWork(); }));
}

TEST_F(SessionTest, TheLocalWipeForgetsEveryCachedAttachmentAndTheCacheKey) {
  signIn(*aDevices[0], aPhone);
  runTask(services->activateSessionForStartup());
  MediaFileCache& cache = services->mediaFileCache();
  // Shows that a key exists before the wipe, so that its absence afterwards means something.
  ASSERT_EQ(cache.cacheCrypto().secretKey().size(), 32);
  QStringList files;
  // One file goes into each of the two folders, since the wipe has to reach the cached and the
  // decrypted copies alike.
  for (const QString& folder : {cache.cacheFolder(), cache.decryptedFolder()}) {
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(QDir(folder).filePath(QStringLiteral("f1_a.pdf")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("copy");
    files << file.fileName();
  }
  // The loop visits the decrypted folder second, so the last path is the decrypted copy. The
  // mapping must go too, or the cache would hand out a path to a deleted file.
  cache.registerLocalPath(QStringLiteral("f1"), files.last());

  runTask(services->clearLocalSensitiveData());

  for (const QString& path : files) EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
  EXPECT_FALSE(QFileInfo::exists(cache.cacheFolder()));
  // The key has to leave the storage as well, not just the files it belongs to.
  EXPECT_FALSE(storage.read(MediaCacheCrypto::keyName));
  EXPECT_FALSE(cache.localPathForFileId(QStringLiteral("f1")));
}

}  // namespace
}  // namespace lumex::test
