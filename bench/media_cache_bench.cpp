// Media cache benchmark: a 50 MB attachment, uploaded encrypted to the
// loopback server, is downloaded, decrypted and cached by a child process
// (so the server's own buffers are not counted).
//  - peak_mb: the child's highest resident size during the download above
//    its size before it; peak_to_size is that over the file's size (goal at
//    most 2).
//  - max_stall_ms: the longest gap between ticks of a 1 ms UI-thread timer
//    while the download runs (goal at most 16); max_stall_cpu_ms is the UI
//    thread's own CPU time in that gap (a loaded machine stretches the wall
//    figure with other processes' time).
//  - max_stall_at_s: when that gap ended, in seconds from the request's start.
//  - seconds: wall time of the whole request.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "platform/app_directories.h"
#include "platform/secure_storage.h"
#include "testserver/server_core.h"
#include "testserver/test_server.h"

namespace {

using namespace lumex;

constexpr qint64 kFileBytes = 50LL * 1000 * 1000;
const char* const kMeasure = "--measure-download";

using bench::residentMb;
using bench::threadCpuMs;

QCoro::Task<> fetch(MediaFileCache& cache, QString ref, std::optional<QString>* path, bool* done) {
  try {
    *path = co_await cache.ensureCachedFromRef(ref);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "download failed: %s\n", error.what());
  }
  *done = true;
}

// The child: prints "peak_mb max_stall_ms max_stall_cpu_ms seconds bytes max_stall_at_s".
int measureDownload(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString base = QString::fromLocal8Bit(argv[2]);
  const QString token = QString::fromLocal8Bit(argv[3]);
  const QString ref = QString::fromLocal8Bit(argv[4]);
  const QString folder = QString::fromLocal8Bit(argv[5]);
  ApiClient client(base, [token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
  KorvoApi api(client);
  InMemorySecureStorage storage;
  MediaFileCache cache(api, client, storage, AppDirectories::under(folder));

  malloc_trim(0);
  const double before = residentMb().first;
  std::ofstream("/proc/self/clear_refs") << "5";
  QElapsedTimer wall;
  wall.start();
  double maxStall = 0, maxStallCpu = 0, maxStallAt = 0;
  qint64 lastTick = wall.nsecsElapsed();
  double lastCpu = threadCpuMs();
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&]() {
    const qint64 now = wall.nsecsElapsed();
    const double cpu = threadCpuMs();
    if ((now - lastTick) / 1e6 > maxStall) {
      maxStall = (now - lastTick) / 1e6;
      maxStallAt = now / 1e9;
    }
    maxStallCpu = std::max(maxStallCpu, cpu - lastCpu);
    lastTick = now;
    lastCpu = cpu;
  });
  ticker.start(1);
  std::optional<QString> path;
  bool done = false;
  auto task = fetch(cache, ref, &path, &done);
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double seconds = wall.nsecsElapsed() / 1e9;
  const double peak = residentMb().second - before;
  const qint64 bytes = path ? QFileInfo(*path).size() : -1;
  std::printf("%f %f %f %f %lld %f\n", peak, maxStall, maxStallCpu, seconds, static_cast<long long>(bytes),
              maxStallAt);
  return 0;
}

struct Fixture {
  QTemporaryDir dir;
  testserver::TestServer server;
  QString token;
  QString ref;

  Fixture() {
    if (!server.start()) throw std::runtime_error("server did not start");
    auto& store = server.core().store;
    const QString userId = store.createUser(QStringLiteral("+79990000001"), QStringLiteral("Анна")).id;
    token = store.createDevice(userId, QStringLiteral("pc")).token;
    testserver::ChatRecord chat;
    chat.id = QStringLiteral("g1");
    chat.type = QStringLiteral("group");
    chat.memberUserIds = {userId};
    store.chats.emplace(chat.id, chat);

    const QString path = dir.filePath(QStringLiteral("video.mp4"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write the fixture");
    QByteArray piece(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < kFileBytes; written += piece.size()) {
      for (qsizetype i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>((written + i) * 31 % 251);
      file.write(piece.constData(), std::min<qint64>(piece.size(), kFileBytes - written));
    }
    file.close();

    const QString tokenCopy = token;
    ApiClient client(server.baseUrl().toString(),
                     [tokenCopy]() -> QCoro::Task<std::optional<QString>> { co_return tokenCopy; });
    KorvoApi api(client);
    MediaUploadService uploads(api, client);
    bool done = false;
    auto upload = [&]() -> QCoro::Task<> {
      const MediaUploadResult result =
          co_await uploads.uploadChatFile(QStringLiteral("g1"), true, QStringLiteral("video"), path);
      ref = result.ref;
      done = true;
    };
    auto task = upload();
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
};

void BM_Download50MbAttachment(benchmark::State& state) {
  static Fixture* fixture = new Fixture;
  double peak = 0, stall = 0, stallCpu = 0, seconds = 0, stallAt = 0;
  for (auto _ : state) {
    QTemporaryDir cacheDir;
    QProcess child;
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    child.start(QCoreApplication::applicationFilePath(), {kMeasure, fixture->server.baseUrl().toString(),
                                                          fixture->token, fixture->ref, cacheDir.path()});
    // The server answers on this thread while the child downloads.
    loop.exec();
    const auto figures = QString::fromLatin1(child.readAllStandardOutput()).split(' ');
    if (figures.size() < 6 || figures.at(4).trimmed().toLongLong() != kFileBytes) {
      state.SkipWithError(
          ("the child could not download the file: " + child.readAllStandardError()).constData());
      return;
    }
    peak = figures.at(0).toDouble();
    stall = figures.at(1).toDouble();
    stallCpu = figures.at(2).toDouble();
    seconds = figures.at(3).toDouble();
    stallAt = figures.at(5).toDouble();
    std::fprintf(stderr,
                 "run: peak %.1f MB, longest gap %.1f ms wall / %.1f ms CPU at %.2f s, %.2f s in all\n", peak,
                 stall, stallCpu, stallAt, seconds);
  }
  state.counters["peak_mb"] = peak;
  state.counters["peak_to_size"] = peak / (kFileBytes / 1048576.0);
  state.counters["max_stall_ms"] = stall;
  state.counters["max_stall_cpu_ms"] = stallCpu;
  state.counters["max_stall_at_s"] = stallAt;
  state.counters["seconds"] = seconds;
}
BENCHMARK(BM_Download50MbAttachment)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == kMeasure) return measureDownload(argc, argv);
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
