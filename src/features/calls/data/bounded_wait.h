#pragma once
// Waiting for a task at most a given time: the task runs on to its end on its
// own, and the waiter goes on when it finishes or the time is up, whichever
// comes first; and starting a task without waiting for it.

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <QObject>
#include <chrono>
#include <memory>
#include <optional>

namespace lumex {

class BoundedWaitSignal : public QObject {
  Q_OBJECT
 signals:
  void finished();
};

template <typename T>
struct BoundedWaitState {
  BoundedWaitSignal signal;
  bool done = false;
  std::optional<T> value;
};

namespace detail {

template <typename T>
QCoro::Task<> runBounded(std::shared_ptr<BoundedWaitState<T>> state, QCoro::Task<T> task) {
  try {
    T value = co_await std::move(task);
    state->value = std::move(value);
  } catch (...) {
    // A failure counts as no answer.
  }
  state->done = true;
  emit state->signal.finished();
}

inline QCoro::Task<> runBoundedVoid(std::shared_ptr<BoundedWaitState<bool>> state, QCoro::Task<> task) {
  try {
    co_await std::move(task);
    state->value = true;
  } catch (...) {
  }
  state->done = true;
  emit state->signal.finished();
}

}  // namespace detail

// The task's value when it succeeds within `limit`; none on time-out or failure.
template <typename T>
QCoro::Task<std::optional<T>> waitAtMost(QCoro::Task<T> task, std::chrono::milliseconds limit) {
  auto state = std::make_shared<BoundedWaitState<T>>();
  auto runner = detail::runBounded<T>(state, std::move(task));
  Q_UNUSED(runner);
  if (!state->done) co_await qCoro(&state->signal, &BoundedWaitSignal::finished, limit);
  std::optional<T> value = state->value;
  co_return value;
}

// True when the task succeeded within `limit`.
inline QCoro::Task<bool> waitAtMostVoid(QCoro::Task<> task, std::chrono::milliseconds limit) {
  auto state = std::make_shared<BoundedWaitState<bool>>();
  auto runner = detail::runBoundedVoid(state, std::move(task));
  Q_UNUSED(runner);
  if (!state->done) co_await qCoro(&state->signal, &BoundedWaitSignal::finished, limit);
  const bool done = state->value.value_or(false);
  co_return done;
}

// Runs a step to its end on its own; its failure is dropped.
inline QCoro::Task<> quietly(QCoro::Task<> step) {
  try {
    co_await std::move(step);
  } catch (...) {
  }
}

// Starts a step without waiting for it; its failure is dropped.
inline void startQuietly(QCoro::Task<> step) {
  auto running = quietly(std::move(step));
  Q_UNUSED(running);
}

}  // namespace lumex
