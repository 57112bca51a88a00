// The app-settings document pushed to and pulled from the server.

#include <gtest/gtest.h>

#include "app/user_app_settings_sync.h"
#include "app_services_fixture.h"
#include "core/api/korvo_api.h"
#include "features/calls/data/call_settings_repository.h"
#include "features/notifications/push_settings_repository.h"
#include "features/settings/data/account_repository.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

class SettingsSyncTest : public AppServicesFixture {
 protected:
  void SetUp() override {
    AppServicesFixture::SetUp();
    signIn(*aDevices[0], aPhone);
    runTask(services->activateSessionForStartup());
  }
};

TEST_F(SettingsSyncTest, TheBackgroundMemberFollowsTheLocalBackgroundAndItsUpload) {
  UserAppSettingsSync& sync = services->userAppSettingsSync();
  const Json none = sync.buildDocument();
  ASSERT_TRUE(none.contains("chatBackgroundRef"));
  EXPECT_TRUE(none.at("chatBackgroundRef").is_null());  // no background asks the server to clear it
  EXPECT_EQ(none.at("themePalette"), "gray");

  // A local picture whose upload fails leaves the server's reference alone.
  failPath("POST", "/v1/files/presign-upload", 503, "unavailable");
  ASSERT_TRUE(runTask(services->accountRepository().setChatBackgroundFromBytes(QByteArray(64, 'x'))));
  const int patches = requestCount("PATCH", "/v1/auth/app-settings");
  runTask(sync.pushToServer());
  EXPECT_EQ(requestCount("PATCH", "/v1/auth/app-settings"), patches + 1);
  EXPECT_FALSE(sync.buildDocument().contains("chatBackgroundRef"));
}

TEST_F(SettingsSyncTest, APullWithoutNotificationSettingsKeepsThemAndAppliesTheRest) {
  auto& push = services->pushSettingsRepository();
  runTask(push.setPreviewPolicy(PushPreviewPolicy::hidden));
  Json document = Json::object();
  document["calls"] = Json{{"blockUnknownCallers", true}};
  runTask(services->korvoApi().patchAppSettings(document));
  const int blockReads = requestCount("GET", "/v1/auth/blocks");

  runTask(services->userAppSettingsSync().pullFromServer());

  EXPECT_EQ(push.previewPolicy(), PushPreviewPolicy::hidden);
  EXPECT_EQ(services->callSettingsRepository().toRemoteJson().at("blockUnknownCallers"), true);
  EXPECT_EQ(requestCount("GET", "/v1/auth/blocks"), blockReads + 1);
}

TEST_F(SettingsSyncTest, AUserChangeToASettingPushesTheDocument) {
  services->ensureSettingsSync();
  ASSERT_TRUE(services->accountRepository().onAppSettingsChanged);
  const int patches = requestCount("PATCH", "/v1/auth/app-settings");
  runTask(services->callSettingsRepository().onAppSettingsChanged());
  EXPECT_EQ(requestCount("PATCH", "/v1/auth/app-settings"), patches + 1);
}

// What the server holds for the user, read as another device would.
Json serverSettings(KorvoApi& api) { return runTask(api.fetchAppSettings()); }

TEST_F(SettingsSyncTest, SettingsNotReconciledWithTheServerAreNeverSent) {
  // Another device stored its choices.
  Json stored = Json::object();
  stored["push"] = Json{{"previewPolicy", "full"}, {"notifyCalls", false}};
  stored["calls"] = Json{{"blockUnknownCallers", true}, {"blockCallsNotInContacts", true}};
  runTask(services->korvoApi().patchAppSettings(stored));
  UserAppSettingsSync& sync = services->userAppSettingsSync();

  // Before any pull, and after a failed one, a sync (here after a palette
  // change) leaves both members alone.
  for (bool failedPull : {false, true}) {
    SCOPED_TRACE(failedPull ? "after a failed pull" : "before any pull");
    if (failedPull) {
      failPath("GET", "/v1/auth/app-settings", 503, "unavailable");
      runTask(sync.pullFromServer());
      clearFaults();
    }
    const Json document = sync.buildDocument();
    EXPECT_FALSE(document.contains("push"));
    EXPECT_FALSE(document.contains("calls"));
    runTask(sync.pushToServer());
    const Json server = serverSettings(services->korvoApi());
    EXPECT_EQ(server.at("push").at("previewPolicy"), "full");
    EXPECT_EQ(server.at("calls").at("blockUnknownCallers"), true);
  }
  EXPECT_EQ(services->pushSettingsRepository().previewPolicy(), PushPreviewPolicy::senderOnly);

  // A pull brings the other device's values; from then on they go back as they are.
  runTask(sync.pullFromServer());
  EXPECT_EQ(services->pushSettingsRepository().previewPolicy(), PushPreviewPolicy::full);
  EXPECT_FALSE(services->pushSettingsRepository().notifyCalls());
  EXPECT_TRUE(services->callSettingsRepository().blockCallsNotInContacts());
  const Json after = sync.buildDocument();
  EXPECT_EQ(after.at("push").at("previewPolicy"), "full");
  EXPECT_EQ(after.at("calls").at("blockUnknownCallers"), true);
}

TEST_F(SettingsSyncTest, TheUsersOwnChangeIsSentAndAServerWithoutSettingsReceivesThisDevices) {
  services->ensureSettingsSync();
  // The user's change goes out even before a pull.
  runTask(services->callSettingsRepository().setBlockUnknownCallers(true));
  Json server = serverSettings(services->korvoApi());
  EXPECT_EQ(server.at("calls").at("blockUnknownCallers"), true);
  EXPECT_FALSE(server.contains("push"));

  // A server with no notification settings takes this device's after a pull.
  runTask(services->userAppSettingsSync().pullFromServer());
  runTask(services->userAppSettingsSync().pushToServer());
  server = serverSettings(services->korvoApi());
  EXPECT_EQ(server.at("push").at("previewPolicy"), "senderOnly");
}

TEST_F(SettingsSyncTest, StoredSettingsSurviveARestartAndStayPerAccount) {
  services->ensureSettingsSync();
  runTask(services->pushSettingsRepository().setPreviewPolicy(PushPreviewPolicy::hidden));
  runTask(services->pushSettingsRepository().setNotifySounds(false));
  runTask(services->callSettingsRepository().setBlockCallsNotInContacts(true));
  runTask(services->stopRealtime());
  settleHeavyStartup(*services);
  services.reset();

  services = makeServices();
  runTask(services->activateSessionForStartup());
  const PushSettingsRepository& push = services->pushSettingsRepository();
  EXPECT_EQ(push.previewPolicy(), PushPreviewPolicy::hidden);
  EXPECT_FALSE(push.notifySounds());
  EXPECT_TRUE(services->callSettingsRepository().blockCallsNotInContacts());
  // Loaded from this device, not yet from the server: not sent until a pull.
  EXPECT_FALSE(push.knownToServer());

  // Another account on this installation starts from the defaults.
  services->pushSettingsRepository().bindToUser(QStringLiteral("someone-else"));
  services->callSettingsRepository().bindToUser(QStringLiteral("someone-else"));
  EXPECT_EQ(push.previewPolicy(), PushPreviewPolicy::senderOnly);
  EXPECT_TRUE(push.notifySounds());
  EXPECT_FALSE(services->callSettingsRepository().blockCallsNotInContacts());
}

}  // namespace
}  // namespace lumex::test
