#pragma once
// Shared pieces of the benchmarks that load QML: the home shell's root
// and a main() that runs them offscreen with the software renderer.

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <ctime>
#include <functional>

#include "bench_support.h"

namespace lumex::bench {

// The desktop home shell in a 1280×800 window, as the app shows it.
inline const QByteArray kShellRoot = R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Shell
ApplicationWindow {
    width: 1280
    height: 800
    visible: true
    font.family: Theme.fontFamily
    DesktopShellPage { anchors.fill: parent }
}
)";

// The item named `name` in the tree under `item` (itself included).
inline QQuickItem* findNamed(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findNamed(child, name)) return found;
  return nullptr;
}

// Runs the event loop frame by frame: `atSync` looks at the state a frame is
// about to draw (as its scene is synchronised), `atSwap` runs once that frame
// is on screen and ends the wait by returning true. A frame is asked for
// every `pokeMs`, in case nothing changes any more; gives up after `limitMs`.
inline bool untilFrame(QQuickWindow* window, const std::function<void()>& atSync,
                       const std::function<bool()>& atSwap, int limitMs = 10000, int pokeMs = 50) {
  QEventLoop loop;
  bool reached = false;
  QObject::connect(window, &QQuickWindow::beforeSynchronizing, &loop, atSync, Qt::DirectConnection);
  QObject::connect(window, &QQuickWindow::frameSwapped, &loop, [&] {
    if (atSwap()) {
      reached = true;
      loop.quit();
    }
  });
  QTimer poke;
  QObject::connect(&poke, &QTimer::timeout, window, &QQuickWindow::update);
  poke.start(pokeMs);
  QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
  loop.exec();
  return reached;
}

// Until a frame on screen was drawn from a state where `shown` held.
inline bool untilDrawn(QQuickWindow* window, const std::function<bool()>& shown, int limitMs = 10000,
                       int pokeMs = 50) {
  bool synced = false;
  return untilFrame(
      window, [&] { synced = shown(); }, [&] { return synced; }, limitMs, pokeMs);
}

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
