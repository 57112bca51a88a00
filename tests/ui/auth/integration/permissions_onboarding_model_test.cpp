// The onboarding page's run on a platform that asks for no permission.
#include "ui/auth/permissions_onboarding_model.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/support/recording_sign_in_services.h"
#include "tests/support/run_task.h"

using namespace lumex;
using namespace lumex::test;

namespace {

// Follows the onboarding run from its first text to the main app by moving a manual clock, so the
// pauses cost no real time. Each status change is collected in seen, and events are processed
// after the clock moves so that waiting work can continue before the checks.
TEST(PermissionsOnboardingModel, ShowsThePromptThenDoneThenEntersTheShell) {
  ManualClock clock;
  // No server is started for this test; the run has to finish without one.
  RecordingSignInServices services(QStringLiteral("http://127.0.0.1:9"));
  PermissionsOnboardingModel model(services, clock);
  QStringList seen;
  // Connected before start(), so the first change is caught as well.
  QObject::connect(&model, &PermissionsOnboardingModel::changed, [&] { seen << model.statusText(); });
  EXPECT_EQ(model.statusText(), "Подготовка…");
  EXPECT_TRUE(model.busy());

  model.start();
  processEvents();
  EXPECT_EQ(seen, QStringList{"Сейчас появятся системные запросы — нажимайте «Разрешить»"});
  // One millisecond short of the 450 ms pause: 449 changes nothing, and the next single step
  // brings "Готово".
  clock.advance(std::chrono::milliseconds(449));
  EXPECT_EQ(seen.size(), 1);
  clock.advance(std::chrono::milliseconds(1));
  processEvents();
  EXPECT_EQ(seen.last(), "Готово");
  EXPECT_FALSE(services.calls.contains("enterMainApp"));
  // The finished text stays for another 200 ms, so the app is entered 650 ms after the start.
  clock.advance(std::chrono::milliseconds(200));
  processEvents();
  EXPECT_EQ(services.calls, QStringList{"enterMainApp"});
  // Nothing was requested, and without an account the flags are for "default".
  for (const QString& status : seen) EXPECT_FALSE(status.startsWith("Запрос: ")) << status.toStdString();
  EXPECT_EQ(services.prefs.getBool("permissions_onboarding_done_v2_default"), true);
  EXPECT_EQ(services.prefs.getBool("permissions_onboarding_done_default"), true);
}

}  // namespace
