#include "app/app_root.h"

namespace lumex {

QUrl appRootUrl() { return QUrl(QStringLiteral("qrc:/qt/qml/Lumex/App/qml/Main.qml")); }

QString appQmlImportPath() { return QStringLiteral("qrc:/qt/qml"); }

}  // namespace lumex
