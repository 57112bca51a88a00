// The local message file with a generated fixture of 100 000 messages in 300
// chats. Figures, each set against a baseline measured in the same run:
// - BM_Load: the streamed load (decrypt in pieces, parse events straight
//   into rows, indexes built once) against AES-GCM decrypt plus an
//   nlohmann DOM parse of the same file (counter ratio_to_decrypt_dom; goal
//   at most 1.0).
// - BM_LoadMemory: a child process loads the file; held_mb is its resident
//   size with the rows loaded above the same process before loading (goal at
//   most 70), peak_mb its highest resident size during the load above that
//   (goal peak_to_held at most 2).
// - BM_OpenMemory: a child opens the store as the app does; open_held_mb is
//   its resident size after the open above the size before, trim_frees_mb
//   what trimming the heap (malloc_trim) would then give back, and trim_ms
//   how long that trim takes (the store does not trim: a trim holds the
//   allocator's lock, and a lowered worker holding it stalls the UI thread).
// - BM_FullWrite: a whole-file write (streamed serialise, encrypt, write,
//   fsync, rename) against serialising and encrypting the same rows once in
//   memory (counter ratio_to_serialise_encrypt; goal at most 1.5). /0
//   writes rows held in memory, /1 rows loaded from the file, whose texts
//   are copied from it (the floor is the rows in memory for both).
// - BM_UiStallDuringWrite: the store on the real event loop writes while a
//   change arrives every 2 ms; the longest gap between ticks of a 1 ms timer
//   (counter max_stall_ms, wall time; goal at most 16). That gap splits into
//   the UI thread's own CPU time (stall_own_cpu_ms), its wait on a run queue
//   (stall_run_queue_ms) and the steal time the hypervisor reports
//   (stall_steal_ms); a line per write names who ran on the cores meanwhile
//   (gap_probe.h). max_stall_cpu_ms is the largest own CPU time between two
//   ticks. The floor, over the same interval: a bare thread of the same
//   scheduling ticking a 1 ms sleep (floor_max_gap_ms; floor_gap_at_stall_ms
//   is its longest gap overlapping the UI thread's; stall_to_floor is
//   max_stall_ms over floor_max_gap_ms). Run it on two pinned cores,
//   `taskset -c 6,7 local_chats_bench --benchmark_filter=UiStall`: it runs
//   its competing load itself, a busy loop on each of the two cores from
//   before the store opens (competing_load.h).
// - BM_Newest50OfAChat and BM_UnreadCountOfEveryChat: the queries a chat
//   screen and the chat list make (Newest50 /1 over rows loaded from the
//   file, which read their texts from it).

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "base/json/json.h"
#include "bench_support.h"
#include "competing_load.h"
#include "core/crypto/aes_gcm.h"
#include "features/chats/data/desktop_local_chat_store.h"
#include "features/chats/data/local_chat_file.h"
#include "features/chats/data/local_chat_writer.h"
#include "features/chats/data/local_message_table.h"
#include "gap_probe.h"
#include "platform/thread_slices.h"

namespace {

using namespace lumex;

constexpr int kChats = 300;
constexpr int kMessages = 100'000;
const QString kPassphrase = QStringLiteral("YmVuY2htYXJrLWRhdGFiYXNlLWtleS0zMi1ieXRlcyE=");
const char* const kMeasureLoad = "--measure-load";
const char* const kMeasureOpen = "--measure-open";

struct Fixture {
  QList<LocalChatRecord> chats;
  LocalMessageTable messages;
  // The same rows loaded from the file, as the app holds them: their texts
  // stay in the file.
  std::unique_ptr<LocalMessageTable> loaded;
  QTemporaryDir dir;
  QString path;
  QByteArray key = LocalChatFile::keyFromPassphrase(kPassphrase);
};

// Local copies look like {"n","c","m"} JSON with base64 inside.
QString fakeCopy(std::mt19937& random) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  QString body;
  const int length = 60 + static_cast<int>(random() % 200);
  body.reserve(length);
  for (int i = 0; i < length; ++i) body.append(QLatin1Char(alphabet[random() % 64]));
  return QStringLiteral(R"({"n":"AAECAwQFBgcICQoL","c":")") + body +
         QStringLiteral(R"(","m":"AAECAwQFBgcICQoLDA0ODw=="})");
}

