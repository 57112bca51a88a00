#pragma once
// The competing load a benchmark of a busy machine runs itself: one busy
// loop per core the benchmark may use (two at most: it runs pinned to two
// cores, `taskset -c 6,7`), each a process of its own pinned to its core at
// the usual priority, as `taskset -c 6 yes >/dev/null` would be. The loops
// end with the object, or with the benchmark (a loop dies with its parent).
//
// A loop is the small program busy_loop, started with posix_spawn (which
// does not copy the benchmark's memory), never a fork() of the benchmark: a
// forked copy shares the benchmark's pages, so every page the benchmark
// first wrote after the fork was copied on write, a cost the app never pays
// (half of the first search's UI time at 100 000 entries).
//
// LUMEX_BENCH_LOAD=0 runs without them; a load started outside, whose
// process ids LUMEX_BENCH_LOAD_PIDS lists, takes their place.

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace lumex::bench {

class CompetingLoad {
 public:
  CompetingLoad() {
    if (const char* load = std::getenv("LUMEX_BENCH_LOAD"); load && std::strcmp(load, "0") == 0) return;
    if (const char* outside = std::getenv("LUMEX_BENCH_LOAD_PIDS"); outside && *outside) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    const std::string parent = std::to_string(getpid());
    for (int cpu = 0; cpu < CPU_SETSIZE && _pids.size() < 2; ++cpu) {
      if (!CPU_ISSET(cpu, &set)) continue;
      std::string core = std::to_string(cpu);
      char* arguments[] = {const_cast<char*>(LUMEX_BENCH_BUSY_LOOP), core.data(),
                           const_cast<char*>(parent.c_str()), nullptr};
      pid_t child = 0;
      if (posix_spawn(&child, LUMEX_BENCH_BUSY_LOOP, nullptr, nullptr, arguments, environ) == 0)
        _pids.push_back(child);
      else
        std::fprintf(stderr, "competing load: cannot start %s\n", LUMEX_BENCH_BUSY_LOOP);
    }
    running() = _pids;
  }
  CompetingLoad(const CompetingLoad&) = delete;
  CompetingLoad& operator=(const CompetingLoad&) = delete;
  ~CompetingLoad() {
    for (pid_t pid : _pids) kill(pid, SIGKILL);
    for (pid_t pid : _pids) waitpid(pid, nullptr, 0);
    running().clear();
  }

  // The busy loops this process runs now (the gap probe watches them).
  static std::vector<pid_t>& running() {
    static std::vector<pid_t> pids;
    return pids;
  }

  // A short text for the benchmark's output.
  static const char* describe() {
    if (!running().empty()) return running().size() == 2 ? "two busy loops" : "one busy loop";
    if (const char* outside = std::getenv("LUMEX_BENCH_LOAD_PIDS"); outside && *outside)
      return "load from outside";
    return "no competing load";
  }

 private:
  std::vector<pid_t> _pids;
};

// The machine's load average over the last minute.
inline double loadAverage() {
  double load = 0;
  if (FILE* file = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(file, "%lf", &load) != 1) load = 0;
    std::fclose(file);
  }
  return load;
}

}  // namespace lumex::bench
