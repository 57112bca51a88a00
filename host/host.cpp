#include "host/host.h"

#include <QDebug>
#include <QGuiApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QTranslator>
#include <chrono>
#include <exception>

#include "app/app_log.h"
#include "app/app_registry.h"
#include "app/app_root.h"
#include "app/app_services.h"
#include "app/scene_graph_backend.h"
#include "features/calls/data/desktop_call_media.h"
#include "platform/app_directories.h"
#include "platform/log.h"
#include "platform/quit_on_signals.h"
#include "platform/single_instance.h"
#include "platform/thread_slices.h"
#include "ui/kit/toolkit_fixes.h"

namespace lumex {

namespace {

constexpr std::chrono::milliseconds callMediaWarmUpDelay{2000};

}  // namespace

QString hostVersion() { return QStringLiteral("0.3.7+48"); }

QIcon appWindowIcon() {
  // The installed icon of the desktop's theme; before installation, the
  // same PNGs compiled in.
  QIcon builtIn;
  for (const int side : appIconSizes())
    builtIn.addFile(QStringLiteral(":/icons/hicolor/%1x%1/apps/lumex.png").arg(side), QSize(side, side));
  return QIcon::fromTheme(QStringLiteral("lumex"), builtIn);
}

QList<int> appIconSizes() { return {16, 24, 32, 48, 64, 128, 256}; }

void prepareHostProcess() {
  // The UI thread takes its core back quickly when it wakes.
  requestShortSlices();
  QCoreApplication::setOrganizationName(QStringLiteral("Lumex"));
  QCoreApplication::setApplicationName(QStringLiteral("Lumex"));
  QCoreApplication::setApplicationVersion(hostVersion());
  QQuickStyle::setStyle(QStringLiteral("Material"));
  // The app is Russian only, whatever the desktop's locale.
  QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
}

int runHost(QGuiApplication& app, const QUrl& root, ScreenContext& screens, SingleInstance* instance,
            std::function<void()> afterFirstFrame) {
  // The toolkit's own texts (dialog buttons, context menus) in Russian.
  auto* translator = new QTranslator(&app);
  if (translator->load(QLocale(QLocale::Russian), QStringLiteral("qt"), QStringLiteral("_"),
                       QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    app.installTranslator(translator);
  // What that catalogue lacks (the file dialogs' labels); asked first.
  installToolkitTexts(app);
  app.setWindowIcon(appWindowIcon());
  // Before the first window: every window draws with the chosen backend.
  chooseSceneGraphBackend();
  QQmlApplicationEngine engine;
  prepareAppEngine(engine, screens);
  bool failed = false;
  QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                   [&failed](const QUrl&) { failed = true; });
  engine.load(root);
  if (failed || engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
  if (!window) return 1;
  if (afterFirstFrame) {
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(window, &QQuickWindow::frameSwapped, &app, [connection, afterFirstFrame]() {
          QObject::disconnect(*connection);
          afterFirstFrame();
        });
  }
  if (instance) {
    QObject::connect(instance, &SingleInstance::activationRequested, window, [window]() {
      qInfo("another copy was started: showing this window");
      if (window->windowState() & Qt::WindowMinimized) window->showNormal();
      window->show();
      window->raise();
      window->requestActivate();
    });
    instance->listen();
  }
  app.setQuitOnLastWindowClosed(true);
  // Asked to end from outside, the run ends as if the window closed.
  const QuitOnSignals quitOnSignals;
  const int code = app.exec();
  closeAppEngine(engine);
  return code == 0 ? 0 : 1;
}

int runHostOnce(QGuiApplication& app, const QUrl& root, const QString& dataFolder) {
  SingleInstance instance(dataFolder);
  try {
    if (!instance.acquire()) {
      qInfo("Lumex уже запущен: показано окно открытой копии.");
      return 0;
    }
  } catch (const std::exception& error) {
    qCritical("Lumex: %s", error.what());
    return 1;
  }
  std::unique_ptr<AppRegistry> registry;
  try {
    registry = AppRegistry::openForProcess(AppDirectories::standard());
  } catch (const std::exception& error) {
    qCritical("Lumex: %s", error.what());
    return 1;
  }
  registry->install();
  AppServices& services = registry->services();
  return runHost(app, root, registry->screens(), &instance, [&app, &services]() {
    // Failures of the push set-up never stop the app; they are logged.
    fireAndForget(lumexAppLog(), "set up push", services.initializePush());
    // The call media's warm-up takes a core for several hundred
    // milliseconds; on a first start the chat rows are still on their way
    // after the window's first frame, so it waits a little longer.
    QTimer::singleShot(callMediaWarmUpDelay, &app, [] { prepareCallMedia(); });
  });
}

}  // namespace lumex