Fixture& fixture() {
  static Fixture* built = [] {
    auto* f = new Fixture;
    std::mt19937 random(7);
    for (int c = 0; c < kChats; ++c)
      f->chats.append({QStringLiteral("chat-%1").arg(c), QStringLiteral("Чат %1").arg(c), c % 5 == 0, false,
                       QStringLiteral("последнее"), 1'700'000'000'000 + c});
    for (int m = 0; m < kMessages; ++m) {
      // Chats are uneven, as real ones are: a few busy, most quiet.
      const int chat =
          static_cast<int>(std::min<double>(kChats - 1, std::pow(random() % 1000 / 1000.0, 2) * kChats));
      LocalMessageRecord row{QStringLiteral("msg-%1").arg(m),
                             QStringLiteral("chat-%1").arg(chat),
                             m % 3 ? QStringLiteral("peer-%1").arg(chat) : QStringLiteral("me"),
                             fakeCopy(random),
                             1'700'000'000'000 + m * 1000LL,
                             false,
                             false,
                             std::nullopt};
      if (m % 4) row.searchIndex = fakeCopy(random);
      f->messages.append(row);
    }
    f->path = LocalChatFile::pathForUser(f->dir.path(), QStringLiteral("bench"));
    LocalChatFile::writeDocument(f->path, f->chats, f->messages.rows(), f->key);
    f->loaded = std::make_unique<LocalMessageTable>(
        std::move(*LocalChatFile::readFile(f->path, f->key).document->messages));
    return f;
  }();
  return *built;
}

QByteArray readFile(const QString& path) {
  QFile file(path);
  file.open(QIODevice::ReadOnly);
  return file.readAll();
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Load(benchmark::State& state) {
  Fixture& f = fixture();
  double loadSeconds = 0;
  double baselineSeconds = 0;
  for (auto _ : state) {
    loadSeconds += secondsOf([&] {
      auto result = LocalChatFile::readFile(f.path, f.key);
      benchmark::DoNotOptimize(result.document->messages->size());
    });
    state.PauseTiming();
    baselineSeconds += secondsOf([&] {
      const QByteArray bytes = readFile(f.path);
      const QByteArrayView view(bytes);
      const QByteArray plaintext =
          AesGcm::open(f.key, view.first(12), view.sliced(12, view.size() - 28), view.last(16), {});
      auto parsed = parseJson(plaintext);
      benchmark::DoNotOptimize(parsed->size());
    });
    state.ResumeTiming();
  }
  state.counters["ratio_to_decrypt_dom"] = baselineSeconds > 0 ? loadSeconds / baselineSeconds : 0;
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// Resident and peak resident size of this process, in MB.
using lumex::bench::residentMb;

// The child's side of BM_LoadMemory: prints "held peak" in MB.
int measureLoad(const QString& path) {
  const QByteArray key = LocalChatFile::keyFromPassphrase(kPassphrase);
  malloc_trim(0);
  const double before = residentMb().first;
  // Restarts the peak count from the current size.
  std::ofstream("/proc/self/clear_refs") << "5";
  auto result = LocalChatFile::readFile(path, key);
  if (!result.document) return 1;
  const double peak = residentMb().second;
  malloc_trim(0);
  const double held = residentMb().first;
  std::printf("%f %f %lld\n", held - before, peak - before,
              static_cast<long long>(result.document->messages->size()));
  return 0;
}

void BM_LoadMemory(benchmark::State& state) {
  Fixture& f = fixture();
  double held = 0, peak = 0;
  for (auto _ : state) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {kMeasureLoad, f.path});
    child.waitForFinished(120000);
    const auto figures = QString::fromLatin1(child.readAllStandardOutput()).split(' ');
    if (figures.size() < 3 || figures.at(2).trimmed().toInt() != kMessages) {
      state.SkipWithError("the child could not load the file");
      return;
    }
    held = figures.at(0).toDouble();
    peak = figures.at(1).toDouble();
  }
  state.counters["held_mb"] = held;
  state.counters["peak_mb"] = peak;
  state.counters["peak_to_held"] = held > 0 ? peak / held : 0;
}

