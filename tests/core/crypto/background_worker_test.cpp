// Background jobs run in the app's pool below the UI thread: a higher nice
// value for the worker, none for the caller, and a pool that leaves the UI
// thread a core where there are enough, with two workers at least. Jobs a
// person waits for run in a pool of their own at the UI thread's priority.

#include "core/crypto/background_worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/thread_slices.h"
#include "platform/worker_threads.h"
#include "support/run_task.h"

namespace lumex {
namespace {

int threadNice() { return getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))); }

TEST(WorkerThreads, LeaveOneCoreToTheUiThread) {
  struct Case {
    int cores;
    int workers;
  };
  for (const Case& c :
       {Case{0, 2}, Case{1, 2}, Case{2, 2}, Case{3, 2}, Case{4, 3}, Case{8, 7}, Case{64, 63}}) {
    EXPECT_EQ(workerThreadCount(c.cores), c.workers) << c.cores << " cores";
  }
  EXPECT_EQ(workerPool()->maxThreadCount(), workerThreadCount(QThread::idealThreadCount()));
}

TEST(WorkerThreads, AJobRunsBelowTheCallersPriorityAndTheCallerKeepsItsOwn) {
  const int callerNice = threadNice();
  auto job = [] { return threadNice(); };
  auto work = runInBackground(std::move(job));
  const int workerNice = test::runTask(std::move(work));
  EXPECT_EQ(workerNice, std::min(19, callerNice + workerNiceStep));
  EXPECT_EQ(threadNice(), callerNice);
  // A second job in a lowered worker is not lowered again.
  auto again = [] { return threadNice(); };
  auto secondWork = runInBackground(std::move(again));
  EXPECT_EQ(test::runTask(std::move(secondWork)), std::min(19, callerNice + workerNiceStep));
}

TEST(WorkerThreads, LoweringIsOncePerThread) {
  int first = 0;
  int second = 0;
  int start = 0;
  std::thread thread([&] {
    start = threadNice();
    lowerWorkerThreadPriority();
    first = threadNice();
    lowerWorkerThreadPriority();
    second = threadNice();
  });
  thread.join();
  EXPECT_EQ(first, std::min(19, start + workerNiceStep));
  EXPECT_EQ(second, first);
}

TEST(WorkerThreads, AWorkerDoesNotKeepTheUiThreadsShortSlice) {
  unsigned long long usual = 0;
  unsigned long long ui = 0;
  unsigned long long worker = 0;
  int uiNice = 0;
  int workerNice = 0;
  std::thread uiThread([&] {
    usual = currentThreadSliceNs();
    requestShortSlices();
    ui = currentThreadSliceNs();
    uiNice = threadNice();
    // A thread the UI thread starts inherits its scheduling.
    std::thread workerThread([&] {
      lowerWorkerThreadPriority();
      worker = currentThreadSliceNs();
      workerNice = threadNice();
    });
    workerThread.join();
  });
  uiThread.join();
  EXPECT_EQ(workerNice, std::min(19, uiNice + workerNiceStep));
  if (ui != uiThreadSliceNs) GTEST_SKIP() << "this kernel keeps no slice per thread";
  EXPECT_EQ(worker, usual);
}

TEST(WorkerThreads, AJobAPersonWaitsForKeepsTheCallersPriority) {
  const int callerNice = threadNice();
  // The shared pool's workers are lowered for good once they ran a job.
  auto background = [] { return threadNice(); };
  auto lowered = runInBackground(std::move(background));
  EXPECT_EQ(test::runTask(std::move(lowered)), std::min(19, callerNice + workerNiceStep));
  for (int i = 0; i < 2 * foregroundPool()->maxThreadCount(); ++i) {
    auto job = [] { return std::pair(threadNice(), currentThreadSliceNs()); };
    auto work = runInForeground(std::move(job));
    const auto [nice, slice] = test::runTask(std::move(work));
    EXPECT_EQ(nice, callerNice);
    // The UI thread's short slice stays its own.
    if (slice != 0) {
      EXPECT_NE(slice, uiThreadSliceNs);
    }
  }
  EXPECT_EQ(foregroundPool()->maxThreadCount(), workerPool()->maxThreadCount());
  EXPECT_NE(foregroundPool(), workerPool());
}

