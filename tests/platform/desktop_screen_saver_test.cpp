// Holding the screen saver off during a video call: through the desktop's
// screen-saver service where there is one, and quietly not at all where
// there is none.

#include "platform/desktop_screen_saver.h"

#include <gtest/gtest.h>

#include "support/notification_server.h"
#include "support/run_task.h"

namespace lumex::test {
namespace {

TEST(DesktopScreenSaverTest, IsHeldOffThroughTheServiceOrQuietlyNotWithoutOne) {
  ASSERT_TRUE(usePrivateSessionBus());
  runTask(DesktopScreenSaver::inhibit(QStringLiteral("Lumex"), QStringLiteral("Видеозвонок")));
  EXPECT_FALSE(DesktopScreenSaver::inhibited());
  runTask(DesktopScreenSaver::uninhibit());

  ScreenSaverServer service;
  ASSERT_TRUE(service.start());
  runTask(DesktopScreenSaver::inhibit(QStringLiteral("Lumex"), QStringLiteral("Видеозвонок")));
  EXPECT_TRUE(DesktopScreenSaver::inhibited());
  ASSERT_EQ(service.inhibitions.size(), 1);
  EXPECT_EQ(service.inhibitions.first().appName, QStringLiteral("Lumex"));
  EXPECT_EQ(service.held(), QList<uint>{service.inhibitions.first().cookie});
  runTask(DesktopScreenSaver::uninhibit());
  EXPECT_FALSE(DesktopScreenSaver::inhibited());
  EXPECT_TRUE(service.held().isEmpty());
}

}  // namespace
}  // namespace lumex::test
