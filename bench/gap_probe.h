#pragma once
// Where the UI thread's gaps go on a loaded machine (Linux).
//
// FloorThread is a bare thread in the same process, scheduled like the
// thread that starts it (nice value, policy, time slice), that ticks a 1 ms
// sleep with no work at all: over the same interval as the UI thread's timer
// it shows what the machine alone does to such a thread.
//
// UiGapProbe is ticked by the UI thread's timer. At each tick it reads the
// scheduler's account of the UI thread (/proc/<pid>/task/<tid>/schedstat:
// time on a CPU and time runnable on a run queue); every few ticks, and at
// the end of each new longest gap, that of every thread that could have
// taken its cores and the idle and steal time of those cores (/proc/stat),
// so the longest gap splits into the UI thread's own CPU time, its wait on
// a run queue and who ran over the gap and the few ticks before it: the
// app's threads, other processes named to it (the loopback server's
// process, the competing load whose process ids LUMEX_BENCH_LOAD_PIDS
// lists, comma-separated) and the time the hypervisor says it took. The
// busy loops a benchmark runs itself (competing_load.h) are watched the same
// way.

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "competing_load.h"
#include "platform/thread_slices.h"

namespace lumex::bench {

inline int64_t monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

inline pid_t currentTid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// One thread's account: nanoseconds on a CPU, and runnable but waiting.
struct SchedTimes {
  int64_t runNs = 0;
  int64_t waitNs = 0;
};

inline SchedTimes readSchedTimes(int fd) {
  char text[128];
  const ssize_t n = pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return {};
  text[n] = 0;
  char* end = nullptr;
  SchedTimes times;
  times.runNs = std::strtoll(text, &end, 10);
  times.waitNs = std::strtoll(end, nullptr, 10);
  return times;
}

// A short text of a thread's scheduling: policy, nice value and, where it
// differs from `usualSliceNs`, its time slice.
inline std::string schedulingOf(pid_t tid, uint64_t usualSliceNs) {
  SchedAttr attr;
  if (!readSchedAttr(tid, attr)) return "gone";
  std::string text = attr.policy == SCHED_IDLE ? "idle policy, nice " : "nice ";
  text += std::to_string(attr.nice);
  if (attr.runtime != usualSliceNs) {
    text += ", slice ";
    text += std::to_string(attr.runtime / 1000);
    text += " us";
  }
  return text;
}

class FloorThread {
 public:
  FloorThread() : _source(currentTid()) {
    _gaps.reserve(4096);
    _thread = std::thread([this] { run(); });
    while (_tid.load() == 0) std::this_thread::yield();
  }
  FloorThread(const FloorThread&) = delete;
  FloorThread& operator=(const FloorThread&) = delete;
  ~FloorThread() { stop(); }

  void stop() {
    if (!_thread.joinable()) return;
    _stop = true;
    _thread.join();
  }
  pid_t tid() const { return _tid.load(); }
  // After stop(): the longest gap between two ticks since `fromNs`.
  double longestGapMs(int64_t fromNs = 0) const {
    int64_t longest = 0;
    for (const auto& [from, to] : _gaps)
      if (from >= fromNs) longest = std::max(longest, to - from);
    return longest / 1e6;
  }
  // After stop(): the longest of its gaps that overlap [fromNs, toNs].
  double longestGapOverlappingMs(int64_t fromNs, int64_t toNs) const {
    int64_t longest = 0;
    for (const auto& [from, to] : _gaps)
      if (from < toNs && to > fromNs) longest = std::max(longest, to - from);
    return longest / 1e6;
  }

 private:
  void run() {
    SchedAttr attr;
    if (readSchedAttr(_source, attr)) (void)writeOwnSchedAttr(attr);
    _tid = currentTid();
    const timespec oneMs{0, 1'000'000};
    int64_t last = monotonicNs();
    while (!_stop.load(std::memory_order_relaxed)) {
      clock_nanosleep(CLOCK_MONOTONIC, 0, &oneMs, nullptr);
      const int64_t now = monotonicNs();
      // Gaps a tick could hide are kept; a full list keeps the longest.
      if (now - last > 2'000'000) {
        if (_gaps.size() < _gaps.capacity()) {
          _gaps.emplace_back(last, now);
        } else {
          auto shortest = std::min_element(_gaps.begin(), _gaps.end(), [](const auto& a, const auto& b) {
            return a.second - a.first < b.second - b.first;
          });
          if (now - last > shortest->second - shortest->first) *shortest = {last, now};
        }
      }
      last = now;
    }
  }

