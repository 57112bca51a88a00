#include "host/host.h"

#include "app/app_root.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace lumex {

void prepareHostProcess() {
  QCoreApplication::setOrganizationName(QStringLiteral("Lumex"));
  QCoreApplication::setApplicationName(QStringLiteral("Lumex"));
  QQuickStyle::setStyle(QStringLiteral("Material"));
}

int runHost(QGuiApplication& app, const QUrl& root) {
  QQmlApplicationEngine engine;
  engine.addImportPath(appQmlImportPath());
  bool failed = false;
  QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                   [&failed](const QUrl&) { failed = true; });
  engine.load(root);
  if (failed || engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
  if (!window) return 1;
  app.setQuitOnLastWindowClosed(true);
  const int code = app.exec();
  return code == 0 ? 0 : 1;
}

}  // namespace lumex
