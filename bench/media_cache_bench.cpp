// Media cache benchmark: a 50 MB attachment, uploaded encrypted to the
// loopback server, is downloaded, decrypted and cached by a child process
// (so the server's own buffers are not counted).
//  - peak_mb: the child's highest resident size during the download above
//    its size before it; peak_to_size is that over the file's size (goal at
//    most 2).
//  - max_stall_ms: the longest gap between ticks of a 1 ms UI-thread timer
//    while the download runs (goal at most 16), split into the UI thread's
//    own CPU time (stall_own_cpu_ms), its wait on a run queue
//    (stall_run_queue_ms) and the steal time the hypervisor reports
//    (stall_steal_ms); the child writes a line per request naming who ran on
//    the cores meanwhile (gap_probe.h). max_stall_cpu_ms is the largest own
//    CPU time between two ticks.
//  - max_stall_at_s: when that gap ended, in seconds from the request's start.
//  - seconds: wall time of the whole request.
//  The child makes one request of its own first, as the app's connection is
//  warm long before a download.
//  - floor_max_gap_ms: the floor, over the same interval: the longest gap of
//    a bare thread in the child, of the UI thread's scheduling, ticking a
//    1 ms sleep; floor_gap_at_stall_ms is its longest gap overlapping the UI
//    thread's; stall_to_floor is max_stall_ms over floor_max_gap_ms.
//  Figures are of the request with the longest gap (peak, seconds and the
//  floor: the largest over the requests).
// - BM_AttachmentStreamDecrypt: the streamed decryption of the same blob
//   from a file (scan, base64, AES-GCM) into a sink that drops the bytes;
//   its floor, in the same run, is AES-GCM alone over the 50 MB in memory
//   (ratio_to_aes); both in CPU time of the calling thread.
//
// Run it on two pinned cores with a competing load, e.g.
//   taskset -c 6 yes >/dev/null & taskset -c 7 yes >/dev/null &
//   LUMEX_BENCH_LOAD_PIDS=<their pids> taskset -c 6,7 media_cache_bench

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
#include "core/crypto/aes_gcm_stream.h"
#include "core/crypto/attachment_crypto.h"
#include "core/crypto/crypto_bytes.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "gap_probe.h"
#include "platform/app_directories.h"
#include "platform/secure_storage.h"
#include "platform/thread_slices.h"
#include "testserver/server_core.h"
#include "testserver/test_server.h"

namespace {

using namespace lumex;

constexpr qint64 kFileBytes = 50LL * 1000 * 1000;
const char* const kMeasure = "--measure-download";

using bench::residentMb;
using bench::threadCpuMs;

QCoro::Task<> fetch(MediaFileCache& cache, QString ref, std::optional<MediaCopy>* copy, bool* done) {
  try {
    *copy = co_await cache.ensureCachedFromRef(ref);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "download failed: %s\n", error.what());
  }
  *done = true;
}

