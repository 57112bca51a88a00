#pragma once
// Runs one job on plain data in a pool thread and resumes the awaiting
// coroutine on its own thread when the job is done, so heavy work never
// stalls the UI event loop. The job must own its data: it is copied in, and
// its result is copied out. What the job throws reaches the awaiting
// coroutine unchanged.

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotask.h>

#include <QException>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <type_traits>
#include <utility>

#include "core/crypto/thread_crypto_release.h"
#include "platform/pool_hand_over.h"
#include "platform/turn_budget.h"
#include "platform/worker_threads.h"

namespace lumex {

namespace detail {

template <typename Result>
auto awaitPoolFuture(QFuture<Result> future) -> QCoro::Task<Result> {
  try {
    if constexpr (std::is_void_v<Result>) {
      co_await future;
    } else {
      Result result = co_await future;
      co_return result;
    }
  } catch (const QUnhandledException& wrapped) {
    // The pool wraps what the job threw; callers catch the job's own errors.
    if (wrapped.exception()) std::rethrow_exception(wrapped.exception());
    throw;
  }
}

// Runs `job` (already set to its thread's priority) in `pool` and resumes
// on the awaiting thread with its result. On the UI thread the result comes
// by one posted event (platform/pool_hand_over.h); elsewhere by a QFuture.
template <typename Result, typename Job>
auto awaitPoolJob(QThreadPool* pool, Job job) -> QCoro::Task<Result> {
  PoolJobReceiver* const receiver = poolJobReceiverHere();
  if (!receiver) {
    QFuture<Result> future = QtConcurrent::run(pool, std::move(job));
    if constexpr (std::is_void_v<Result>) {
      co_await awaitPoolFuture(std::move(future));
      co_return;
    } else {
      Result result = co_await awaitPoolFuture(std::move(future));
      co_return result;
    }
  }
  PoolJob<Result, Job> running(pool, receiver, std::move(job));
  // While walks slice themselves, a job's result waits for the next turn of
  // the loop when this one's budget is spent: the jobs of a long run of work
  // end in bunches, and their continuations taken in one turn would hold
  // the thread for all of them.
  if constexpr (std::is_void_v<Result>) {
    co_await running;
    if (TurnBudget::dueOnUiThread()) co_await TurnBudget::yieldOnce();
  } else {
    Result result = co_await running;
    if (TurnBudget::dueOnUiThread()) co_await TurnBudget::yieldOnce();
    co_return result;
  }
}

}  // namespace detail

// Runs a job in a worker of the app's pool, below the UI thread's priority
// (platform/worker_threads.h).
// GCC 12 destroys a capturing lambda written inside a co_await expression
// twice (its captures are freed under the job's feet): name the job first,
// `auto job = [...] {...}; auto work = runInBackground(std::move(job));`.
template <typename Job>
auto runInBackground(Job job) -> QCoro::Task<std::invoke_result_t<Job>> {
  // Not a coroutine itself: the job is wrapped before any frame copies it.
  auto lowered = [job = std::move(job)]() mutable {
    lowerWorkerThreadPriority();
    const ThreadCryptoRelease release;
    return job();
  };
  return detail::awaitPoolJob<std::invoke_result_t<Job>>(workerPool(), std::move(lowered));
}

// As runInBackground, for a job a person is waiting for: it runs at the UI
// thread's priority. Background work never goes this way.
template <typename Job>
auto runInForeground(Job job) -> QCoro::Task<std::invoke_result_t<Job>> {
  auto kept = [job = std::move(job)]() mutable {
    keepUiThreadPriority();
    const ThreadCryptoRelease release;
    return job();
  };
  return detail::awaitPoolJob<std::invoke_result_t<Job>>(foregroundPool(), std::move(kept));
}

}  // namespace lumex