  const pid_t _source;
  std::atomic<pid_t> _tid{0};
  std::atomic<bool> _stop{false};
  std::vector<std::pair<int64_t, int64_t>> _gaps;
  std::thread _thread;
};

class UiGapProbe {
 public:
  struct Share {
    std::string who;
    double ms = 0;
  };
  struct Gap {
    int64_t fromNs = 0;
    int64_t toNs = 0;
    double wallMs = 0;
    double ownCpuMs = 0;
    double runQueueMs = 0;
    double idleMs = 0;    // idle time of the cores the UI thread may use
    double stealMs = 0;   // as the hypervisor reports it to the guest
    double othersMs = 0;  // the interval idle, steal and others are read over
    std::string ui;       // the UI thread's scheduling
    std::vector<Share> others;
  };

  // Called on the UI thread. `floor` is told apart from the app's threads;
  // `otherProcesses` (such as the process holding a loopback server) are
  // watched beside this one.
  explicit UiGapProbe(const FloorThread& floor, std::vector<pid_t> otherProcesses = {})
      : _uiTid(currentTid()), _floorTid(floor.tid()) {
    _processes.push_back({getpid(), ""});
    for (pid_t pid : otherProcesses) {
      std::string label = "pid ";
      label += std::to_string(pid);
      label += ' ';
      _processes.push_back({pid, std::move(label)});
    }
    if (const char* load = std::getenv("LUMEX_BENCH_LOAD_PIDS")) {
      for (const char* at = load; *at;) {
        char* end = nullptr;
        const long pid = std::strtol(at, &end, 10);
        if (end == at) break;
        if (pid > 0) _loadPids.push_back(static_cast<pid_t>(pid));
        at = *end ? end + 1 : end;
      }
    }
    for (pid_t pid : CompetingLoad::running()) _loadPids.push_back(pid);
    _uiFd = open(("/proc/self/task/" + std::to_string(_uiTid) + "/schedstat").c_str(), O_RDONLY | O_CLOEXEC);
    _statFd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
      for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) _cpus.push_back(cpu);
    _tickUnitMs = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  UiGapProbe(const UiGapProbe&) = delete;
  UiGapProbe& operator=(const UiGapProbe&) = delete;
  ~UiGapProbe() {
    for (auto& [tid, watched] : _watched) close(watched.fd);
    if (_uiFd >= 0) close(_uiFd);
    if (_statFd >= 0) close(_statFd);
  }

  // The interval starts: a first tick that measures no gap.
  void begin() {
    _longest = {};
    _maxOwnCpuMs = 0;
    _busiest.clear();
    sampleUi();
    sampleAll();
    _probeCpuNs = 0;
  }
  // Each tick of the UI thread's timer.
  void tick() {
    const int64_t before = threadCpuNs();
    const Sample previous = _last;
    sampleUi();
    const double wallMs = (_last.atNs - previous.atNs) / 1e6;
    const double ownCpuMs = (_last.ui.runNs - previous.ui.runNs) / 1e6;
    _maxOwnCpuMs = std::max(_maxOwnCpuMs, ownCpuMs);
    keepBusiest({previous.atNs, _last.atNs, wallMs, ownCpuMs});
    if (wallMs > _longest.wallMs) {
      _longest.fromNs = previous.atNs;
      _longest.toNs = _last.atNs;
      _longest.wallMs = wallMs;
      _longest.ownCpuMs = ownCpuMs;
      _longest.runQueueMs = (_last.ui.waitNs - previous.ui.waitNs) / 1e6;
      // What the others did is read now, over the gap and the few ticks
      // since the last full reading before it.
      const Full since = _full;
      sampleAll();
      _longest.othersMs = (_full.atNs - since.atNs) / 1e6;
      _longest.idleMs = (_full.idleTicks - since.idleTicks) * _tickUnitMs;
      _longest.stealMs = (_full.stealTicks - since.stealTicks) * _tickUnitMs;
      _longest.others.clear();
      SchedAttr ui;
      const uint64_t uiSlice = readSchedAttr(_uiTid, ui) ? ui.runtime : 0;
      _longest.ui = schedulingOf(_uiTid, 0);
      std::map<std::string, double> byName;
      for (const auto& [tid, ns] : _ran) {
        const auto found = _watched.find(tid);
        if (found == _watched.end()) continue;
        std::string who = found->second.who;
        who += " (";
        who += schedulingOf(tid, uiSlice);
        who += ')';
        byName[who] += ns / 1e6;
      }
      for (const auto& [who, ms] : byName)
        if (ms >= 0.05) _longest.others.push_back({who, ms});
      std::sort(_longest.others.begin(), _longest.others.end(),
                [](const Share& a, const Share& b) { return a.ms > b.ms; });
    } else if (++_ticksSinceFull >= kTicksPerFull) {
      sampleAll();
    }
    _probeCpuNs += threadCpuNs() - before;
  }

