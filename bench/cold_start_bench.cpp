// Cold start of the app to the first frame of the chat list, over a
// signed-in account whose local message file holds 1 000 chats and 100 000
// messages (goal ≤ 1 s), and the resident memory once idle (goal ≤ 150 MB).
// The parent builds the fixture and starts itself once per run as a fresh
// process, which loads the real root window exactly as the host does. Each
// run gives the wall time from spawning that process to the frame after the
// chat list became the top route, to the first frame that draws chat rows,
// and the resident size once it settled. The first runs start without
// the chat-list snapshot a previous start leaves in the preferences (a first
// start, or one after an update), the later ones with it (a returning
// user). The server address answers nothing, so no step waits on the
// network. LUMEX_BENCH_FIXTURE=<folder> keeps the fixture there (built when
// the folder is empty), so a profiler can run `--child <folder>` on it;
// LUMEX_BENCH_MESSAGES=<n> stores n messages instead of 100 000, and
// LUMEX_BENCH_STARTS=<n> makes n starts of each kind instead of five.
//
// Every figure is measured twice: with the scene graph the app chooses
// itself (as the host does), and with Qt Quick's OpenGL backend forced
// (QSG_RHI_BACKEND=opengl, which on a machine without a graphics device is
// Mesa's software rasteriser). Beside each, the floor measured in the same
// run: a bare Qt Quick window with one text, started the same way, to its
// first frame and its idle resident size. The platform is the one in
// QT_QPA_PLATFORM (offscreen when unset); OpenGL needs a display, e.g.
// `xvfb-run -a env QT_QPA_PLATFORM=xcb cold_start_bench`.
//
// With LUMEX_BENCH_APP=<path of the lumex program> and an X server
// (`xvfb-run -a -s "-screen 0 1280x800x24" env QT_QPA_PLATFORM=xcb
// LUMEX_BENCH_APP=build/bench/host/lumex cold_start_bench`), the figures come
// from the real program as a user starts it, read off the screen: the
// parent grabs the X server's screen in a loop and notes the first grab that
// shows the app's window and the first that shows chat rows (the rows'
// coloured avatars in the list's column). The floor is the bare window,
// measured the same way. The fixture then sits where the program looks for
// its data (XDG_DATA_HOME and XDG_CACHE_HOME under the fixture).
// LUMEX_BENCH_DUMP=<folder> saves each grab that differs from the one
// before as a PNG, to see what the screen showed when. Each start of the
// real program runs on until it has saved its chat list, so the returning
// user's starts find one, and until its log says its message file is
// loaded; its resident size (/proc) is then read once it settled, beside
// the size at that line and the highest before.
//
// Both ways run beside a busy loop on each of the benchmark's two cores
// (`taskset -c 0,1`; competing_load.h, LUMEX_BENCH_LOAD=0 runs without),
// which the started processes and the X server share.
#include <malloc.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

#include "app/app_registry.h"
#include "app/app_root.h"
#include "app/app_services.h"
#include "app/scene_graph_backend.h"
#include "competing_load.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/local_chat_file.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/data/local_message_table.h"
#include "platform/app_directories.h"
#include "platform/json_file_preferences.h"
#include "support/run_task.h"
#include "ui/chatlist/chat_list_model.h"
#include "ui/chatlist/chat_list_view_model.h"
#include "ui/shell/app_router.h"

namespace {

using namespace lumex;

constexpr int kChats = 1000;
// LUMEX_BENCH_STARTS=<n>: n starts of each kind instead of five.
int startsOfEachKind() {
  bool ok = false;
  const int count = qEnvironmentVariableIntValue("LUMEX_BENCH_STARTS", &ok);
  return ok && count > 0 ? count : 5;
}
const int kFirstStartRuns = startsOfEachKind();
const int kReturningRuns = startsOfEachKind();
const int kBareRuns = startsOfEachKind();
const QString kUser = QStringLiteral("bench-user");
const char* const kChild = "--child";
const char* const kBare = "--bare";

int messageCount() {
  bool ok = false;
  const int count = qEnvironmentVariableIntValue("LUMEX_BENCH_MESSAGES", &ok);
  return ok && count > 0 ? count : 100'000;
}

QString fakeCopy(std::mt19937& random) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  QString body;
  const int length = 60 + static_cast<int>(random() % 200);
  for (int i = 0; i < length; ++i) body.append(QLatin1Char(alphabet[random() % 64]));
  return QStringLiteral(R"({"n":"AAECAwQFBgcICQoL","c":")") + body +
         QStringLiteral(R"(","m":"AAECAwQFBgcICQoLDA0ODw=="})");
}

