// The Linux secure store: saving one session-sized entry (2 KB, the size of a
// pairwise session state) while 10, 1 000 or 10 000 other entries are stored,
// and reading it back. A save is one SQLite transaction in WAL mode; its cost
// must not grow with the number of stored entries (goal: at most 0.2 ms at
// every size; counter save_ms). On a loaded machine the wall clock also counts
// time the scheduler gave to other processes, so save_cpu_ms adds the
// thread's own CPU time per save: what our code costs.

#include <benchmark/benchmark.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <string>

#include "platform/linux_secure_storage.h"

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

// One store per size, filled once with session-sized entries.
Fixture& fixture(int others) {
  static std::map<int, std::unique_ptr<Fixture>> built;
  auto& slot = built[others];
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

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
