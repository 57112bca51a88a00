#pragma once
// The end of a set of services' detached chains, once the services are gone.
// A chain (a catch-up a realtime event started, say) may still have a job in
// a worker pool; its result comes back through the event loop, and the chain
// may take a turn or two more to end. Letting each end in the test keeps any
// from being suspended when the process ends.

#include <QThreadPool>

#include "platform/worker_threads.h"
#include "support/run_task.h"

namespace lumex::test {

// Turns the event loop until both pools stayed idle over three turns in a
// row; false when they never did within the wait's time.
inline bool detachedChainsEnded() {
  const auto poolsIdle = [] { return workerPool()->waitForDone(0) && foregroundPool()->waitForDone(0); };
  int quietTurns = 0;
  return waitUntil([&] {
    const bool idleBefore = poolsIdle();
    processEvents();
    quietTurns = idleBefore && poolsIdle() ? quietTurns + 1 : 0;
    return quietTurns >= 3;
  });
}

}  // namespace lumex::test
