// The app-settings document pushed to and pulled from the server.

#include <gtest/gtest.h>

#include "app/minimal_neighbour_services.h"
#include "app/user_app_settings_sync.h"
#include "app_services_fixture.h"
#include "core/api/korvo_api.h"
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
  EXPECT_EQ(none.at("calls"), (Json{{"blockUnknownCallers", false}, {"blockCallsNotInContacts", false}}));

  // A local picture whose upload fails leaves the server's reference alone.
  failPath("POST", "/v1/files/presign-upload", 503, "unavailable");
  ASSERT_TRUE(runTask(services->accountRepository().setChatBackgroundFromBytes(QByteArray(64, 'x'))));
  const int patches = requestCount("PATCH", "/v1/auth/app-settings");
  runTask(sync.pushToServer());
  EXPECT_EQ(requestCount("PATCH", "/v1/auth/app-settings"), patches + 1);
  EXPECT_FALSE(sync.buildDocument().contains("chatBackgroundRef"));
}

TEST_F(SettingsSyncTest, APullWithoutNotificationSettingsKeepsThemAndAppliesTheRest) {
  auto& push = static_cast<MinimalPushSettings&>(services->pushSettingsRepository());
  runTask(push.applyRemoteAppSettings(Json{{"previewPolicy", "hidden"}}));
  Json document = Json::object();
  document["calls"] = Json{{"blockUnknownCallers", true}};
  runTask(services->korvoApi().patchAppSettings(document));
  const int blockReads = requestCount("GET", "/v1/auth/blocks");

  runTask(services->userAppSettingsSync().pullFromServer());

  EXPECT_EQ(push.toRemoteJson().at("previewPolicy"), "hidden");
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

}  // namespace
}  // namespace lumex::test
