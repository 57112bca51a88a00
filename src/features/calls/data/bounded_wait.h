#pragma once
// Waits of the call service that end when the service goes: each is opened
// on the service's CancellableWaits, and the service's teardown cancels them
// all, so no step it started stays suspended after it (the timers of a wait
// that was cut short never fire into a freed frame, nor leak it at exit).
// A task waited for at most some time runs on to its end on its own.

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include "features/calls/calls_log.h"
#include "platform/cancellable_waits.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace lumex {

template <typename T>
struct BoundedWaitState {
  CancellableWaits::Wake wake;
  std::optional<T> value;
};

namespace detail {

template <typename T>
QCoro::Task<> runBounded(std::shared_ptr<BoundedWaitState<T>> state, QCoro::Task<T> task) {
  try {
    T value = co_await std::move(task);
    state->value = std::move(value);
  } catch (const std::exception&) {
    // A failure counts as no answer; the waiter says what it missed.
    logCaught(lumexCallsLog(), "bounded call step", std::current_exception());
  }
  state->wake->set(WaitEnd::finished);
}

inline QCoro::Task<bool> succeeds(QCoro::Task<> task) {
  co_await std::move(task);
  co_return true;
}

// Resumes when the wake is set: by the task, by the time limit or by the
// waits' cancellation.
inline QCoro::Task<> wakeWithin(CancellableWaits::Wake wake, std::chrono::milliseconds limit) {
  if (wake->isSet()) co_return;
  const CancellableWaits::Wake timedOut = wake;
  const std::unique_ptr<TimerHandle> timer =
      Clock::system().startTimer(limit, nullptr, [timedOut]() { timedOut->set(WaitEnd::timedOut); });
  co_await *wake;
}

}  // namespace detail

// The task's value when it succeeds within `limit`; none on time-out, on
// failure, or when `waits` are cancelled first.
template <typename T>
QCoro::Task<std::optional<T>> waitAtMost(CancellableWaits& waits, QCoro::Task<T> task,
                                         std::chrono::milliseconds limit) {
  auto state = std::make_shared<BoundedWaitState<T>>();
  state->wake = waits.start();
  if (state->wake->isSet()) co_return std::nullopt;
  fireAndForget(lumexCallsLog(), "bounded call step", detail::runBounded<T>(state, std::move(task)));
  co_await detail::wakeWithin(state->wake, limit);
  std::optional<T> value = state->value;
  co_return value;
}

// True when the task succeeded within `limit` (and `waits` were not cancelled).
inline QCoro::Task<bool> waitAtMostVoid(CancellableWaits& waits, QCoro::Task<> task,
                                        std::chrono::milliseconds limit) {
  const std::optional<bool> done = co_await waitAtMost<bool>(waits, detail::succeeds(std::move(task)), limit);
  co_return done.value_or(false);
}

// False when `waits` were cancelled before `delay` passed.
inline QCoro::Task<bool> sleepUnlessCancelled(CancellableWaits& waits, std::chrono::milliseconds delay) {
  const bool slept = co_await waits.sleep(Clock::system(), delay);
  co_return slept;
}

}  // namespace lumex
