#pragma once

#include <QUrl>

class QQmlApplicationEngine;
class QQmlEngine;

namespace lumex {

struct ScreenContext;

// The QML file the host loads as the app's root window.
QUrl appRootUrl();
// The import path under which the app's QML modules live.
QString appQmlImportPath();
// What every engine that shows app screens needs: the import path, the
// image providers and `screens`, the services its screens reach (not owned;
// it must outlive the engine). The process-wide theme and open chat follow
// that context's account from then on.
void prepareAppEngine(QQmlEngine& engine, ScreenContext& screens);
// Deletes the engine's windows, then waits (a few seconds at most) until the
// image loads they started are let go, so that deleting the engine next
// leaves nothing behind.
void closeAppEngine(QQmlApplicationEngine& engine);

}  // namespace lumex
