// lumex-testserver --port N: the loopback API server for trying the app by
// hand. Prints every sign-in code it issues.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>

#include "testserver/test_server.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("lumex-testserver"));
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Loopback API server for Lumex"));
  parser.addHelpOption();
  QCommandLineOption portOption(QStringList{QStringLiteral("p"), QStringLiteral("port")},
                                QStringLiteral("Port on 127.0.0.1 (0 picks a free one)."),
                                QStringLiteral("port"), QStringLiteral("8765"));
  parser.addOption(portOption);
  parser.process(app);
  bool ok = false;
  const uint port = parser.value(portOption).toUInt(&ok);
  if (!ok || port > 65535) {
    std::fprintf(stderr, "lumex-testserver: bad port \"%s\"\n", qPrintable(parser.value(portOption)));
    return 2;
  }

  lumex::testserver::TestServerOptions options;
  options.enableControl = true;
  options.onCodeIssued = [](const QString& phone, const QString& code) {
    std::printf("sign-in code for %s: %s\n", qPrintable(phone), qPrintable(code));
    std::fflush(stdout);
  };
  lumex::testserver::TestServer server(options);
  if (!server.start(static_cast<quint16>(port))) {
    std::fprintf(stderr, "lumex-testserver: cannot listen on 127.0.0.1:%u\n", port);
    return 1;
  }
  std::printf("lumex-testserver listening on %s\n", qPrintable(server.baseUrl().toString()));
  std::fflush(stdout);
  return app.exec();
}
