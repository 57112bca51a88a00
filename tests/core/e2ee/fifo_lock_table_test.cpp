// The per-key FIFO lock: order, isolation of failures, independent keys.

#include "core/e2ee/fifo_lock_table.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <stdexcept>

#include "platform/clock.h"
#include "support/run_task.h"

namespace lumex {
namespace {

using namespace std::chrono_literals;

// A step that waits `delay` on the manual clock, then logs and maybe fails.
QCoro::Task<int> step(ManualClock& clock, QStringList& log, QString name, std::chrono::milliseconds delay,
                      bool fail) {
  log << name + ":start";
  co_await clock.sleep(delay);
  log << name + ":end";
  if (fail) throw std::runtime_error(name.toStdString());
  co_return static_cast<int>(delay.count());
}

QCoro::Task<> runAll(FifoLockTable& locks, ManualClock& clock, QStringList& log, QStringList& outcomes) {
  // Queued at once under one key: the slow first task must not be overtaken,
  // and its failure must stay with it.
  auto first = locks.run<int>("sess:a", [&] { return step(clock, log, "first", 30ms, true); });
  auto second = locks.run<int>("sess:a", [&] { return step(clock, log, "second", 10ms, false); });
  auto other = locks.run<int>("sess:b", [&] { return step(clock, log, "other", 5ms, false); });
  auto third = locks.run<void>("sess:a", [&]() -> QCoro::Task<> {
    log << "third:run";
    co_return;
  });
  try {
    co_await std::move(first);
    outcomes << "first:ok";
  } catch (const std::runtime_error& error) {
    outcomes << QString("first:failed:") + error.what();
  }
  outcomes << "second:" + QString::number(co_await std::move(second));
  outcomes << "other:" + QString::number(co_await std::move(other));
  co_await std::move(third);
  outcomes << "third:ok";
}

TEST(FifoLockTable, RunsInOrderAndAFailureStaysWithItsTask) {
  ManualClock clock;
  FifoLockTable locks;
  QStringList log, outcomes;
  auto all = runAll(locks, clock, log, outcomes);
  test::processEvents();
  // Only the heads of both keys have started.
  EXPECT_EQ(log, QStringList({"first:start", "other:start"}));
  for (int i = 0; i < 10; ++i) {
    clock.advance(5ms);
    test::processEvents();
  }
  test::runTask(std::move(all), 2s);
  EXPECT_EQ(log, QStringList({"first:start", "other:start", "other:end", "first:end", "second:start",
                              "second:end", "third:run"}));
  EXPECT_EQ(outcomes, QStringList({"first:failed:first", "second:10", "other:5", "third:ok"}));
  EXPECT_EQ(locks.pendingKeys(), 0);
}

TEST(FifoLockTable, AnIdleKeyRunsAtOnce) {
  FifoLockTable locks;
  int runs = 0;
  auto task = [&]() -> QCoro::Task<int> { co_return ++runs; };
  EXPECT_EQ(test::runTask(locks.run<int>("k", task)), 1);
  EXPECT_EQ(test::runTask(locks.run<int>("k", task)), 2);
  EXPECT_EQ(locks.pendingKeys(), 0);
}

}  // namespace
}  // namespace lumex
