// GoogleTest entry with a Qt application object, so tests run on a real
// event loop.
#include <gtest/gtest.h>

#ifdef LUMEX_TEST_GUI
#include <QGuiApplication>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
#ifdef LUMEX_TEST_GUI
  // Tests never need a real display; also test discovery runs without the
  // tests' environment.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
#endif
  TestApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
