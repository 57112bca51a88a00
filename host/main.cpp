#include <QGuiApplication>
#include <cstdio>
#include <exception>

#include "app/app_root.h"
#include "host/host.h"
#include "platform/app_directories.h"
#include "platform/log.h"

int main(int argc, char* argv[]) {
  lumex::prepareHostProcess();
  QGuiApplication app(argc, argv);
  // Beside stderr, the log goes to a rotating file in the user's state
  // folder, where a person who reports a fault can find it.
  lumex::installAppLog(lumex::appLogFolder());
  QString dataFolder;
  try {
    const lumex::AppDirectories directories = lumex::AppDirectories::standard();
    directories.ensureExist();
    dataFolder = directories.support;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Lumex: %s\n", error.what());
    return 1;
  }
  return lumex::runHostOnce(app, lumex::appRootUrl(), dataFolder);
}
