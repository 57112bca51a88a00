// GoogleTest entry with a Qt application object, so tests run on a real
// event loop.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "support/test_environment.h"

#ifdef LUMEX_TEST_GUI
#include <QGuiApplication>
#include <QString>
#include <cstdio>
using TestApplication = QGuiApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

#ifdef LUMEX_TEST_GUI
namespace {

QtMessageHandler gPreviousHandler = nullptr;

// A warning from the QML of our own modules fails the running test: a
// binding that throws or a type that does not resolve is a fault even when
// the screen still shows.
void failOnOurQmlWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QString ours = QStringLiteral("qrc:/qt/qml/Lumex/");
  // A component that cannot be made (say, a bound one made outside its
  // context) says only this, without a file.
  const bool unmade = message.startsWith(QStringLiteral("QQmlComponent: Component is not ready"));
  // Two more that name no file: a context property set where the engine
  // keeps its own (Qt 6.4's MonthGrid does it for every day), and a tab stop
  // taken from the item that has the focus (Qt keeps it, so the binding
  // no longer holds).
  const bool internalContext =
      message.startsWith(QStringLiteral("QQmlContext: Cannot set property on internal context"));
  const bool focusedTabStop = message.contains(
      QStringLiteral("Cannot set activeFocusOnTab to false once item is the active focus item"));
  // What Qt's model tester finds in one of our list models.
  const bool badModel = qstrcmp(context.category, "qt.modeltest") == 0;
  if (type != QtDebugMsg && type != QtInfoMsg &&
      (QString::fromUtf8(context.file).startsWith(ours) || message.startsWith(ours) || unmade ||
       internalContext || focusedTabStop || badModel)) {
    ADD_FAILURE() << "QML warning: " << message.toStdString();
  }
  if (gPreviousHandler) {
    gPreviousHandler(type, context, message);
  } else {
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  }
}

}  // namespace
#endif

namespace {

// Before the test program's own static initialisers, so what a program sets
// there for all its tests (a time zone, GStreamer's ranks) stands.
__attribute__((constructor(101))) void handTheMachine() { lumex::test::handTheDesktopToTests(); }

}  // namespace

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
  lumex::test::startPrivateSessionBus();
#ifdef LUMEX_TEST_GUI
  gPreviousHandler = qInstallMessageHandler(failOnOurQmlWarnings);
#endif
  return RUN_ALL_TESTS();
}
