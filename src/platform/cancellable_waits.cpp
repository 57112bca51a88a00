/*
 * Keeps the open waits in a shared state that guards also hold, so the cancelled flag can be read
 * after the owner is gone. Cancelling is final: no call clears the flag.
 */
#include "platform/cancellable_waits.h"

#include <algorithm>

#include "platform/clock.h"

namespace lumex {

struct CancellableWaits::Guard::State {
  bool cancelled = false;
  // Weak: a wait that ended and was dropped needs no cancelling.
  std::vector<std::weak_ptr<Completion<WaitEnd>>> open;
};

bool CancellableWaits::Guard::cancelled() const { return _state->cancelled; }

CancellableWaits::CancellableWaits() : _state(std::make_shared<Guard::State>()) {}

CancellableWaits::~CancellableWaits() { cancelAll(); }

CancellableWaits::Wake CancellableWaits::start() {
  auto wake = std::make_shared<Completion<WaitEnd>>();
  if (_state->cancelled) {
    wake->set(WaitEnd::cancelled);
    return wake;
  }
  // Dropped waits are swept out on each start, so the list does not grow over a long life.
  std::erase_if(_state->open, [](const auto& weak) { return weak.expired(); });
  _state->open.push_back(wake);
  return wake;
}

// The flag is set before anyone resumes, and the loop uses just the local list, so a resumed
// waiter may even destroy this object.
void CancellableWaits::cancelAll() {
  _state->cancelled = true;
  // Resumed waiters may start (born-cancelled) waits: work on a copy.
  auto open = std::move(_state->open);
  _state->open.clear();
  for (const auto& weak : open) {
    if (Wake wake = weak.lock()) wake->set(WaitEnd::cancelled);
  }
}

bool CancellableWaits::cancelled() const { return _state->cancelled; }

QCoro::Task<bool> CancellableWaits::sleep(Clock& clock, std::chrono::milliseconds delay) {
  Wake wake = start();
  if (wake->isSet()) co_return false;
  // The handle lives in the coroutine's frame, so a cancelled sleep drops its timer on returning.
  auto timer = clock.startTimer(delay, nullptr, [wake]() { wake->set(WaitEnd::finished); });
  const WaitEnd end = co_await *wake;
  co_return end == WaitEnd::finished;
}

}  // namespace lumex