void buildFixture(const AppDirectories& directories) {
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
  const int count = messageCount();
  for (int m = 0; m < count; ++m) {
    LocalMessageRecord row{QStringLiteral("msg-%1").arg(m),
                           QStringLiteral("chat-%1").arg(int(random() % kChats)),
                           m % 3 ? QStringLiteral("peer") : QStringLiteral("me"),
                           fakeCopy(random),
                           1'700'000'000'000 + m * 1000LL,
                           false,
                           false,
                           std::nullopt};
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

// The chat list's screen as the window shows it: found through the visible
// item tree, since a page's QObject parent need not be the window's.
ChatListViewModel* shownChatList(QQuickItem* item) {
  if (!item->isVisible()) return nullptr;
  if (item->objectName() == QLatin1String("chatsListPane"))
    return item->property("screen").value<ChatListViewModel*>();
  for (QQuickItem* child : item->childItems())
    if (ChatListViewModel* screen = shownChatList(child)) return screen;
  return nullptr;
}

bool showsChatRows(QQuickWindow& window) {
  ChatListViewModel* screen = shownChatList(window.contentItem());
  if (!screen) return false;
  const QList<ChatListRow>& rows = screen->rows()->rows();
  return std::any_of(rows.begin(), rows.end(),
                     [](const ChatListRow& row) { return row.kind == ChatListRow::Kind::chat; });
}

void report(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

const char* graphicsApiName(QQuickWindow& window) {
  const QSGRendererInterface* renderer = window.rendererInterface();
  if (!renderer) return "unknown";
  switch (renderer->graphicsApi()) {
    case QSGRendererInterface::Software:
      return "software";
    case QSGRendererInterface::OpenGL:
      return "opengl";
    default:
      return "other";
  }
}

// The resident size once idle. Idle means the message file is loaded (the
// store says so: `loaded`, or at once when there is none) and the size then
// settled: the background load of the message file and the work it starts go
// on after the first frame, and a size read before the load ended (a busy
// machine stretches it to tens of seconds) would report its failure as a
// success. So it waits for the load, then reads the size once it stopped
// growing (less than 1 MB over a second), at the earliest two seconds after
// the load and at the latest after two minutes.
void reportIdleResidentSizeAndQuit(QGuiApplication& app, const std::function<bool()>& loaded = {}) {
  auto* timer = new QTimer(&app);
  timer->setInterval(250);
  auto previous = std::make_shared<qint64>(-1);
  auto sinceLoad = std::make_shared<int>(-1);
  auto ticks = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, &app, [&app, timer, previous, sinceLoad, ticks, loaded]() {
    ++*ticks;
    if (*sinceLoad < 0) {
      if (loaded && !loaded() && *ticks < 480) return;
      *sinceLoad = 0;
      std::printf("loaded-kb %lld\n", static_cast<long long>(residentKb()));
      report("loaded");
    }
    if (++*sinceLoad % 4 != 0) return;
    const qint64 now = residentKb();
    const bool settled = *sinceLoad >= 8 && *previous >= 0 && now - *previous < 1024;
    *previous = now;
    if (!settled && *ticks < 480) return;
    timer->stop();
    // Where it goes: what the heap hands out, and what it holds free.
    const struct mallinfo2 heap = mallinfo2();
    std::printf("rss-kb %lld\nsettled-s %d\nheap-used-kb %zu\nheap-free-kb %zu\n",
                static_cast<long long>(now), *sinceLoad / 4, (heap.uordblks + heap.hblkhd) / 1024,
                heap.fordblks / 1024);
    std::fflush(stdout);
    app.quit();
  });
  timer->start();
}

// The floor: a bare Qt Quick window with one text, made as the app's window
// is (same style, same backend choice), to its first frame.
int runBare(int argc, char** argv) {
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QGuiApplication app(argc, argv);
  chooseSceneGraphBackend();
  QQmlApplicationEngine engine;
  engine.loadData(
      QByteArrayLiteral("import QtQuick\n"
                        "Window { visible: true; width: 1280; height: 800; color: \"white\"\n"
                        "  Text { text: \"Чаты\" } }\n"));
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
  if (!window) return 1;
  bool reported = false;
  QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&]() {
    if (reported) return;
    reported = true;
    std::printf("backend %s\n", graphicsApiName(*window));
    report("rows-frame");
    reportIdleResidentSizeAndQuit(app);
  });
  QTimer::singleShot(180000, &app, [&app]() { app.exit(2); });
  return app.exec();
}

