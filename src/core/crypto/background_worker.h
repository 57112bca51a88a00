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
#include "platform/turn_budget.h"
#include "platform/worker_threads.h"

namespace lumex {

namespace detail {

template <typename Result>
auto awaitPoolJob(QFuture<Result> future) -> QCoro::Task<Result> {
  try {
    // On the UI thread, while walks slice themselves, a job's result waits
    // for the next turn of the loop when this one's budget is spent: the
    // jobs of a long run of work end in bunches, and their continuations
    // taken in one turn would hold the thread for all of them.
    if constexpr (std::is_void_v<Result>) {
      co_await future;
      if (TurnBudget::dueOnUiThread()) co_await TurnBudget::yieldOnce();
    } else {
      Result result = co_await future;
      if (TurnBudget::dueOnUiThread()) co_await TurnBudget::yieldOnce();
      co_return result;
    }
  } catch (const QUnhandledException& wrapped) {
    // The pool wraps what the job threw; callers catch the job's own errors.
    if (wrapped.exception()) std::rethrow_exception(wrapped.exception());
    throw;
  }
}

}  // namespace detail

// Starts a job in a worker of the app's pool, below the UI thread's
// priority (platform/worker_threads.h).
template <typename Job>
auto startInWorker(Job job) {
  auto lowered = [job = std::move(job)]() mutable {
    lowerWorkerThreadPriority();
    return job();
  };
  return QtConcurrent::run(workerPool(), std::move(lowered));
}

// Starts a job a person is waiting for (a search) in a worker that keeps
// the UI thread's priority (platform/worker_threads.h).
template <typename Job>
auto startInForegroundWorker(Job job) {
  auto kept = [job = std::move(job)]() mutable {
    keepUiThreadPriority();
    return job();
  };
  return QtConcurrent::run(foregroundPool(), std::move(kept));
}

// GCC 12 destroys a capturing lambda written inside a co_await expression
// twice (its captures are freed under the job's feet): name the job first,
// `auto job = [...] {...}; auto work = runInBackground(std::move(job));`.
template <typename Job>
auto runInBackground(Job job) -> QCoro::Task<std::invoke_result_t<Job>> {
  // Not a coroutine itself: the job is wrapped before any frame copies it.
  auto releasing = [job = std::move(job)]() mutable {
    const ThreadCryptoRelease release;
    return job();
  };
  return detail::awaitPoolJob(startInWorker(std::move(releasing)));
}

// As runInBackground, for a job a person is waiting for: it runs at the UI
// thread's priority. Background work never goes this way.
template <typename Job>
auto runInForeground(Job job) -> QCoro::Task<std::invoke_result_t<Job>> {
  auto releasing = [job = std::move(job)]() mutable {
    const ThreadCryptoRelease release;
    return job();
  };
  return detail::awaitPoolJob(startInForegroundWorker(std::move(releasing)));
}

}  // namespace lumex
