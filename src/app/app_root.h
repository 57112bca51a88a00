#pragma once

#include <QUrl>

class QQmlApplicationEngine;
class QQmlEngine;

namespace lumex {

// The QML file the host loads as the app's root window.
QUrl appRootUrl();
// The import path under which the app's QML modules live.
QString appQmlImportPath();
// What every engine that shows app screens needs: the import path and the
// avatar image provider.
void prepareAppEngine(QQmlEngine& engine);
// Deletes the engine's windows, then waits (a few seconds at most) until the
// image loads they started are let go, so that deleting the engine next
// leaves nothing behind.
void closeAppEngine(QQmlApplicationEngine& engine);

}  // namespace lumex