// The child's side of BM_OpenMemory: opens the store as the app does (the
// load in a worker) and prints "held trimmed trim_ms" (MB, MB, ms).
int measureOpen(const QString& path) {
  malloc_trim(0);
  const double before = residentMb().first;
  auto store = DesktopLocalChatStore::create(kPassphrase);
  QEventLoop loop;
  auto opening = [&]() -> QCoro::Task<> {
    co_await store->open(path);
    loop.quit();
  };
  auto task = opening();
  loop.exec();
  // What the open left running settles first.
  QTimer::singleShot(500, &loop, &QEventLoop::quit);
  loop.exec();
  const double held = residentMb().first;
  const auto start = std::chrono::steady_clock::now();
  malloc_trim(0);
  const double trimMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%f %f %f\n", held - before, residentMb().first - before, trimMs);
  return 0;
}

// What trimming the heap after an open would give back: a child opens the
// store and reads its resident size above the size before (open_held_mb),
// then trims the heap (malloc_trim) and reads it again (trim_frees_mb, and
// trim_ms, how long the trim held the allocator's lock).
void BM_OpenMemory(benchmark::State& state) {
  Fixture& f = fixture();
  double held = 0, trimmed = 0, trimMs = 0;
  for (auto _ : state) {
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {kMeasureOpen, f.path});
    child.waitForFinished(120000);
    const auto figures = QString::fromLatin1(child.readAllStandardOutput()).split(' ');
    if (figures.size() < 3) {
      state.SkipWithError("the child could not open the store");
      return;
    }
    held = figures.at(0).toDouble();
    trimmed = figures.at(1).toDouble();
    trimMs = figures.at(2).toDouble();
  }
  state.counters["open_held_mb"] = held;
  state.counters["trim_frees_mb"] = held - trimmed;
  state.counters["trim_ms"] = trimMs;
}

// /0 writes rows held in memory, /1 rows loaded from the file (their texts
// copied from it). The floor is always the rows in memory.
void BM_FullWrite(benchmark::State& state) {
  Fixture& f = fixture();
  const LocalMessageTable& rows = state.range(0) ? *f.loaded : f.messages;
  double writeSeconds = 0;
  double baselineSeconds = 0;
  for (auto _ : state) {
    // Written beside the fixture's file, which the loaded rows read.
    const QString path = f.path + QStringLiteral(".copy");
    writeSeconds += secondsOf([&] { LocalChatFile::writeDocument(path, f.chats, rows.rows(), f.key); });
    state.PauseTiming();
    baselineSeconds += secondsOf([&] {
      QByteArray plaintext;
      LocalChatWriter::serialize(f.chats, f.messages.rows(),
                                 [&](QByteArrayView piece) { plaintext.append(piece); });
      auto bytes = LocalChatFile::encrypt(plaintext, f.key);
      benchmark::DoNotOptimize(bytes.data());
    });
    state.ResumeTiming();
  }
  state.counters["ratio_to_serialise_encrypt"] = baselineSeconds > 0 ? writeSeconds / baselineSeconds : 0;
}

// /0 rows in memory, /1 rows loaded from the file.
void BM_Newest50OfAChat(benchmark::State& state) {
  Fixture& f = fixture();
  const LocalMessageTable& table = state.range(0) ? *f.loaded : f.messages;
  int chat = 0;
  for (auto _ : state) {
    auto rows = table.listNewest(QStringLiteral("chat-%1").arg(chat), 50);
    benchmark::DoNotOptimize(rows.data());
    chat = (chat + 37) % kChats;
  }
}

// Unread: messages of others after the chat's last read time (here the
// time of its 40th newest message), counted for every chat.
void BM_UnreadCountOfEveryChat(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    qint64 total = 0;
    for (int c = 0; c < kChats; ++c) {
      const QString chatId = QStringLiteral("chat-%1").arg(c);
      const auto recent = f.messages.listNewest(chatId, 50);
      const qint64 lastRead = recent.size() > 10 ? recent.at(10).createdAtMillis : 0;
      for (const auto& row : recent)
        total += row.createdAtMillis > lastRead && row.senderId != QLatin1String("me");
    }
    benchmark::DoNotOptimize(total);
  }
}

