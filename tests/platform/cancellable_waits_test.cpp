/*
 * Runs sleeps on a ManualClock, which moves only when a test advances it, and reads from a shared
 * record how each one ended.
 */
#include "platform/cancellable_waits.h"

#include <gtest/gtest.h>

#include "platform/clock.h"

using namespace lumex;
using namespace std::chrono_literals;

namespace {

// done tells an ended sleep from a pending one; done with passed still false means it was
// cancelled.
struct Slept {
  bool done = false;
  bool passed = false;
};

QCoro::Task<> sleepAndRecord(CancellableWaits& waits, Clock& clock, std::chrono::milliseconds delay,
                             std::shared_ptr<Slept> slept) {
  const bool passed = co_await waits.sleep(clock, delay);
  slept->passed = passed;
  slept->done = true;
}

}  // namespace

TEST(CancellableWaits, ASleepEndsWhenItsTimePassesOrWhenTheWaitsGo) {
  ManualClock clock;
  auto waits = std::make_unique<CancellableWaits>();
  auto timely = std::make_shared<Slept>();
  auto cut = std::make_shared<Slept>();
  auto first = sleepAndRecord(*waits, clock, 100ms, timely);
  auto second = sleepAndRecord(*waits, clock, 10s, cut);

  clock.advance(100ms);
  EXPECT_TRUE(timely->done);
  EXPECT_TRUE(timely->passed);
  EXPECT_FALSE(cut->done);

  // Taken before the reset and asked after it, so the guard must still answer once its waits are
  // destroyed.
  const CancellableWaits::Guard guard = waits->guard();
  waits.reset();
  EXPECT_TRUE(guard.cancelled());
  EXPECT_TRUE(cut->done);
  EXPECT_FALSE(cut->passed);
  // The cancelled sleep took its timer with it.
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(CancellableWaits, WaitsStartedAfterCancellingAreBornCancelled) {
  ManualClock clock;
  CancellableWaits waits;
  waits.cancelAll();
  auto slept = std::make_shared<Slept>();
  auto task = sleepAndRecord(waits, clock, 1s, slept);
  // The clock was never advanced, so the sleep ended within the call that started it.
  EXPECT_TRUE(slept->done);
  EXPECT_FALSE(slept->passed);
  EXPECT_EQ(clock.pendingTimers(), 0);
  EXPECT_TRUE(waits.start()->isSet());
}
