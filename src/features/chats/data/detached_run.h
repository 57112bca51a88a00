#pragma once
// Counts a detached task of the repository for as long as it lives, so tests
// and benchmarks can wait until background work is done. The counter is
// shared: a task may end after the repository.

#include <memory>
#include <utility>

namespace lumex {

struct DetachedRun {
  explicit DetachedRun(std::shared_ptr<int> counter) : runs(std::move(counter)) { ++*runs; }
  ~DetachedRun() { --*runs; }
  DetachedRun(const DetachedRun&) = delete;
  DetachedRun& operator=(const DetachedRun&) = delete;
  std::shared_ptr<int> runs;
};

}  // namespace lumex