  const Gap& longest() const { return _longest; }
  // The gaps in which the UI thread itself ran longest, most first
  // (LUMEX_BENCH_BUSIEST_GAPS=N keeps N of them; none by default): where a
  // profile of the run should look for work that holds the loop.
  struct Busy {
    int64_t fromNs = 0;
    int64_t toNs = 0;
    double wallMs = 0;
    double ownCpuMs = 0;
  };
  std::string describeBusiest() const {
    std::vector<Busy> sorted = _busiest;
    std::sort(sorted.begin(), sorted.end(),
              [](const Busy& a, const Busy& b) { return a.ownCpuMs > b.ownCpuMs; });
    std::string text;
    for (const Busy& gap : sorted) {
      char line[160];
      std::snprintf(line, sizeof line,
                    "busy UI gap: own CPU %.1f ms of %.1f ms, CLOCK_MONOTONIC %.6f-%.6f s\n", gap.ownCpuMs,
                    gap.wallMs, gap.fromNs / 1e9, gap.toNs / 1e9);
      text += line;
    }
    return text;
  }
  // The largest own CPU time of the UI thread between two ticks.
  double maxOwnCpuMs() const { return _maxOwnCpuMs; }
  // The UI thread's CPU time the probe itself took since begin().
  double probeCpuMs() const { return _probeCpuNs / 1e6; }

  // One line: the longest gap, what filled it, and the floor thread's gaps.
  std::string describe(const FloorThread& floor, int64_t startNs) const {
    const Gap& gap = _longest;
    char head[480];
    std::snprintf(head, sizeof head,
                  "longest UI gap %.1f ms at %.2f s (CLOCK_MONOTONIC %.6f s): own CPU %.1f, run queue %.1f, "
                  "neither %.1f (UI thread %s); "
                  "cores %s over %.1f ms ending with it: idle %.0f, steal %.0f (units of %.0f ms)",
                  gap.wallMs, (gap.toNs - startNs) / 1e9, gap.toNs / 1e9, gap.ownCpuMs, gap.runQueueMs,
                  gap.wallMs - gap.ownCpuMs - gap.runQueueMs, gap.ui.c_str(), cpuList().c_str(), gap.othersMs,
                  gap.idleMs, gap.stealMs, _tickUnitMs);
    std::string text = head;
    // The UI thread's own time is counted over the gap alone; the rest of
    // the interval's is among the others' (it is small: a tick's worth).
    double named = gap.ownCpuMs + gap.idleMs + gap.stealMs;
    for (const Share& share : gap.others) {
      char part[160];
      std::snprintf(part, sizeof part, ", %s %.1f", share.who.c_str(), share.ms);
      text += part;
      named += share.ms;
    }
    // What the cores did that no watched thread accounts for: the kernel's
    // threads, other processes, or a core the hypervisor did not run (its
    // time goes to whichever thread was on it).
    char unnamed[120];
    std::snprintf(unnamed, sizeof unnamed, ", unnamed about %.0f",
                  std::max(0.0, gap.othersMs * static_cast<double>(_cpus.size()) - named));
    text += unnamed;
    char tail[200];
    std::snprintf(
        tail, sizeof tail,
        "; floor thread: %.1f ms gap overlapping it, %.1f ms longest; probe %.0f ms of UI CPU, %zu threads",
        floor.longestGapOverlappingMs(gap.fromNs, gap.toNs), floor.longestGapMs(startNs), probeCpuMs(),
        _watched.size());
    return text + tail;
  }

 private:
  struct Watched {
    int fd = -1;
    std::string who;
    int64_t runNs = 0;
    bool seen = false;
  };
  struct Sample {
    int64_t atNs = 0;
    SchedTimes ui;
  };
  // The cores and the other threads, read every few ticks rather than at
  // each: reading them all took the UI thread about 50 us a tick, some 5 %
  // of its time in a catch-up, and the scheduler weighs that against it.
  struct Full {
    int64_t atNs = 0;
    int64_t idleTicks = 0;
    int64_t stealTicks = 0;
  };
  static constexpr int kTicksPerFull = 8;

  void keepBusiest(const Busy& gap) {
    static const size_t kept = [] {
      const char* count = std::getenv("LUMEX_BENCH_BUSIEST_GAPS");
      return count ? static_cast<size_t>(std::clamp(std::atoi(count), 0, 100)) : size_t{0};
    }();
    if (kept == 0) return;
    if (_busiest.size() < kept) {
      _busiest.push_back(gap);
      return;
    }
    auto least = std::min_element(_busiest.begin(), _busiest.end(),
                                  [](const Busy& a, const Busy& b) { return a.ownCpuMs < b.ownCpuMs; });
    if (gap.ownCpuMs > least->ownCpuMs) *least = gap;
  }