// The app as the host starts it, over the fixture's folders. The software
// renderer draws on this thread, so what the model holds when a frame is
// swapped is what that frame drew.
int runChild(int argc, char** argv, const QString& root) {
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QGuiApplication app(argc, argv);
  chooseSceneGraphBackend();
  auto registry = AppRegistry::openForProcess(AppDirectories::under(root));
  registry->install();
  QQmlApplicationEngine engine;
  prepareAppEngine(engine, registry->screens());
  engine.load(appRootUrl());
  if (engine.rootObjects().isEmpty()) return 1;
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
  if (!window) return 1;
  bool routeReported = false;
  bool rowsReported = false;
  QObject::connect(window, &QQuickWindow::frameSwapped, &app, [&]() {
    if (rowsReported || registry->router().topRoute() != QStringLiteral("/chats")) return;
    if (!routeReported) {
      routeReported = true;
      report("route-frame");
    }
    if (!showsChatRows(*window)) return;
    rowsReported = true;
    std::printf("backend %s\n", graphicsApiName(*window));
    report("rows-frame");
    LocalChatsDatabase& localChats = registry->services().localChatsDatabase();
    reportIdleResidentSizeAndQuit(
        app, [&localChats] { return !localChats.isOpening() && localChats.openStore(); });
  });
  QTimer::singleShot(180000, &app, [&app]() { app.exit(2); });
  return app.exec();
}

// A first start: no chat list saved by an earlier one.
void removeChatListSnapshots(const QString& root) {
  JsonFilePreferences preferences(AppDirectories::under(root).support + QStringLiteral("/preferences.json"));
  for (const QString& key : preferences.keys())
    if (key.startsWith(QLatin1String("chat_list_snapshot."))) preferences.remove(key);
}

struct RunFigures {
  double routeMs = -1;
  double rowsMs = -1;
  // When the message file was in (from the spawn), the size then, and the
  // settled size after it.
  double loadedMs = -1;
  qint64 loadedKb = -1;
  qint64 rssKb = -1;
  QByteArray backend;
};

// The number after `key` on its own line of `output`, or -1.
qint64 valueAfter(const QByteArray& output, const QByteArray& key) {
  const int at = output.indexOf("\n" + key + " ");
  if (at < 0) return -1;
  return output.mid(at + key.size() + 2).split('\n').value(0).trimmed().toLongLong();
}

