#pragma once

#include <QUrl>

class QGuiApplication;

namespace lumex {

// Prepares the process-wide settings that must precede the application object.
void prepareHostProcess();

// Loads `root` into a fresh engine and runs the event loop until the main
// window is closed. Answers 0 on a normal close and 1 when the root fails to
// load.
int runHost(QGuiApplication& app, const QUrl& root);

}  // namespace lumex
