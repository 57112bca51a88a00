#pragma once
// An observable value: listeners are called synchronously, and only when the
// value actually changes.

#include <functional>
#include <map>
#include <utility>

namespace lumex {

template <typename T>
class ValueNotifier {
 public:
  using Listener = std::function<void(const T&)>;

  explicit ValueNotifier(T initial = T()) : _value(std::move(initial)) {}

  const T& value() const { return _value; }
  void setValue(T value) {
    if (value == _value) return;
    _value = std::move(value);
    // A listener may remove itself (or others) while being called.
    const auto listeners = _listeners;
    for (const auto& [id, listener] : listeners)
      if (_listeners.count(id)) listener(_value);
  }

  // The id removes the listener again.
  int addListener(Listener listener) {
    const int id = ++_lastId;
    _listeners.emplace(id, std::move(listener));
    return id;
  }
  void removeListener(int id) { _listeners.erase(id); }

 private:
  T _value;
  int _lastId = 0;
  std::map<int, Listener> _listeners;
};

}  // namespace lumex
