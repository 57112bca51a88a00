// GoogleTest entry with a Qt application object, so tests run on a real
// event loop.
#include <gtest/gtest.h>

#include <openssl/crypto.h>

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
  // OpenSSL's exit handler frees its global state but now and then loses the
  // per-thread random generators of the thread pool's workers, which
  // LeakSanitizer then reports; without the handler all of it stays reachable.
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  TestApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
