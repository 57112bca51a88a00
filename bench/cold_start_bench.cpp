// Cold start of the app to the first frame of the chat list, over a
// signed-in account whose local message file holds 1 000 chats and 100 000
// messages (goal ≤ 1 s), and the resident memory once idle (goal ≤ 150 MB).
// The parent builds the fixture and starts itself once per run as a fresh
// process, which loads the real root window exactly as the host does; the
// figure is the wall time from spawning that process to the frame after
// the chat list became the top route. The server address answers nothing,
// so no step waits on the network.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <random>

#include "app/app_registry.h"
#include "app/app_root.h"
#include "app/app_router.h"
#include "core/bootstrap/app_services.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/local_chat_file.h"
#include "features/chats/data/local_message_table.h"
#include "platform/app_directories.h"
#include "support/run_task.h"

namespace {

using namespace lumex;

constexpr int kChats = 1000;
constexpr int kMessages = 100'000;
constexpr int kRuns = 5;
const QString kUser = QStringLiteral("bench-user");
const char* const kChild = "--child";

QString fakeCopy(std::mt19937& random) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  QString body;
  const int length = 60 + static_cast<int>(random() % 200);
  for (int i = 0; i < length; ++i) body.append(QLatin1Char(alphabet[random() % 64]));
  return QStringLiteral(R"({"n":"AAECAwQFBgcICQoL","c":")") + body +
         QStringLiteral(R"(","m":"AAECAwQFBgcICQoLDA0ODw=="})");
}

void buildFixture(const QString& root) {
  const AppDirectories directories = AppDirectories::under(root);
  directories.ensureExist();
  auto registry = AppRegistry::openForProcess(directories);
  AppServices& services = registry->services();
  RemoteSessionArgs session;
  session.accessToken = QStringLiteral("bench-token");
  session.deviceId = QStringLiteral("bench-device");
  session.displayName = QStringLiteral("Бенчмарк");
  session.phone = QStringLiteral("+79990000001");
  session.refreshToken = QStringLiteral("bench-refresh");
  session.userId = kUser;
  test::runTask(services.authSessionRepository().saveRemoteSession(session));
  const QString passphrase = test::runTask(services.chatCryptoService().deriveDatabasePassphrase(kUser));

  std::mt19937 random(7);
  QList<LocalChatRecord> chats;
  for (int c = 0; c < kChats; ++c)
    chats.append({QStringLiteral("chat-%1").arg(c), QStringLiteral("Чат %1").arg(c), c % 5 == 0, false,
                  QStringLiteral("последнее"), 1'700'000'000'000 + c});
  LocalMessageTable messages;
  for (int m = 0; m < kMessages; ++m) {
    LocalMessageRecord row{QStringLiteral("msg-%1").arg(m), QStringLiteral("chat-%1").arg(int(random() % kChats)),
                           m % 3 ? QStringLiteral("peer") : QStringLiteral("me"), fakeCopy(random),
                           1'700'000'000'000 + m * 1000LL, false, false, std::nullopt};
    messages.append(row);
  }
  LocalChatFile::writeDocument(LocalChatFile::pathForUser(directories.support, kUser), chats, messages.rows(),
                               LocalChatFile::keyFromPassphrase(passphrase));
}

qint64 residentKb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// The app as the host starts it, over the fixture's folders.
int runChild(int argc, char** argv, const QString& root) {
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QGuiApplication app(argc, argv);
  auto registry = AppRegistry::openForProcess(AppDirectories::under(root));
  registry->install();
  QQmlApplicationEngine engine;
  prepareAppEngine(engine);
  engine.load(appRootUrl());
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
  if (!window) return 1;
  bool reported = false;
  QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&]() {
    if (reported || AppRouter::instance().topRoute() != QStringLiteral("/chats")) return;
    reported = true;
    std::printf("first-frame\n");
    std::fflush(stdout);
    // Idle for two seconds, then the resident size.
    QTimer::singleShot(2000, &app, [&]() {
      std::printf("rss-kb %lld\n", static_cast<long long>(residentKb()));
      std::fflush(stdout);
      app.quit();
    });
  });
  QTimer::singleShot(30000, &app, [&app]() { app.exit(2); });
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_QUICK_BACKEND", "software");
  if (argc >= 3 && qstrcmp(argv[1], kChild) == 0) return runChild(argc, argv, QString::fromLocal8Bit(argv[2]));

  QCoreApplication app(argc, argv);
  QTemporaryDir root;
  buildFixture(root.path());
  std::printf("fixture: %d chats, %d messages, signed-in account\n", kChats, kMessages);
  std::vector<double> starts;
  qint64 rss = -1;
  for (int run = 0; run < kRuns; ++run) {
    QProcess child;
    QElapsedTimer clock;
    clock.start();
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kChild), root.path()});
    double firstFrameMs = -1;
    QByteArray output;
    while (child.state() != QProcess::NotRunning || child.bytesAvailable() > 0) {
      child.waitForReadyRead(100);
      output += child.readAllStandardOutput();
      if (firstFrameMs < 0 && output.contains("first-frame")) firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
      if (child.state() == QProcess::NotRunning && child.bytesAvailable() == 0) break;
    }
    child.waitForFinished(30000);
    const int at = output.indexOf("rss-kb ");
    if (at >= 0) rss = output.mid(at + 7).split('\n').value(0).toLongLong();
    std::printf("run %d: first frame of the chat list %.0f ms, idle RSS %.1f MB\n", run + 1, firstFrameMs,
                double(rss) / 1024.0);
    starts.push_back(firstFrameMs);
  }
  std::sort(starts.begin(), starts.end());
  std::printf("cold start median %.0f ms (goal <= 1000 ms); idle RSS %.1f MB (goal <= 150 MB)\n",
              starts[starts.size() / 2], double(rss) / 1024.0);
  return 0;
}
