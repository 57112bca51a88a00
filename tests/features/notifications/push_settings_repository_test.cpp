// The notification settings: lenient reading, what is stored, and the global
// flags read without an instance.

#include "features/notifications/push_settings_repository.h"

#include <gtest/gtest.h>

#include "platform/preferences.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

const QString userKey = QStringLiteral("push.u1.push.settings_json");

TEST(PushSettingsRepositoryTest, ReadsStoredSettingsLeniently) {
  struct Case {
    const char* stored;
    const char* expected;  // the settings after the bind, as sent to the server
  };
  const Case cases[] = {
      {R"({"previewPolicy":"full"})",
       R"({"previewPolicy":"full","allowInOverview":true,"plaintextAllowed":false,"notifyMessages":true,)"
       R"("notifyCalls":true,"notifySounds":true,"quickActions":["Ответить","Прочитано"]})"},
      // Unknown names, switches that are not booleans and unknown labels.
      {R"({"previewPolicy":"everything","plaintextAllowed":"true","notifyCalls":0,"notifyMessages":false,)"
       R"("quickActions":["Отключить звук","Удалить","Отключить звук"]})",
       R"({"previewPolicy":"senderOnly","allowInOverview":true,"plaintextAllowed":false,"notifyMessages":false,)"
       R"("notifyCalls":true,"notifySounds":true,"quickActions":["Отключить звук","Отключить звук"]})"},
      {R"({"previewPolicy":"hidden","plaintextAllowed":true,"quickActions":["x"]})",
       R"({"previewPolicy":"hidden","allowInOverview":true,"plaintextAllowed":true,"notifyMessages":true,)"
       R"("notifyCalls":true,"notifySounds":true,"quickActions":["Ответить","Прочитано"]})"},
      // Not JSON, or not an object: the defaults.
      {R"(not json)",
       R"({"previewPolicy":"senderOnly","allowInOverview":true,"plaintextAllowed":false,"notifyMessages":true,)"
       R"("notifyCalls":true,"notifySounds":true,"quickActions":["Ответить","Прочитано"]})"},
      {R"([false])",
       R"({"previewPolicy":"senderOnly","allowInOverview":true,"plaintextAllowed":false,"notifyMessages":true,)"
       R"("notifyCalls":true,"notifySounds":true,"quickActions":["Ответить","Прочитано"]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    InMemoryPreferences preferences;
    preferences.setString(userKey, QString::fromUtf8(c.stored));
    PushSettingsRepository settings(preferences);
    settings.bindToUser(QStringLiteral("u1"));
    EXPECT_EQ(dumpJson(settings.toRemoteJson()), c.expected);
    EXPECT_FALSE(settings.knownToServer());
  }
}

TEST(PushSettingsRepositoryTest, SavesPerUserAndKeepsTheGlobalFlagsOfTheLastUser) {
  InMemoryPreferences preferences;
  PushSettingsRepository settings(preferences);
  // Without anything stored, both readers announce.
  EXPECT_TRUE(PushSettingsRepository::readNotifyMessagesEnabled(preferences));
  EXPECT_TRUE(PushSettingsRepository::readNotifyCallsEnabled(preferences));

  settings.bindToUser(QStringLiteral("u1"));
  int hookRuns = 0;
  settings.onAppSettingsChanged = [&hookRuns]() -> QCoro::Task<> {
    ++hookRuns;
    co_return;
  };
  runTask(settings.setNotifyCalls(false));
  EXPECT_EQ(hookRuns, 1);
  EXPECT_TRUE(settings.knownToServer());
  EXPECT_FALSE(PushSettingsRepository::readNotifyCallsEnabled(preferences));
  EXPECT_TRUE(PushSettingsRepository::readNotifyMessagesEnabled(preferences));
  ASSERT_TRUE(preferences.getString(userKey));

  // A server value is saved locally only.
  runTask(settings.applyRemoteAppSettings(Json{{"notifyMessages", false}}));
  EXPECT_EQ(hookRuns, 1);
  EXPECT_FALSE(PushSettingsRepository::readNotifyMessagesEnabled(preferences));
  // Anything but an object changes nothing.
  runTask(settings.applyRemoteAppSettings(Json::array()));
  EXPECT_FALSE(settings.notifyMessages());

  // Rebinding the same user reloads nothing; another user brings its own flags.
  settings.bindToUser(QStringLiteral("u1"));
  EXPECT_FALSE(settings.notifyMessages());
  settings.bindToUser(QStringLiteral("u2"));
  EXPECT_TRUE(settings.notifyMessages());
  EXPECT_TRUE(PushSettingsRepository::readNotifyCallsEnabled(preferences));

  // A global text that is not an object falls back to the "local" settings.
  preferences.setString(PushSettingsRepository::activeFlagsKey, QStringLiteral("[]"));
  preferences.setString(QStringLiteral("push.local.push.settings_json"),
                        QStringLiteral(R"({"notifyCalls":false})"));
  EXPECT_FALSE(PushSettingsRepository::readNotifyCallsEnabled(preferences));
  EXPECT_TRUE(PushSettingsRepository::readNotifyMessagesEnabled(preferences));
}

}  // namespace
}  // namespace lumex::test