// The store on the real event loop: one change, the write it schedules on
// the worker, further changes every 2 ms while it runs, and the longest gap
// between ticks of a 1 ms timer meanwhile.
void BM_UiStallDuringWrite(benchmark::State& state) {
  Fixture& f = fixture();
  // The busy loops run from before the store opens: what the open leaves
  // running in the background meets the first write under the same load.
  const bench::CompetingLoad load;
  auto store = DesktopLocalChatStore::create(kPassphrase);
  {
    QEventLoop loop;
    auto opening = [&]() -> QCoro::Task<> {
      co_await store->open(f.path);
      loop.quit();
    };
    auto task = opening();
    loop.exec();
  }
  double maxStallMs = 0;
  double maxStallCpuMs = 0;
  double floorMaxGapMs = 0;
  bench::UiGapProbe::Gap worst;
  double floorAtWorstMs = 0;
  int written = 0;
  int changes = 0;
  QObject::connect(store.get(), &DesktopLocalChatStore::fileWritten, [&] { ++written; });
  for (auto _ : state) {
    const int before = written;
    // The floor, over the same interval: a bare thread ticking a 1 ms sleep.
    bench::FloorThread floor;
    bench::UiGapProbe probe(floor);
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] { probe.tick(); });
    QTimer changer;
    changer.setInterval(2);
    QObject::connect(&changer, &QTimer::timeout, [&] {
      auto change =
          store->insertMessage({QStringLiteral("bench-%1").arg(++changes), QStringLiteral("chat-1"),
                                QStringLiteral("me"), QStringLiteral("x"), 1, false, false, std::nullopt});
      Q_UNUSED(change);
    });
    QEventLoop loop;
    QObject::connect(store.get(), &DesktopLocalChatStore::fileWritten, &loop, &QEventLoop::quit);
    const int64_t startNs = bench::monotonicNs();
    probe.begin();
    auto change =
        store->insertMessage({QStringLiteral("bench-%1").arg(++changes), QStringLiteral("chat-1"),
                              QStringLiteral("me"), QStringLiteral("x"), 1, false, false, std::nullopt});
    ticker.start();
    changer.start();
    if (written == before) loop.exec();
    changer.stop();
    ticker.stop();
    floor.stop();
    std::fprintf(stderr, "write (%s, load average %.2f): %s\n", bench::CompetingLoad::describe(),
                 bench::loadAverage(), probe.describe(floor, startNs).c_str());
    maxStallCpuMs = std::max(maxStallCpuMs, probe.maxOwnCpuMs());
    floorMaxGapMs = std::max(floorMaxGapMs, floor.longestGapMs(startNs));
    if (probe.longest().wallMs > maxStallMs) {
      worst = probe.longest();
      maxStallMs = worst.wallMs;
      floorAtWorstMs = floor.longestGapOverlappingMs(worst.fromNs, worst.toNs);
    }
  }
  state.counters["max_stall_ms"] = maxStallMs;
  state.counters["max_stall_cpu_ms"] = maxStallCpuMs;
  state.counters["stall_own_cpu_ms"] = worst.ownCpuMs;
  state.counters["stall_run_queue_ms"] = worst.runQueueMs;
  state.counters["stall_steal_ms"] = worst.stealMs;
  state.counters["floor_max_gap_ms"] = floorMaxGapMs;
  state.counters["floor_gap_at_stall_ms"] = floorAtWorstMs;
  state.counters["stall_to_floor"] = maxStallMs / floorMaxGapMs;
}

}  // namespace

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OpenMemory)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_FullWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(0)->Arg(1);
BENCHMARK(BM_Newest50OfAChat)->Unit(benchmark::kMicrosecond)->Arg(0)->Arg(1);
BENCHMARK(BM_UnreadCountOfEveryChat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UiStallDuringWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == kMeasureLoad) return measureLoad(QString::fromLocal8Bit(argv[2]));
  if (argc == 3 && std::string(argv[1]) == kMeasureOpen) {
    lumex::requestShortSlices();
    QCoreApplication app(argc, argv);
    return measureOpen(QString::fromLocal8Bit(argv[2]));
  }
  // The UI thread asks for short slices, as the app's host does at start.
  lumex::requestShortSlices();
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
