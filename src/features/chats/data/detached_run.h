#pragma once
// Counts a detached task of the repository while it runs, so callers can
// wait until background work is done; forgets the count once the
// repository is gone.

#include <memory>
#include <utility>

namespace lumex {

struct DetachedRun {
  DetachedRun(std::weak_ptr<char> alive, int& counter) : alive(std::move(alive)), counter(&counter) {
    ++counter;
  }
  ~DetachedRun() {
    if (!alive.expired()) --*counter;
  }
  DetachedRun(const DetachedRun&) = delete;
  DetachedRun& operator=(const DetachedRun&) = delete;
  std::weak_ptr<char> alive;
  int* counter;
};

}  // namespace lumex