TEST(WorkerThreads, WhatAJobThrowsReachesTheCaller) {
  auto job = []() -> int { throw std::runtime_error("job failed"); };
  auto work = runInBackground(std::move(job));
  EXPECT_THROW(test::runTask(std::move(work)), std::runtime_error);
  auto waited = []() -> int { throw std::runtime_error("job failed"); };
  auto waitedWork = runInForeground(std::move(waited));
  EXPECT_THROW(test::runTask(std::move(waitedWork)), std::runtime_error);
}

TEST(WorkerThreads, AResultReachesTheThreadThatWaitsWithTheJobsDataAlreadyLetGo) {
  // The UI thread takes a result by the event the worker posts once it
  // holds nothing of the job's; a thread of its own takes it by a QFuture.
  const auto waitOn = [](QThread* expected) {
    auto token = std::make_shared<int>(7);
    const std::weak_ptr<int> seen = token;
    auto job = [token = std::move(token)] { return *token + 1; };
    auto work = runInForeground(std::move(job));
    const int result = test::runTask(std::move(work));
    return std::tuple(result, QThread::currentThread() == expected, seen.expired());
  };
  const auto [onUi, uiResumedThere, uiDataGone] = waitOn(QThread::currentThread());
  EXPECT_EQ(onUi, 8);
  EXPECT_TRUE(uiResumedThere);
  EXPECT_TRUE(uiDataGone);

  std::tuple<int, bool, bool> elsewhere;
  std::unique_ptr<QThread> thread(QThread::create([&] { elsewhere = waitOn(QThread::currentThread()); }));
  thread->start();
  ASSERT_TRUE(thread->wait(std::chrono::seconds(20)));
  EXPECT_EQ(std::get<0>(elsewhere), 8);
  EXPECT_TRUE(std::get<1>(elsewhere));
}

QCoro::Task<> awaitInto(QCoro::Task<int> work, int* result, int* failures, int* finished) {
  try {
    *result = co_await std::move(work);
  } catch (const std::runtime_error&) {
    ++*failures;
  }
  ++*finished;
}

TEST(WorkerThreads, ManyJobsAtOnceEachBringBackTheirOwnResult) {
  // Jobs that end together, some failing, each resume their own waiter.
  constexpr int jobs = 200;
  std::vector<int> results(jobs, -1);
  int failures = 0;
  int finished = 0;
  std::vector<QCoro::Task<>> waiting;
  for (int i = 0; i < jobs; ++i) {
    auto job = [i]() -> int {
      if (i % 7 == 0) throw std::runtime_error("job failed");
      return i * i;
    };
    int* result = &results[static_cast<std::size_t>(i)];
    if (i % 2 == 0) {
      auto work = runInBackground(std::move(job));
      waiting.push_back(awaitInto(std::move(work), result, &failures, &finished));
    } else {
      auto work = runInForeground(std::move(job));
      waiting.push_back(awaitInto(std::move(work), result, &failures, &finished));
    }
  }
  ASSERT_TRUE(test::waitUntil([&] { return finished == jobs; }, std::chrono::seconds(30)));
  EXPECT_EQ(failures, (jobs + 6) / 7);
  for (int i = 0; i < jobs; ++i) {
    if (i % 7 != 0) {
      EXPECT_EQ(results[static_cast<std::size_t>(i)], i * i) << i;
    }
  }
}

}  // namespace
}  // namespace lumex

TEST(WorkerThreads, ADescriptorLetGoOnTheUiThreadIsClosedByAWorker) {
  // A file renamed over or removed is freed by its last close.
  const auto openRemoved = []() {
    char name[] = "/tmp/lumex-close-XXXXXX";
    const int fd = mkstemp(name);
    unlink(name);
    return fd;
  };
  const auto isOpen = [](int fd) { return fcntl(fd, F_GETFD) != -1; };

  const int onUi = openRemoved();
  ASSERT_GE(onUi, 0);
  lumex::closeOffTheUiThread(onUi);
  EXPECT_TRUE(lumex::test::waitUntil([&] { return !isOpen(onUi); }));

  // Anywhere else it is closed at once.
  const int elsewhere = openRemoved();
  ASSERT_GE(elsewhere, 0);
  std::thread([elsewhere]() { lumex::closeOffTheUiThread(elsewhere); }).join();
  EXPECT_FALSE(isOpen(elsewhere));
}
