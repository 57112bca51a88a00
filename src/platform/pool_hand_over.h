#pragma once
// A pool job that hands its result to the coroutine waiting on the UI thread
// by one event posted once the worker holds nothing.
//
// Why not a QFuture: the worker reports a QFuture's result and its end
// while it holds the future's lock, and the report posts to the waiting
// thread, waking it, inside that lock. The woken UI thread takes the core
// from the worker at once (it has the shorter slice, and a background
// worker the lower priority), reads the future and waits for the lock the
// worker still holds. On a busy machine a lowered worker then waits 20-30 ms
// for a core, and the UI thread with it. Here the worker stores the outcome
// where only the waiting coroutine reads it, lets go of the job's data, and
// only then posts; Qt's own post lets go of its lock before it wakes the
// thread.

#include <QThreadPool>
#include <coroutine>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace lumex::detail {

// The UI thread's receiver of finished pool jobs, made there on first use;
// null on any other thread (which awaits a QFuture instead).
class PoolJobReceiver;
PoolJobReceiver* poolJobReceiverHere();

// Posts the resume of `waiter` to the receiver's thread. The caller holds
// no lock and touches nothing of the waiter's after this call.
void postPoolJobResume(PoolJobReceiver* receiver, std::coroutine_handle<> waiter);

template <typename Result>
struct PoolJobOutcome {
  // Left empty for a job without a result.
  std::optional<std::conditional_t<std::is_void_v<Result>, std::monostate, Result>> value;
  std::exception_ptr error;
};

template <typename Result, typename Job>
class PoolJobRunnable final : public QRunnable {
 public:
  PoolJobRunnable(Job job, PoolJobOutcome<Result>* outcome, PoolJobReceiver* receiver,
                  std::coroutine_handle<> waiter)
      : _job(std::move(job)), _outcome(outcome), _receiver(receiver), _waiter(waiter) {}

  void run() override {
    try {
      if constexpr (std::is_void_v<Result>) {
        (*_job)();
      } else {
        _outcome->value.emplace((*_job)());
      }
    } catch (...) {
      _outcome->error = std::current_exception();
    }
    // The job's own data goes before the hand-over: after it the waiting
    // coroutine may end, and the outcome with it.
    _job.reset();
    postPoolJobResume(_receiver, _waiter);
  }

 private:
  std::optional<Job> _job;
  PoolJobOutcome<Result>* _outcome;
  PoolJobReceiver* _receiver;
  std::coroutine_handle<> _waiter;
};

// Awaited by name (`PoolJob<...> job(...); co_await job;`): the job starts
// when the coroutine suspends, and the coroutine resumes from the
// receiver's event, never inside the worker. A suspended coroutine's frame
// outlives the job, so the outcome can live in it.
template <typename Result, typename Job>
class PoolJob {
 public:
  PoolJob(QThreadPool* pool, PoolJobReceiver* receiver, Job job)
      : _pool(pool), _receiver(receiver), _job(std::move(job)) {}
  PoolJob(const PoolJob&) = delete;
  PoolJob& operator=(const PoolJob&) = delete;

  auto operator co_await() & noexcept {
    struct Awaiter {
      PoolJob& job;
      bool await_ready() const noexcept { return false; }
      void await_suspend(std::coroutine_handle<> waiter) { job._start(waiter); }
      Result await_resume() { return job._take(); }
    };
    return Awaiter{*this};
  }

 private:
  void _start(std::coroutine_handle<> waiter) {
    _pool->start(new PoolJobRunnable<Result, Job>(std::move(*_job), &_outcome, _receiver, waiter));
    _job.reset();
  }

  Result _take() {
    if (_outcome.error) std::rethrow_exception(_outcome.error);
    if constexpr (!std::is_void_v<Result>) return std::move(*_outcome.value);
  }

  QThreadPool* _pool;
  PoolJobReceiver* _receiver;
  std::optional<Job> _job;
  PoolJobOutcome<Result> _outcome;
};

}  // namespace lumex::detail
