#pragma once
// First-in-first-out async locks keyed by text: tasks under one key run one
// at a time in the order they asked; tasks under different keys run freely.
// One pairwise session, one own sender key or one received sender key is one
// key, so a send and a receive on it never interleave at their awaits.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QString>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace lumex {

class FifoLockTable {
 public:
  // Runs `task` once every task queued before it under `key` has finished.
  // The failure of an earlier task never reaches this caller; this task's own
  // result or failure comes back unchanged. The table must outlive its tasks.
  template <typename T>
  QCoro::Task<T> run(QString key, std::function<QCoro::Task<T>()> task);

  // Keys with a queued or running task (empty when idle).
  qsizetype pendingKeys() const { return _table.size(); }
  // Whether a task under `key` is queued or running: when not, a task asked
  // for now would run at once.
  bool isBusy(const QString& key) const { return _table.contains(key); }

 private:
  // Completes once; wakes its waiters on a later turn of the event loop so a
  // long queue never nests one task inside the previous one's stack.
  class Completion {
   public:
    bool isDone() const { return _done; }
    void complete();
    auto wait() {
      struct Awaiter {
        Completion* completion;
        bool await_ready() const noexcept { return completion->_done; }
        void await_suspend(std::coroutine_handle<> handle) { completion->_waiters.push_back(handle); }
        void await_resume() const noexcept {}
      };
      return Awaiter{this};
    }

   private:
    bool _done = false;
    std::vector<std::coroutine_handle<>> _waiters;
  };

  // Queues the caller: the previous task's completion (none when idle) and
  // this task's own, now the newest under the key.
  std::pair<std::shared_ptr<Completion>, std::shared_ptr<Completion>> _enqueue(const QString& key);
  void _finish(const QString& key, const std::shared_ptr<Completion>& mine);

  QHash<QString, std::shared_ptr<Completion>> _table;
};

template <typename T>
QCoro::Task<T> FifoLockTable::run(QString key, std::function<QCoro::Task<T>()> task) {
  auto [previous, mine] = _enqueue(key);
  if (previous) co_await previous->wait();
  std::exception_ptr failure;
  if constexpr (std::is_void_v<T>) {
    try {
      co_await task();
    } catch (...) {
      failure = std::current_exception();
    }
    _finish(key, mine);
    if (failure) std::rethrow_exception(failure);
  } else {
    std::optional<T> result;
    try {
      result.emplace(co_await task());
    } catch (...) {
      failure = std::current_exception();
    }
    _finish(key, mine);
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
  }
}

}  // namespace lumex