// One fresh process: the app over the fixture at `root`, or the bare window
// when `root` is empty; `environment` is the child's.
RunFigures runOnce(const QString& root, const QProcessEnvironment& environment) {
  RunFigures figures;
  QProcess child;
  child.setProcessEnvironment(environment);
  QElapsedTimer clock;
  clock.start();
  const QStringList arguments = root.isEmpty() ? QStringList{QString::fromLatin1(kBare)}
                                               : QStringList{QString::fromLatin1(kChild), root};
  child.start(QCoreApplication::applicationFilePath(), arguments);
  QByteArray output;
  while (child.state() != QProcess::NotRunning || child.bytesAvailable() > 0) {
    child.waitForReadyRead(20);
    output += child.readAllStandardOutput();
    const double now = double(clock.nsecsElapsed()) / 1e6;
    if (figures.routeMs < 0 && output.contains("route-frame")) figures.routeMs = now;
    if (figures.rowsMs < 0 && output.contains("rows-frame")) figures.rowsMs = now;
    if (figures.loadedMs < 0 && output.contains("\nloaded\n")) figures.loadedMs = now;
    if (child.state() == QProcess::NotRunning && child.bytesAvailable() == 0) break;
  }
  child.waitForFinished(30000);
  output.prepend('\n');
  figures.rssKb = valueAfter(output, "rss-kb");
  figures.loadedKb = valueAfter(output, "loaded-kb");
  const int named = output.indexOf("backend ");
  if (named >= 0) figures.backend = output.mid(named + 8).split('\n').value(0);
  return figures;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

struct Medians {
  double routeMs = -1;
  double rowsMs = -1;
  double rssMb = -1;
};

Medians mediansOf(const std::vector<RunFigures>& runs) {
  std::vector<double> route, rows, rss;
  for (const RunFigures& run : runs) {
    route.push_back(run.routeMs);
    rows.push_back(run.rowsMs);
    rss.push_back(double(run.rssKb) / 1024.0);
  }
  return {median(route), median(rows), median(rss)};
}

// The runs of one way of drawing: the floor, first starts, returning starts.
void measure(const char* way, const QString& root, const QProcessEnvironment& environment) {
  std::vector<RunFigures> bare, firstStarts, returning;
  for (int run = 0; run < kBareRuns; ++run) bare.push_back(runOnce(QString(), environment));
  for (int run = 0; run < kFirstStartRuns + kReturningRuns; ++run) {
    const bool firstStart = run < kFirstStartRuns;
    if (firstStart) removeChatListSnapshots(root);
    const RunFigures figures = runOnce(root, environment);
    std::printf(
        "%s, run %d (%s, drawn by %s, load average %.2f): chat list route %.0f ms, first frame with chat "
        "rows "
        "%.0f ms, messages loaded %.0f ms (RSS then %.1f MB), idle RSS %.1f MB\n",
        way, run + 1, firstStart ? "no snapshot" : "snapshot", figures.backend.constData(),
        bench::loadAverage(), figures.routeMs, figures.rowsMs, figures.loadedMs,
        double(figures.loadedKb) / 1024.0, double(figures.rssKb) / 1024.0);
    std::fflush(stdout);
    (firstStart ? firstStarts : returning).push_back(figures);
  }
  const Medians floor = mediansOf(bare);
  std::printf(
      "%s, floor (bare Qt Quick window, drawn by %s), median of %zu: first frame %.0f ms, idle RSS %.1f MB\n",
      way, bare.empty() ? "" : bare.front().backend.constData(), bare.size(), floor.rowsMs, floor.rssMb);
  for (const auto& [what, runs] : {std::pair{"first start (no snapshot)", &firstStarts},
                                   std::pair{"returning user (snapshot)", &returning}}) {
    const Medians app = mediansOf(*runs);
    std::printf(
        "%s, %s, median of %zu: chat list route %.0f ms, chat rows %.0f ms (goal <= 1000 ms; %.2fx the "
        "floor), "
        "idle RSS %.1f MB (goal <= 150 MB; %.2fx the floor)\n",
        way, what, runs->size(), app.routeMs, app.rowsMs, app.rowsMs / floor.rowsMs, app.rssMb,
        app.rssMb / floor.rssMb);
  }
  std::fflush(stdout);
}

// ---- The real program, read off the screen ----

// How far a grab's pixel may be from the baseline's and still count as the
// same (the X server's root may be dithered).
bool samePixel(QRgb a, QRgb b) {
  return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 24;
}

// Whether the window is drawn: a tenth of the screen's sampled pixels
// changed from the empty screen.
bool showsWindow(const QImage& grab, const QImage& baseline) {
  int changed = 0, sampled = 0;
  for (int y = 0; y < grab.height(); y += 8)
    for (int x = 0; x < grab.width(); x += 8, ++sampled)
      if (!samePixel(grab.pixel(x, y), baseline.pixel(x, y))) ++changed;
  return sampled > 0 && changed * 10 >= sampled;
}

// Whether chat rows are drawn: the list's column (the left 40 % of the
// window, below its header) holds the saturated colours of several avatars,
// which neither the empty list, its placeholder nor the splash has.
bool showsRows(const QImage& grab) {
  int coloured = 0;
  const int right = grab.width() * 2 / 5;
  for (int y = grab.height() / 8; y < grab.height(); y += 2)
    for (int x = 0; x < right; x += 2) {
      const QColor c = QColor::fromRgb(grab.pixel(x, y));
      if (c.hsvSaturation() > 90 && c.value() > 60) ++coloured;
    }
  // About eight avatars of 44 px at every other pixel: well over 1 500.
  return coloured > 1500;
}

struct ScreenFigures {
  double windowMs = -1;
  double rowsMs = -1;
  double grabMs = 0;  // the longest grab: the figures' resolution
  // The program's own line that its message file is in: when it came (from
  // the spawn), the load's time it names, and the resident size then, at
  // its highest before, and once settled after it.
  double loadedMs = -1;
  double loadSelfMs = -1;
  qint64 loadedKb = -1;
  qint64 peakKb = -1;
  qint64 settledKb = -1;
};

qint64 residentKbOf(qint64 pid) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return -1;
}

