#pragma once

#include <QUrl>

namespace lumex {

// The QML file the host loads as the app's root window.
QUrl appRootUrl();
// The import path under which the app's QML modules live.
QString appQmlImportPath();

}  // namespace lumex
