#pragma once
// A one-shot result that any number of coroutines can await. The first `set`
// wins; later ones are ignored. Waiters resume inside `set`, so whoever calls
// it must not touch state that a resumed waiter may free (hold the completion
// through a shared_ptr).

#include <coroutine>
#include <optional>
#include <utility>
#include <vector>

namespace lumex {

template <typename T>
class Completion {
 public:
  bool isSet() const { return _value.has_value(); }

  void set(T value) {
    if (_value) return;
    _value = std::move(value);
    auto waiters = std::move(_waiters);
    _waiters.clear();
    for (auto handle : waiters) handle.resume();
  }

  auto operator co_await() noexcept {
    struct Awaiter {
      Completion& completion;
      bool await_ready() const noexcept { return completion._value.has_value(); }
      void await_suspend(std::coroutine_handle<> handle) { completion._waiters.push_back(handle); }
      T await_resume() const { return *completion._value; }
    };
    return Awaiter{*this};
  }

 private:
  std::optional<T> _value;
  std::vector<std::coroutine_handle<>> _waiters;
};

}  // namespace lumex