// Reads the program's log as it comes and notes its line that the message
// file is loaded, and the program's resident size.
struct LoadWatch {
  QByteArray log;
  void read(QProcess& child, ScreenFigures& figures, double now) {
    log += child.readAll();
    const qint64 kb = residentKbOf(child.processId());
    figures.peakKb = std::max(figures.peakKb, kb);
    if (figures.loadedMs >= 0) return;
    const int at = log.indexOf("local message file loaded:");
    if (at < 0 || log.indexOf('\n', at) < 0) return;
    figures.loadedMs = now;
    figures.loadedKb = kb;
    const QByteArray line = log.mid(at, log.indexOf('\n', at) - at);
    const int in = line.lastIndexOf(" in ");
    if (in >= 0) figures.loadSelfMs = line.mid(in + 4).split(' ').value(0).toDouble();
    log.clear();
  }
};

// One fresh process of `program` (the bare window when `bare`), its screen
// read until it shows rows (or its window, for the bare one) or 30 s pass.
ScreenFigures runOnScreen(const QString& program, const QStringList& arguments, bool bare,
                          const QProcessEnvironment& environment, const QString& dump, int runIndex,
                          const std::function<bool()>& snapshotSaved = {}) {
  ScreenFigures figures;
  QScreen* screen = QGuiApplication::primaryScreen();
  const QImage baseline = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  QProcess child;
  child.setProcessEnvironment(environment);
  child.setProcessChannelMode(QProcess::MergedChannels);
  QElapsedTimer clock;
  clock.start();
  child.start(program, arguments);
  QImage previous = baseline;
  int saved = 0;
  LoadWatch watch;
  const auto nowMs = [&clock] { return double(clock.nsecsElapsed()) / 1e6; };
  while (clock.elapsed() < 30000) {
    const double before = double(clock.nsecsElapsed()) / 1e6;
    const QImage grab = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const double now = double(clock.nsecsElapsed()) / 1e6;
    figures.grabMs = std::max(figures.grabMs, now - before);
    if (!bare) watch.read(child, figures, now);
    if (!dump.isEmpty() && grab != previous && saved < 40)
      grab.save(QStringLiteral("%1/run%2-%3ms.png").arg(dump).arg(runIndex).arg(qRound(now)));
    previous = grab;
    // A frame is on screen by the end of the grab that shows it, and was not
    // at the start of the one before: the later bound is reported.
    if (figures.windowMs < 0 && showsWindow(grab, baseline)) figures.windowMs = now;
    if (figures.windowMs >= 0 && (bare || showsRows(grab))) {
      figures.rowsMs = now;
      break;
    }
    if (child.state() == QProcess::NotRunning) break;
  }
  // A returning user's start needs the chat list the app saves once its
  // own listing is done, which may come after the first rows (read ahead
  // from the chat records): the program runs on until it is saved.
  if (snapshotSaved) {
    QElapsedTimer saving;
    saving.start();
    while (saving.elapsed() < 20000 && child.state() != QProcess::NotRunning && !snapshotSaved()) {
      child.waitForFinished(50);
      watch.read(child, figures, nowMs());
    }
  }
  // The memory once the message file is in: its line, then the size once
  // it grew by less than 1 MB over a second (at least two seconds after
  // the line, at most a minute).
  if (!bare) {
    QElapsedTimer waiting;
    waiting.start();
    while (figures.loadedMs < 0 && waiting.elapsed() < 180000 && child.state() != QProcess::NotRunning) {
      child.waitForFinished(100);
      watch.read(child, figures, nowMs());
    }
    qint64 last = -1;
    for (int second = 1; figures.loadedMs >= 0 && second <= 60 && child.state() != QProcess::NotRunning;
         ++second) {
      for (int tick = 0; tick < 10; ++tick) {
        child.waitForFinished(100);
        watch.read(child, figures, nowMs());
      }
      const qint64 kb = residentKbOf(child.processId());
      if (second >= 2 && last >= 0 && kb - last < 1024) {
        figures.settledKb = kb;
        break;
      }
      last = kb;
    }
  }
  child.terminate();
  if (!child.waitForFinished(10000)) {
    child.kill();
    child.waitForFinished(5000);
  }
  // The window gone, the screen is empty again for the next run.
  QElapsedTimer settle;
  settle.start();
  while (settle.elapsed() < 5000 &&
         showsWindow(screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32), baseline))
    QThread::msleep(20);
  return figures;
}

