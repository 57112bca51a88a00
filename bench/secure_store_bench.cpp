// The Linux secure store: saving one session-sized entry (2 KB, the size of a
// pairwise session state) while 10, 1 000 or 10 000 other entries are stored,
// and reading it back. A save is one SQLite transaction in WAL mode; its cost
// must not grow with the number of stored entries (goal: at most 0.2 ms at
// every size; counter save_ms). On a loaded machine the wall clock also counts
// time the scheduler gave to other processes, so save_cpu_ms adds the
// thread's own CPU time per save: what our code costs. BM_BareSqliteRow is
// the floor measured in the same run: one transaction replacing one row of
// the same size in a table of the same shape, with bare statements; the
// ratio of a save to it is printed at the end.

#include <benchmark/benchmark.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "platform/linux_secure_storage.h"
#include "raw_floor.h"

namespace {

using namespace lumex;

constexpr int kValueSize = 2000;

struct Fixture {
  QTemporaryDir dir;
  std::unique_ptr<LinuxSecureStorage> storage;
};

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Mean wall and CPU milliseconds per iteration as counters `<name>_ms` and
// `<name>_cpu_ms`.
class PerCall {
 public:
  explicit PerCall(benchmark::State& state, const char* name) : _state(state), _name(name) {
    _wall.start();
    _cpu = threadCpuMs();
  }
  ~PerCall() {
    const double wallMs = static_cast<double>(_wall.nsecsElapsed()) / 1e6;
    _state.counters[_name + "_ms"] = benchmark::Counter(wallMs, benchmark::Counter::kAvgIterations);
    _state.counters[_name + "_cpu_ms"] =
        benchmark::Counter(threadCpuMs() - _cpu, benchmark::Counter::kAvgIterations);
  }

 private:
  benchmark::State& _state;
  std::string _name;
  QElapsedTimer _wall;
  double _cpu = 0;
};

QString sessionValue(int round) { return QString(kValueSize, QLatin1Char('a' + round % 26)); }

// The stores, one per size. Emptied before the application object goes:
// a store's database connections must close while Qt SQL still runs.
std::map<int, std::unique_ptr<Fixture>>& fixtures() {
  static std::map<int, std::unique_ptr<Fixture>> built;
  return built;
}

// One store per size, filled once with session-sized entries.
Fixture& fixture(int others) {
  auto& slot = fixtures()[others];
  if (!slot) {
    slot = std::make_unique<Fixture>();
    slot->storage = LinuxSecureStorage::openWithKeyFile(slot->dir.path() + QStringLiteral("/support"));
    for (int i = 0; i < others; ++i)
      slot->storage->write(QStringLiteral("e2ee_session_u1_peer%1_device%1").arg(i), sessionValue(i));
  }
  return *slot;
}

void BM_SessionSave(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  const QString key = QStringLiteral("e2ee_session_u1_active-peer_active-device");
  const QString values[2] = {sessionValue(1), sessionValue(2)};
  int round = 0;
  PerCall perCall(state, "save");
  for (auto _ : state) f.storage->write(key, values[++round % 2]);
}
BENCHMARK(BM_SessionSave)->Arg(10)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_SessionLoad(benchmark::State& state) {
  Fixture& f = fixture(static_cast<int>(state.range(0)));
  const QString key = QStringLiteral("e2ee_session_u1_peer7_device7");
  PerCall perCall(state, "load");
  for (auto _ : state) benchmark::DoNotOptimize(f.storage->read(key));
}
BENCHMARK(BM_SessionLoad)->Arg(10)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The floor: a bare transaction replacing one row of a session save's size
// (the value sealed: 2 000 characters and the cipher's 28 bytes).
void BM_BareSqliteRow(benchmark::State& state) {
  bench::BareSqliteTable table;
  PerCall perCall(state, "save");
  for (auto _ : state) table.transaction(1, kValueSize + 28);
}
BENCHMARK(BM_BareSqliteRow)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps the per-call CPU figures for the ratios printed after the run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const auto found = run.counters.find("save_cpu_ms");
      if (run.run_type == Run::RT_Iteration && found != run.counters.end())
        _saveCpuMs[run.benchmark_name()] = found->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void printRatios() const {
    const auto floor = _saveCpuMs.find("BM_BareSqliteRow/real_time");
    if (floor == _saveCpuMs.end() || floor->second <= 0) return;
    std::printf("\nsave vs a bare SQLite row (CPU per call; floor %.4f ms)\n", floor->second);
    for (const auto& [name, ms] : _saveCpuMs) {
      if (name.rfind("BM_SessionSave", 0) == 0)
        std::printf("  %-36s %.4f ms = %.2fx the floor\n", name.c_str(), ms, ms / floor->second);
    }
  }

 private:
  std::map<std::string, double> _saveCpuMs;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.printRatios();
  fixtures().clear();
  benchmark::Shutdown();
  return 0;
}
