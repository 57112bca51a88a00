#include "app/app_root.h"
#include "host/host.h"

#include <QGuiApplication>

int main(int argc, char* argv[]) {
  lumex::prepareHostProcess();
  QGuiApplication app(argc, argv);
  return lumex::runHost(app, lumex::appRootUrl());
}
