#pragma once
// Shared pieces of the benchmarks that load QML: the home shell's root
// and a main() that runs them offscreen with the software renderer.

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickStyle>
#include <ctime>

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
