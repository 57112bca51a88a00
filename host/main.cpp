#include <QGuiApplication>
#include <cstdio>
#include <exception>

#include "app/app_root.h"
#include "host/host.h"
#include "platform/app_directories.h"

int main(int argc, char* argv[]) {
  lumex::prepareHostProcess();
  QGuiApplication app(argc, argv);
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
