#pragma once
// Waits that end when their owner goes. An object that awaits network
// answers or timers keeps one; `cancelAll` (also run by the destructor)
// resumes every wait still open with `cancelled`, so no suspended coroutine
// outlives the object that started it. A resumed waiter must check the
// guard (or its owner's own lifetime token) before touching its owner.

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/completion.h"

namespace lumex {

class Clock;

enum class WaitEnd { finished, timedOut, cancelled };

class CancellableWaits {
 public:
  using Wake = std::shared_ptr<Completion<WaitEnd>>;

  CancellableWaits();
  ~CancellableWaits();
  CancellableWaits(const CancellableWaits&) = delete;
  CancellableWaits& operator=(const CancellableWaits&) = delete;

  // Tells whether the waits were cancelled; still readable once the owner
  // is gone.
  class Guard {
   public:
    bool cancelled() const;

   private:
    friend class CancellableWaits;
    struct State;
    explicit Guard(std::shared_ptr<const State> state) : _state(std::move(state)) {}
    std::shared_ptr<const State> _state;
  };

  // A new open wait; after cancelAll it is born cancelled.
  Wake start();
  // Ends every open wait with `cancelled`; later waits are born cancelled.
  void cancelAll();
  bool cancelled() const;
  Guard guard() const { return Guard(_state); }

  // True once `delay` passed; false when cancelled first. The frame holds
  // no reference to this object, so the sleep may outlive it.
  QCoro::Task<bool> sleep(Clock& clock, std::chrono::milliseconds delay);

 private:
  std::shared_ptr<Guard::State> _state;
};

}  // namespace lumex