  static int64_t threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
  }

  std::string cpuList() const {
    std::string list;
    for (int cpu : _cpus) {
      if (!list.empty()) list += ',';
      list += std::to_string(cpu);
    }
    return list;
  }

  // Each tick: the time and the UI thread's own account.
  void sampleUi() {
    _last.atNs = monotonicNs();
    _last.ui = readSchedTimes(_uiFd);
  }

  // Every few ticks: each watched thread's time on a CPU since the last
  // full reading goes to _ran, and the cores' idle and steal to _full. The
  // threads are listed anew each time (one born in between counts from its
  // start).
  void sampleAll() {
    _ticksSinceFull = 0;
    _ran.clear();
    _full.atNs = monotonicNs();
    listThreads();
    for (auto& [tid, watched] : _watched) {
      const int64_t runNs = readSchedTimes(watched.fd).runNs;
      if (runNs > watched.runNs) _ran.emplace_back(tid, runNs - watched.runNs);
      if (runNs > 0) watched.runNs = runNs;
    }
    readCpuTimes();
  }

  void listThreads() {
    for (auto& [tid, watched] : _watched) watched.seen = false;
    for (const auto& [pid, label] : _processes) {
      const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
      DIR* dir = opendir(tasks.c_str());
      if (!dir) continue;
      while (dirent* entry = readdir(dir)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0 || tid == _uiTid) continue;
        std::string dirOfTask = tasks;
        dirOfTask += '/';
        dirOfTask += entry->d_name;
        account(tid, dirOfTask, label);
      }
      closedir(dir);
    }
    for (pid_t pid : _loadPids) account(pid, "/proc/" + std::to_string(pid), "load ");
    for (auto it = _watched.begin(); it != _watched.end();) {
      if (it->second.seen) {
        ++it;
      } else {
        close(it->second.fd);
        it = _watched.erase(it);
      }
    }
  }

  void account(pid_t tid, const std::string& dir, const std::string& label) {
    auto found = _watched.find(tid);
    if (found == _watched.end()) {
      Watched watched;
      watched.fd = open((dir + "/schedstat").c_str(), O_RDONLY | O_CLOEXEC);
      if (watched.fd < 0) return;
      char name[64] = {};
      const int comm = open((dir + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
      if (comm >= 0) {
        const ssize_t n = read(comm, name, sizeof name - 1);
        close(comm);
        if (n > 0) name[n - 1] = 0;
      }
      watched.who = tid == _floorTid ? "floor thread" : label + name;
      found = _watched.emplace(tid, std::move(watched)).first;
    }
    found->second.seen = true;
  }

  void readCpuTimes() {
    char text[16384];
    const ssize_t n = pread(_statFd, text, sizeof text - 1, 0);
    if (n <= 0) return;
    text[n] = 0;
    int64_t idle = 0;
    int64_t steal = 0;
    for (const char* line = text; line && *line;) {
      int cpu = -1;
      long long user, nice, system, idleTicks, iowait, irq, softirq, stealTicks;
      if (std::sscanf(line, "cpu%d %lld %lld %lld %lld %lld %lld %lld %lld", &cpu, &user, &nice, &system,
                      &idleTicks, &iowait, &irq, &softirq, &stealTicks) == 9 &&
          std::find(_cpus.begin(), _cpus.end(), cpu) != _cpus.end()) {
        idle += idleTicks + iowait;
        steal += stealTicks;
      }
      if (std::strncmp(line, "cpu", 3) != 0) break;
      line = std::strchr(line, '\n');
      if (line) ++line;
    }
    _full.idleTicks = idle;
    _full.stealTicks = steal;
  }

  const pid_t _uiTid;
  const pid_t _floorTid;
  std::vector<std::pair<pid_t, std::string>> _processes;
  std::vector<pid_t> _loadPids;
  std::vector<int> _cpus;
  double _tickUnitMs = 10;
  int _uiFd = -1;
  int _statFd = -1;
  std::map<pid_t, Watched> _watched;
  std::vector<std::pair<pid_t, int64_t>> _ran;
  Sample _last;
  Full _full;
  int _ticksSinceFull = 0;
  Gap _longest;
  double _maxOwnCpuMs = 0;
  std::vector<Busy> _busiest;
  int64_t _probeCpuNs = 0;
};

}  // namespace lumex::bench
