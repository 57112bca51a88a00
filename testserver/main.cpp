// lumex-testserver: the loopback API server, for running the app against a
// local server. Keeps its state in --data DIR (in memory without it), prints
// every sign-in code it issues, and logs one line per request on stderr.

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <cstdio>

#include "testserver/test_server.h"

#ifdef Q_OS_UNIX
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace {

// A signal handler gets no context argument, so both pipe ends live in a global: [0] is watched by
// the event loop, [1] is written by the handler. They are -1 until quitOnTerminationSignals fills
// them, and it does so before it installs the handlers, so the handler does not meet a -1.
int quitPipe[2] = {-1, -1};

void onQuitSignal(int) {
  // The value carries no meaning; the byte's arrival is what wakes the loop.
  const char byte = 1;
  // Only async-signal-safe work here: the event loop reads the byte.
  [[maybe_unused]] const ssize_t written = ::write(quitPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so the in-memory server's scratch
// folder is removed like at a normal exit instead of staying in the temp
// folder.
void quitOnTerminationSignals(QCoreApplication& app) {
  // Without a pipe no handler is installed, so both signals keep their default effect and end the
  // process at once.
  if (::pipe(quitPipe) != 0) return;
  // The pipe and the notifier exist before the handlers do. A signal that comes before app.exec()
  // leaves its byte waiting in the pipe, and the notifier fires once the loop runs.
  auto* notifier = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, &app);
  QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] { app.quit(); });
  struct sigaction action {};
  action.sa_handler = onQuitSignal;
  sigemptyset(&action.sa_mask);
  // System calls that support it are resumed after the handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace
#endif

// Option values are checked before the server is created. A refused value returns 2, a server that
// does not start returns 1, and otherwise the event loop's result is the exit status.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("lumex-testserver"));
#ifdef Q_OS_UNIX
  quitOnTerminationSignals(app);
#endif
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Loopback API server for Lumex"));
  parser.addHelpOption();
  QCommandLineOption portOption(QStringList{QStringLiteral("p"), QStringLiteral("port")},
                                QStringLiteral("Port on 127.0.0.1 (0 picks a free one)."),
                                QStringLiteral("port"), QStringLiteral("8765"));
  QCommandLineOption dataOption(
      QStringLiteral("data"), QStringLiteral("Folder that keeps accounts, chats and files across restarts."),
      QStringLiteral("dir"));
  QCommandLineOption controlOption(QStringLiteral("control"),
                                   QStringLiteral("Open the /__test/ control surface (tests only)."));
  QCommandLineOption ringOption(
      QStringLiteral("ring-timeout"),
      QStringLiteral("Seconds an unanswered call rings before it ends (default 45)."),
      QStringLiteral("seconds"), QStringLiteral("45"));
  QCommandLineOption iceOption(
      QStringLiteral("ice-server"),
      QStringLiteral(
          "An ICE server the app is given for calls: URL or URL,username,credential (repeatable)."),
      QStringLiteral("url"));
  parser.addOption(portOption);
  parser.addOption(ringOption);
  parser.addOption(iceOption);
  parser.addOption(dataOption);
  parser.addOption(controlOption);
  // process() ends the program itself for --help and for options it does not know, so the code
  // below deals only with values.
  parser.process(app);
  bool ok = false;
  // toUInt fails on an empty value, on letters and on a negative number. The upper bound protects
  // the cast to quint16 below: 65536 would wrap to 0, which asks for a free port.
  const uint port = parser.value(portOption).toUInt(&ok);
  if (!ok || port > 65535) {
    std::fprintf(stderr, "lumex-testserver: bad port \"%s\"\n", qPrintable(parser.value(portOption)));
    return 2;
  }

  const int ringTimeout = parser.value(ringOption).toInt(&ok);
  if (!ok || ringTimeout < 1 || ringTimeout > 3600) {
    std::fprintf(stderr, "lumex-testserver: bad ring timeout \"%s\" (1..3600 seconds)\n",
                 qPrintable(parser.value(ringOption)));
    return 2;
  }
  const QStringList iceServers = parser.values(iceOption);
  for (const QString& entry : iceServers) {
    const QString url = entry.section(QLatin1Char(','), 0, 0).trimmed();
    static const QStringList schemes{QStringLiteral("stun:"), QStringLiteral("stuns:"),
                                     QStringLiteral("turn:"), QStringLiteral("turns:")};
    const bool known = std::any_of(schemes.begin(), schemes.end(), [&](const QString& scheme) {
      // The scheme alone is not enough: "stun:" is refused, "stun:host" passes.
      return url.startsWith(scheme) && url.size() > scheme.size();
    });
    // Exactly one comma means a username without a credential, so "turn:host,bob" is refused while
    // "turn:host" and "turn:host,bob,pw" pass.
    if (!known || entry.count(QLatin1Char(',')) == 1) {
      std::fprintf(stderr,
                   "lumex-testserver: bad ICE server \"%s\" (stun:, stuns:, turn: or turns: URL, "
                   "optionally followed by ,username,credential)\n",
                   qPrintable(entry));
      return 2;
    }
  }

  lumex::testserver::TestServerOptions options;
  options.ringTimeoutSec = ringTimeout;
  options.iceServers = iceServers;
  options.enableControl = parser.isSet(controlOption);
  if (parser.isSet(dataOption)) options.dataDir = QDir(parser.value(dataOption)).absolutePath();
  options.onCodeIssued = [](const QString& phone, const QString& code) {
    std::printf("sign-in code for %s: %s\n", qPrintable(phone), qPrintable(code));
    // Output to a pipe or file is block-buffered, so without the flush a script waiting for the
    // code would not see it yet.
    std::fflush(stdout);
  };
  options.onRequestLogged = [](const QString& line) { std::fprintf(stderr, "%s\n", qPrintable(line)); };
  const QString dataDir = options.dataDir;
  lumex::testserver::TestServer server(options);
  if (!server.start(static_cast<quint16>(port))) {
    std::fprintf(stderr, "lumex-testserver: %s\n", qPrintable(server.errorText()));
    return 1;
  }
  std::printf("lumex-testserver listening on %s\n", qPrintable(server.baseUrl().toString()));
  std::printf("data: %s\n", dataDir.isEmpty() ? "in memory (lost on exit)" : qPrintable(dataDir));
  std::fflush(stdout);
  return app.exec();
}
