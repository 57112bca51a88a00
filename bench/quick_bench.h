#pragma once
// Shared pieces of the benchmarks that load QML: the UI thread's own CPU
// clock, the home shell's root, and a main() that runs them offscreen with
// the software renderer.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQuickStyle>
#include <ctime>

namespace lumex::bench {

// CPU time of the calling thread: the work a UI-thread goal counts, apart
// from waiting on a machine shared with other jobs.
inline double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The desktop home shell in a 1280×800 window, as the app shows it.
inline const QByteArray kShellRoot = R"(
import QtQuick
import QtQuick.Controls
import Lumex.App
ApplicationWindow {
    width: 1280
    height: 800
    visible: true
    font.family: Theme.fontFamily
    DesktopHomeShell { anchors.fill: parent }
}
)";

inline int runQuickBenchmarks(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace lumex::bench
