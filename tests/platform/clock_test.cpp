#include "platform/clock.h"

#include <gtest/gtest.h>

#include "support/run_task.h"

using namespace lumex;
using namespace std::chrono_literals;

namespace {

QCoro::Task<> sleepThenMark(Clock& clock, std::chrono::milliseconds delay, bool& woke) {
  co_await clock.sleep(delay);
  woke = true;
}

}  // namespace

TEST(ManualClock, SleepResumesOnlyWhenTimeReachesTheDeadline) {
  ManualClock clock(-1);
  EXPECT_EQ(clock.nowMillis(), -1);  // rounds toward minus infinity
  bool woke = false;
  auto task = sleepThenMark(clock, 500ms, woke);
  clock.advance(499ms);
  EXPECT_FALSE(woke);
  EXPECT_EQ(clock.nextTimerIn(), 1ms);
  clock.advance(1ms);
  EXPECT_TRUE(woke);
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(SystemClock, SleepResumesAndReleasesItsTimer) {
  // The timer is released from inside its own callback; this must not crash.
  for (int i = 0; i < 3; ++i) lumex::test::runTask(Clock::system().sleep(0ms));
  lumex::test::processEvents();
  SUCCEED();
}
