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

TEST(Clock, RestartMovesAPendingTimerAndRefusesAFiredOne) {
  // Both clocks: a restart sets the same callback later; once the timer
  // fired, restart says so and nothing fires again.
  ManualClock manual;
  int manualFired = 0;
  auto manualTimer = manual.startTimer(40ms, nullptr, [&] { ++manualFired; });
  manual.advance(30ms);
  ASSERT_TRUE(manualTimer->restart(40ms));
  EXPECT_EQ(manual.nextTimerIn(), 40ms);
  EXPECT_EQ(manual.pendingTimers(), 1);
  manual.advance(39ms);
  EXPECT_EQ(manualFired, 0);
  manual.advance(1ms);
  EXPECT_EQ(manualFired, 1);
  EXPECT_FALSE(manualTimer->restart(10ms));
  manual.advance(100ms);
  EXPECT_EQ(manualFired, 1);
  // A restarted timer is still cancelled by dropping its handle.
  auto dropped = manual.startTimer(5ms, nullptr, [&] { ++manualFired; });
  ASSERT_TRUE(dropped->restart(20ms));
  dropped.reset();
  EXPECT_EQ(manual.pendingTimers(), 0);

  int systemFired = 0;
  auto systemTimer = Clock::system().startTimer(10'000ms, nullptr, [&] { ++systemFired; });
  ASSERT_TRUE(systemTimer->restart(0ms));
  ASSERT_TRUE(lumex::test::waitUntil([&] { return systemFired == 1; }));
  EXPECT_FALSE(systemTimer->restart(0ms));
  lumex::test::processEvents();
  EXPECT_EQ(systemFired, 1);
}
