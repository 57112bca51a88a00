// Time from loading the desktop home shell to its first rendered frame, all
// of it UI-thread work with the software renderer (the goal: ≤ 300 ms).
// The first case runs once in a fresh process (types, fonts and compiled
// QML loaded for the first time); the second repeats with warm caches.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <ctime>

#include "app/app_root.h"
#include "bench_screens.h"
#include "quick_bench.h"

namespace {

struct FirstFrame {
  double wallMs = -1;
  // CPU time of the UI thread alone: the work the goal counts, apart from
  // waiting on a machine shared with other jobs.
  double threadCpuMs = -1;
};

FirstFrame firstFrame() {
  QElapsedTimer clock;
  clock.start();
  const double cpuStart = lumex::bench::threadCpuMs();
  QQmlApplicationEngine engine;
  lumex::prepareAppEngine(engine, lumex::bench::screens());
  engine.loadData(lumex::bench::kShellRoot, QUrl(QStringLiteral("qrc:/bench/Root.qml")));
  auto* window = engine.rootObjects().isEmpty()
                     ? nullptr
                     : qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
  if (!window) return {};
  QEventLoop loop;
  QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
  return {double(clock.nsecsElapsed()) / 1e6, lumex::bench::threadCpuMs() - cpuStart};
}

void report(benchmark::State& state) {
  double wall = 0;
  double cpu = 0;
  for (auto _ : state) {
    const FirstFrame frame = firstFrame();
    if (frame.wallMs < 0) {
      state.SkipWithError("the shell did not load");
      return;
    }
    wall += frame.wallMs;
    cpu += frame.threadCpuMs;
    state.SetIterationTime(frame.wallMs / 1000.0);
  }
  state.counters["first_frame_wall_ms"] = wall / double(state.iterations());
  state.counters["ui_thread_cpu_ms"] = cpu / double(state.iterations());
  state.counters["budget_ms"] = 300;
}

void BM_ShellFirstFrameCold(benchmark::State& state) { report(state); }
void BM_ShellFirstFrameWarm(benchmark::State& state) { report(state); }

BENCHMARK(BM_ShellFirstFrameCold)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShellFirstFrameWarm)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return lumex::bench::runQuickBenchmarks(argc, argv); }
