#pragma once
// The competing load a benchmark of a busy machine runs itself: one busy
// loop per core the benchmark may use (two at most: it runs pinned to two
// cores, `taskset -c 6,7`), each a child process pinned to its core at the
// usual priority, as `taskset -c 6 yes >/dev/null` would be. The loops end
// with the object, or with the benchmark (a loop dies with its parent).
//
// LUMEX_BENCH_LOAD=0 runs without them; a load started outside, whose
// process ids LUMEX_BENCH_LOAD_PIDS lists, takes their place.

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lumex::bench {

class CompetingLoad {
 public:
  CompetingLoad() {
    if (const char* load = std::getenv("LUMEX_BENCH_LOAD"); load && std::strcmp(load, "0") == 0) return;
    if (const char* outside = std::getenv("LUMEX_BENCH_LOAD_PIDS"); outside && *outside) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return;
    const pid_t parent = getpid();
    for (int cpu = 0; cpu < CPU_SETSIZE && _pids.size() < 2; ++cpu) {
      if (!CPU_ISSET(cpu, &set)) continue;
      const pid_t child = fork();
      if (child == 0) {
        // Only calls that are safe in the child of a threaded process.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
        for (;;) asm volatile("" ::: "memory");
      }
      if (child > 0) _pids.push_back(child);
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
