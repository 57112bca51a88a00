/*
 * Checks that the update notice appears once per version, with in-memory preferences holding the
 * version it was shown for and a recording navigator collecting the dialogs. The version may be
 * stored only after a dialog was really shown, otherwise a missed notice would never come back.
 */
#include <gtest/gtest.h>

#include "app/app_update_prompt.h"
#include "app_services_fixture.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

TEST(AppUpdatePromptTest, ShownOnceForTheVersionAndNeverForAGoneScreen) {
  InMemoryPreferences preferences;
  RecordingNavigator navigator;
  AppUpdatePrompt prompt(preferences, navigator);

  // The callback tells whether the screen is still there. A false answer must leave the preference
  // unset, so that the next call can still show the dialog.
  runTask(prompt.maybeShow([] { return false; }));
  EXPECT_TRUE(navigator.dialogs.isEmpty());
  EXPECT_FALSE(preferences.getString(AppUpdatePrompt::shownForKey));

  runTask(prompt.maybeShow([] { return true; }));
  runTask(prompt.maybeShow([] { return true; }));
  ASSERT_EQ(navigator.dialogs.size(), 1);
  EXPECT_EQ(
      navigator.dialogs.at(0),
      "Установлена версия 0.3.7.\n\nСкоро выйдет полноценная версия приложения с магазином обновлений и "
      "расширенными возможностями.");
  EXPECT_EQ(preferences.getString(AppUpdatePrompt::shownForKey), "0.3.7");

  // A new prompt over the same preferences acts like a restart: the stored version, not the
  // object's memory, holds the dialog back.
  AppUpdatePrompt nextRun(preferences, navigator);
  runTask(nextRun.maybeShow([] { return true; }));
  EXPECT_EQ(navigator.dialogs.size(), 1);
}

TEST(AppUpdatePromptTest, TheVersionIsRecordedOnlyOnceTheDialogWasShown) {
  InMemoryPreferences preferences;
  RecordingNavigator navigator;
  navigator.navigatorExists = false;  // no window to show it in yet
  AppUpdatePrompt prompt(preferences, navigator);
  runTask(prompt.maybeShow([] { return true; }));
  EXPECT_TRUE(navigator.dialogs.isEmpty());
  EXPECT_FALSE(preferences.getString(AppUpdatePrompt::shownForKey));

  navigator.navigatorExists = true;
  runTask(prompt.maybeShow([] { return true; }));
  EXPECT_EQ(navigator.dialogs.size(), 1);
  EXPECT_EQ(preferences.getString(AppUpdatePrompt::shownForKey), "0.3.7");
}

}  // namespace
}  // namespace lumex::test
