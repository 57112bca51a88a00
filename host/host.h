#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

class QGuiApplication;
class QIcon;

namespace lumex {

class SingleInstance;
struct ScreenContext;

// The program's version, as its file version information also reads it.
QString hostVersion();

// The main window's icon: the desktop theme's "lumex" (installed by
// cmake --install), else the same icon's PNG sizes compiled in.
QIcon appWindowIcon();
// The sizes of the icon's PNGs.
QList<int> appIconSizes();

// Prepares the process-wide settings that must precede the application object.
void prepareHostProcess();

// Loads `root` into a fresh engine whose screens reach `screens` and runs
// the event loop until the main window is closed. Answers 0 on a normal close and 1 when the root fails to
// load. With `instance`, a second copy's request shows and raises the window.
// `afterFirstFrame` runs once, after the window's first frame.
int runHost(QGuiApplication& app, const QUrl& root, ScreenContext& screens,
            SingleInstance* instance = nullptr, std::function<void()> afterFirstFrame = {});

// runHost as the user's one running copy, locked in `dataFolder`: when
// another copy already runs, asks it to show its window, says so and answers
// 0 without opening a window. Otherwise the app's services open over the
// user's data before the window loads.
int runHostOnce(QGuiApplication& app, const QUrl& root, const QString& dataFolder);

}  // namespace lumex
