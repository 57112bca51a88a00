/*
 * Checks that the permission helper has nothing to ask for on the platform under test, that its
 * labels have the expected texts, and that finishing onboarding is recorded under the expected
 * preference keys.
 */
#include "core/permissions/app_permissions.h"

#include <gtest/gtest.h>

#include "support/run_task.h"

using namespace lumex;
using lumex::test::runTask;

TEST(AppPermissions, NothingIsAskedOnThisPlatform) {
  EXPECT_TRUE(AppPermissions::requested().isEmpty());
  EXPECT_TRUE(runTask(AppPermissions::currentStatuses()).isEmpty());
  int progressCalls = 0;
  // The callback only counts its calls, so the zero below shows that progress is not reported when
  // there is nothing to request.
  EXPECT_TRUE(runTask(AppPermissions::requestAll([&](AppPermission) { ++progressCalls; })).isEmpty());
  EXPECT_EQ(progressCalls, 0);
}

TEST(AppPermissions, Labels) {
  const std::pair<AppPermission, const char*> cases[] = {
      {AppPermission::notifications, "Уведомления"},
      {AppPermission::microphone, "Микрофон"},
      {AppPermission::camera, "Камера"},
      {AppPermission::contacts, "Контакты"},
      {AppPermission::photos, "Фото"},
      {AppPermission::videos, "Видео"},
      {AppPermission::audio, "Аудиофайлы"},
      {AppPermission::storage, "Хранилище"},
      {AppPermission::bluetoothConnect, "Bluetooth"},
      {AppPermission::phone, "Телефон"},
  };
  for (const auto& [permission, label] : cases)
    EXPECT_EQ(AppPermissions::labelFor(permission), QString::fromUtf8(label));
}

TEST(AppPermissions, OnboardingFlags) {
  InMemoryPreferences preferences;
  AppPermissions::markOnboardingDone(preferences, std::nullopt);
  AppPermissions::markOnboardingDone(preferences, QString("user/1"));
  // Each call leaves an unversioned key and a v2 key. A missing user id gives the suffix
  // "default", and "user/1" goes in with its slash unescaped. The comparison depends on order.
  EXPECT_EQ(preferences.keys(),
            (QStringList{"permissions_onboarding_done_default", "permissions_onboarding_done_user/1",
                         "permissions_onboarding_done_v2_default", "permissions_onboarding_done_v2_user/1"}));
  for (const QString& key : preferences.keys())
    EXPECT_EQ(preferences.getBool(key), true) << key.toStdString();
}