// The folders the program itself uses, under `root`.
QProcessEnvironment realEnvironment(const QString& root) {
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/xdg-data"));
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/xdg-cache"));
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/xdg-config"));
  environment.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/xdg-state"));
  environment.remove(QStringLiteral("QSG_RHI_BACKEND"));
  environment.remove(QStringLiteral("QT_QUICK_BACKEND"));
  return environment;
}

int measureRealProgram(const QString& program) {
  QTemporaryDir temporary;
  const QString kept = qEnvironmentVariable("LUMEX_BENCH_FIXTURE");
  const QString root = kept.isEmpty() ? temporary.path() : kept;
  const QProcessEnvironment environment = realEnvironment(root);
  // The fixture where the program will look: its standard folders under
  // these XDG folders, with the program's own organisation and name.
  for (const QString& name : {QStringLiteral("XDG_DATA_HOME"), QStringLiteral("XDG_CACHE_HOME"),
                              QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("XDG_STATE_HOME")})
    qputenv(name.toLocal8Bit().constData(), environment.value(name).toLocal8Bit());
  QCoreApplication::setOrganizationName(QStringLiteral("Lumex"));
  QCoreApplication::setApplicationName(QStringLiteral("Lumex"));
  const AppDirectories directories = AppDirectories::standard();
  if (kept.isEmpty() || !QFile::exists(directories.support + QStringLiteral("/preferences.json")))
    buildFixture(directories);
  const QString dump = qEnvironmentVariable("LUMEX_BENCH_DUMP");
  QScreen* screen = QGuiApplication::primaryScreen();
  std::printf("real program %s on screen %dx%d; fixture: %d chats, %d messages, signed-in account\n",
              qPrintable(program), screen->size().width(), screen->size().height(), kChats, messageCount());
  std::fflush(stdout);

  std::vector<double> bareMs, firstWindow, firstRows, returningWindow, returningRows, settled, loads;
  double grabMs = 0;
  QProcessEnvironment bareEnvironment = environment;
  bareEnvironment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  for (int run = 0; run < kBareRuns; ++run) {
    const ScreenFigures bare =
        runOnScreen(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kBare)}, true,
                    bareEnvironment, dump, 100 + run);
    bareMs.push_back(bare.windowMs);
    grabMs = std::max(grabMs, bare.grabMs);
  }
  for (int run = 0; run < kFirstStartRuns + kReturningRuns; ++run) {
    const bool firstStart = run < kFirstStartRuns;
    if (firstStart) {
      JsonFilePreferences preferences(directories.support + QStringLiteral("/preferences.json"));
      for (const QString& key : preferences.keys())
        if (key.startsWith(QLatin1String("chat_list_snapshot."))) preferences.remove(key);
    }
    const JsonFilePreferences saved(directories.support + QStringLiteral("/preferences.json"));
    const ScreenFigures figures = runOnScreen(program, {}, false, environment, dump, run + 1, [&saved] {
      const QStringList keys = saved.keys();
      return std::any_of(keys.begin(), keys.end(), [](const QString& key) {
        return key.startsWith(QLatin1String("chat_list_snapshot."));
      });
    });
    grabMs = std::max(grabMs, figures.grabMs);
    std::printf(
        "real program, run %d (%s, load average %.2f): window %.0f ms, chat rows %.0f ms; messages loaded at "
        "%.0f ms (the program's load %.0f ms), RSS then %.1f MB, settled %.1f MB, highest %.1f MB\n",
        run + 1, firstStart ? "no snapshot" : "snapshot", bench::loadAverage(), figures.windowMs,
        figures.rowsMs, figures.loadedMs, figures.loadSelfMs, double(figures.loadedKb) / 1024.0,
        double(figures.settledKb) / 1024.0, double(figures.peakKb) / 1024.0);
    settled.push_back(double(figures.settledKb) / 1024.0);
    loads.push_back(figures.loadedMs);
    std::fflush(stdout);
    (firstStart ? firstWindow : returningWindow).push_back(figures.windowMs);
    (firstStart ? firstRows : returningRows).push_back(figures.rowsMs);
  }
  const double floorMs = median(bareMs);
  std::printf("real program, floor (bare Qt Quick window), median of %zu: first frame on screen %.0f ms\n",
              bareMs.size(), floorMs);
  std::printf(
      "real program, first start (no snapshot), median of %zu: window %.0f ms, chat rows %.0f ms "
      "(goal <= 1000 ms; %.2fx the floor)\n",
      firstRows.size(), median(firstWindow), median(firstRows), median(firstRows) / floorMs);
  std::printf(
      "real program, returning user (snapshot), median of %zu: window %.0f ms, chat rows %.0f ms "
      "(goal <= 1000 ms; %.2fx the floor)\n",
      returningRows.size(), median(returningWindow), median(returningRows), median(returningRows) / floorMs);
  std::printf(
      "real program, every start: messages loaded at %.0f to %.0f ms; settled RSS %.1f to %.1f MB "
      "(goal <= 150 MB)\n",
      *std::min_element(loads.begin(), loads.end()), *std::max_element(loads.begin(), loads.end()),
      *std::min_element(settled.begin(), settled.end()), *std::max_element(settled.begin(), settled.end()));
  std::printf("screen reads: the longest grab took %.0f ms (each figure is late by at most that)\n", grabMs);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // The app chooses its scene graph itself unless told, as the host does.
  qunsetenv("QT_QUICK_BACKEND");
  if (argc >= 3 && qstrcmp(argv[1], kChild) == 0)
    return runChild(argc, argv, QString::fromLocal8Bit(argv[2]));
  if (argc >= 2 && qstrcmp(argv[1], kBare) == 0) return runBare(argc, argv);

  // A busy machine: a busy loop on each of the two cores the benchmark may
  // use, from before the first start to the last (LUMEX_BENCH_LOAD=0: none).
  // The children, the X server's clients, share those cores with them.
  bench::CompetingLoad load;
  std::printf("competing load: %s; load average %.2f\n", bench::CompetingLoad::describe(),
              bench::loadAverage());
  std::fflush(stdout);

  const QString program = qEnvironmentVariable("LUMEX_BENCH_APP");
  if (!program.isEmpty()) {
    QGuiApplication app(argc, argv);
    return measureRealProgram(program);
  }

  QCoreApplication app(argc, argv);
  QTemporaryDir temporary;
  const QString kept = qEnvironmentVariable("LUMEX_BENCH_FIXTURE");
  const QString root = kept.isEmpty() ? temporary.path() : kept;
  if (kept.isEmpty() || QDir(kept).isEmpty()) buildFixture(AppDirectories::under(root));
  std::printf("fixture: %d chats, %d messages, signed-in account; platform %s\n", kChats, messageCount(),
              qgetenv("QT_QPA_PLATFORM").constData());
  QProcessEnvironment chosen = QProcessEnvironment::systemEnvironment();
  chosen.remove(QStringLiteral("QSG_RHI_BACKEND"));
  measure("app's choice", root, chosen);
  QProcessEnvironment openGl = chosen;
  openGl.insert(QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("opengl"));
  measure("OpenGL forced", root, openGl);
  return 0;
}