// The child: prints "peak_mb max_stall_ms max_stall_cpu_ms seconds bytes max_stall_at_s floor_max_gap_ms
// stall_own_cpu_ms stall_run_queue_ms stall_steal_ms floor_gap_at_stall_ms", and a line of the longest gap's
// attribution on its standard error.
int measureDownload(int argc, char** argv) {
  // The child is the app: its UI thread asks for short slices, as the app's
  // host does at start (the parent's loopback server does not).
  requestShortSlices();
  QCoreApplication app(argc, argv);
  const QString base = QString::fromLocal8Bit(argv[2]);
  const QString token = QString::fromLocal8Bit(argv[3]);
  const QString ref = QString::fromLocal8Bit(argv[4]);
  const QString folder = QString::fromLocal8Bit(argv[5]);
  ApiClient client(base, [token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
  KorvoApi api(client);
  InMemorySecureStorage storage;
  MediaFileCache cache(api, client, storage, AppDirectories::under(folder));

  // The app's connection to the server is warm long before a download: one
  // request first, so the figures hold the download and not the network
  // stack's start.
  {
    bool warm = false;
    auto request = [&]() -> QCoro::Task<> {
      try {
        co_await api.getMessages(QStringLiteral("g1"));
      } catch (const std::exception&) {
      }
      warm = true;
    };
    auto warming = request();
    while (!warm) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  malloc_trim(0);
  const double before = residentMb().first;
  std::ofstream("/proc/self/clear_refs") << "5";
  // The floor, over the same interval: a bare thread ticking a 1 ms sleep.
  // The loopback server answers in the parent process, watched beside this.
  bench::FloorThread floor;
  bench::UiGapProbe probe(floor, {getppid()});
  const int64_t startNs = bench::monotonicNs();
  probe.begin();
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&]() { probe.tick(); });
  ticker.start(1);
  // Held until its size is read: the cache deletes a copy nobody holds.
  std::optional<MediaCopy> copy;
  bool done = false;
  auto task = fetch(cache, ref, &copy, &done);
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double seconds = (bench::monotonicNs() - startNs) / 1e9;
  ticker.stop();
  floor.stop();
  const double peak = residentMb().second - before;
  const qint64 bytes = copy ? QFileInfo(copy->path).size() : -1;
  const bench::UiGapProbe::Gap& gap = probe.longest();
  std::fprintf(stderr, "request: %s\n", probe.describe(floor, startNs).c_str());
  std::printf("%f %f %f %f %lld %f %f %f %f %f %f\n", peak, gap.wallMs, probe.maxOwnCpuMs(), seconds,
              static_cast<long long>(bytes), (gap.toNs - startNs) / 1e9, floor.longestGapMs(startNs),
              gap.ownCpuMs, gap.runQueueMs, gap.stealMs, floor.longestGapOverlappingMs(gap.fromNs, gap.toNs));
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
  // The figures of the request with the longest gap, and the largest of the
  // others over all requests.
  double peak = 0, stall = 0, stallCpu = 0, seconds = 0, stallAt = 0, floorGap = 0, ownCpu = 0, runQueue = 0,
         steal = 0, floorAtStall = 0;
  for (auto _ : state) {
    QTemporaryDir cacheDir;
    QProcess child;
    // The child's line on where its longest gap went goes straight out.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QEventLoop loop;
    QObject::connect(&child, &QProcess::finished, &loop, &QEventLoop::quit);
    child.start(QCoreApplication::applicationFilePath(), {kMeasure, fixture->server.baseUrl().toString(),
                                                          fixture->token, fixture->ref, cacheDir.path()});
    // The server answers on this thread while the child downloads.
    loop.exec();
    const auto figures = QString::fromLatin1(child.readAllStandardOutput()).split(' ');
    if (figures.size() < 11 || figures.at(4).trimmed().toLongLong() != kFileBytes) {
      state.SkipWithError("the child could not download the file");
      return;
    }
    const auto figure = [&figures](int at) { return figures.at(at).toDouble(); };
    peak = std::max(peak, figure(0));
    stallCpu = std::max(stallCpu, figure(2));
    seconds = std::max(seconds, figure(3));
    floorGap = std::max(floorGap, figure(6));
    std::fprintf(
        stderr,
        "run: peak %.1f MB, longest gap %.1f ms at %.2f s (floor thread's longest %.1f ms), %.2f s in "
        "all\n",
        figure(0), figure(1), figure(5), figure(6), figure(3));
    if (figure(1) > stall) {
      stall = figure(1);
      stallAt = figure(5);
      ownCpu = figure(7);
      runQueue = figure(8);
      steal = figure(9);
      floorAtStall = figure(10);
    }
  }
  state.counters["peak_mb"] = peak;
  state.counters["peak_to_size"] = peak / (kFileBytes / 1048576.0);
  state.counters["max_stall_ms"] = stall;
  state.counters["max_stall_cpu_ms"] = stallCpu;
  state.counters["max_stall_at_s"] = stallAt;
  state.counters["stall_own_cpu_ms"] = ownCpu;
  state.counters["stall_run_queue_ms"] = runQueue;
  state.counters["stall_steal_ms"] = steal;
  state.counters["seconds"] = seconds;
  state.counters["floor_max_gap_ms"] = floorGap;
  state.counters["floor_gap_at_stall_ms"] = floorAtStall;
  state.counters["stall_to_floor"] = stall / floorGap;
}
BENCHMARK(BM_Download50MbAttachment)->Unit(benchmark::kMillisecond)->Iterations(3);

// The streamed decryption of a 50 MB attachment's blob from a file, against
// AES-GCM alone over the same bytes in memory, in the same run.
void BM_AttachmentStreamDecrypt(benchmark::State& state) {
  QByteArray plain(kFileBytes, Qt::Uninitialized);
  for (qsizetype i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 31 % 251);
  const EncryptedAttachment sealed = AttachmentCrypto::encryptNow(plain);
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("blob"));
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(sealed.ciphertextBlob) != sealed.ciphertextBlob.size()) {
      state.SkipWithError("cannot write the blob");
      return;
    }
  }
  const QByteArray key = b64Decode(QStringView(sealed.keyB64));
  const QByteArray nonce(12, '\1');
  QByteArray out(plain.size(), Qt::Uninitialized);
  double streamMs = 0;
  double aesMs = 0;
  // CPU time of this thread: the machine is shared, and both run here.
  for (auto _ : state) {
    double cpu = threadCpuMs();
    AesGcmStream raw = AesGcmStream::decryptor(key, nonce);
    raw.update(plain, out.data());
    benchmark::DoNotOptimize(out.data());
    aesMs += threadCpuMs() - cpu;

    cpu = threadCpuMs();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
      state.SkipWithError("cannot read the blob");
      return;
    }
    qint64 received = 0;
    AttachmentCrypto::decryptStreamNow(file, sealed.keyB64,
                                       [&received](QByteArrayView piece) { received += piece.size(); });
    streamMs += threadCpuMs() - cpu;
    if (received != kFileBytes) state.SkipWithError("the blob did not decrypt whole");
  }
  const auto runs = static_cast<double>(state.iterations());
  state.counters["stream_ms"] = streamMs / runs;
  state.counters["aes_floor_ms"] = aesMs / runs;
  state.counters["ratio_to_aes"] = streamMs / aesMs;
}
BENCHMARK(BM_AttachmentStreamDecrypt)->Unit(benchmark::kMillisecond)->Iterations(5);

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
