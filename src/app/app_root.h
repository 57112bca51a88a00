#pragma once

#include <QUrl>

class QQmlEngine;

namespace lumex {

// The QML file the host loads as the app's root window.
QUrl appRootUrl();
// The import path under which the app's QML modules live.
QString appQmlImportPath();
// What every engine that shows app screens needs: the import path and the
// avatar image provider.
void prepareAppEngine(QQmlEngine& engine);

}  // namespace lumex
