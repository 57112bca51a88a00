#pragma once
// Runs a coroutine to completion on the test's event loop, with a time-out.

#include <qcoro/qcorotask.h>

#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace lumex::test {

class TaskTimedOut : public std::runtime_error {
 public:
  TaskTimedOut() : std::runtime_error("task did not finish in time") {}
};

namespace detail {

template <typename T>
struct TaskState {
  std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> value{};
  std::exception_ptr error;
  bool done = false;
  QEventLoop* loop = nullptr;
};

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<TaskState<T>> state) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
    } else {
      state->value.emplace(co_await std::move(task));
    }
  } catch (...) {
    state->error = std::current_exception();
  }
  state->done = true;
  if (state->loop) state->loop->quit();
}

}  // namespace detail

// Spins the event loop until `task` finishes; rethrows its exception; throws
// TaskTimedOut when it has not finished within `timeout` (the task keeps
// running detached and never touches freed state).
template <typename T>
T runTask(QCoro::Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  auto state = std::make_shared<detail::TaskState<T>>();
  auto driver = detail::drive<T>(std::move(task), state);
  if (!state->done) {
    QEventLoop loop;
    state->loop = &loop;
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    state->loop = nullptr;
  }
  if (!state->done) throw TaskTimedOut();
  if (state->error) std::rethrow_exception(state->error);
  if constexpr (!std::is_void_v<T>) return std::move(*state->value);
}

// Spins the event loop until `condition` holds or the time-out passes.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Lets queued events run once.
void processEvents();

}  // namespace lumex::test
