#pragma once
// Measures the benchmarks share: the calling thread's CPU time, the
// process's resident size, and the floor of the UI-stall figures.

#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <fstream>
#include <string>
#include <utility>

namespace lumex::bench {

inline double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Resident size now and its peak (since start or the last reset through
// /proc/self/clear_refs), in MB.
inline std::pair<double, double> residentMb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  double rss = 0, peak = 0;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::stod(line.substr(6)) / 1024;
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stod(line.substr(6)) / 1024;
  }
  return {rss, peak};
}

// The longest gap between ticks of a 1 ms precise timer on this thread's
// event loop over `durationMs` with nothing else to do: what the machine
// itself stretches a UI-thread gap to, the floor of the stall figures.
inline double idleTimerMaxGapMs(int durationMs) {
  double longest = 0;
  QElapsedTimer idle;
  idle.start();
  qint64 last = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = idle.nsecsElapsed();
    longest = std::max(longest, (now - last) / 1e6);
    last = now;
  });
  ticker.start();
  while (idle.elapsed() < durationMs) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return longest;
}

}  // namespace lumex::bench
