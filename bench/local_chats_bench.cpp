// The local message file with a generated fixture of 100 000 messages in 300
// chats: loading, one full write, the 50 newest of a chat and the unread
// count of every chat. A write's cost is set against serialising and
// encrypting the same document once in the same run (counter
// ratio_to_serialise_encrypt; goal at most 2), and the UI loop's longest
// stall while a write runs is taken from a 1 ms timer (counter max_stall_ms;
// goal at most 16). On a loaded machine the wall-clock gap also counts time
// the scheduler gave to other processes, so max_stall_cpu_ms adds the UI
// thread's own CPU time between two ticks: what our code kept it busy for.

#include <benchmark/benchmark.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <cmath>
#include <random>

#include "features/chats/data/desktop_local_chat_store.h"
#include "features/chats/data/local_chat_file.h"
#include "features/chats/data/local_message_table.h"

namespace {

using namespace lumex;

constexpr int kChats = 300;
constexpr int kMessages = 100'000;
const QString kPassphrase = QStringLiteral("YmVuY2htYXJrLWRhdGFiYXNlLWtleS0zMi1ieXRlcyE=");

struct Fixture {
  QList<LocalChatRecord> chats;
  LocalMessageTable messages;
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
      f->messages.append(std::move(row));
    }
    f->path = LocalChatFile::pathForUser(f->dir.path(), QStringLiteral("bench"));
    LocalChatFile::writeAtomically(
        f->path, LocalChatFile::encrypt(LocalChatFile::serialize(f->chats, f->messages.rows()), f->key));
    return f;
  }();
  return *built;
}

double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_Load(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    QFile file(f.path);
    file.open(QIODevice::ReadOnly);
    auto result = LocalChatFile::decode(file.readAll(), f.key);
    benchmark::DoNotOptimize(result.document->messages->size());
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_FullWrite(benchmark::State& state) {
  Fixture& f = fixture();
  double writeSeconds = 0;
  double baselineSeconds = 0;
  for (auto _ : state) {
    writeSeconds += secondsOf([&] {
      LocalChatFile::writeAtomically(
          f.path, LocalChatFile::encrypt(LocalChatFile::serialize(f.chats, f.messages.rows()), f.key));
    });
    state.PauseTiming();
    baselineSeconds += secondsOf([&] {
      auto bytes = LocalChatFile::encrypt(LocalChatFile::serialize(f.chats, f.messages.rows()), f.key);
      benchmark::DoNotOptimize(bytes.data());
    });
    state.ResumeTiming();
  }
  state.counters["ratio_to_serialise_encrypt"] = baselineSeconds > 0 ? writeSeconds / baselineSeconds : 0;
}

void BM_Newest50OfAChat(benchmark::State& state) {
  Fixture& f = fixture();
  int chat = 0;
  for (auto _ : state) {
    auto rows = f.messages.listNewest(QStringLiteral("chat-%1").arg(chat), 50);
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
// the worker, and the longest gap between ticks of a 1 ms timer meanwhile.
void BM_UiStallDuringWrite(benchmark::State& state) {
  Fixture& f = fixture();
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
  int written = 0;
  QObject::connect(store.get(), &DesktopLocalChatStore::fileWritten, [&] { ++written; });
  for (auto _ : state) {
    const int before = written;
    QElapsedTimer sinceTick;
    double cpuAtTick = threadCpuMs();
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      maxStallMs = std::max(maxStallMs, sinceTick.nsecsElapsed() / 1e6);
      const double cpu = threadCpuMs();
      maxStallCpuMs = std::max(maxStallCpuMs, cpu - cpuAtTick);
      cpuAtTick = cpu;
      sinceTick.restart();
    });
    QEventLoop loop;
    QObject::connect(store.get(), &DesktopLocalChatStore::fileWritten, &loop, &QEventLoop::quit);
    auto change =
        store->insertMessage({QStringLiteral("bench-%1").arg(before), QStringLiteral("chat-1"),
                              QStringLiteral("me"), QStringLiteral("x"), 1, false, false, std::nullopt});
    sinceTick.start();
    cpuAtTick = threadCpuMs();
    ticker.start();
    if (written == before) loop.exec();
    ticker.stop();
  }
  state.counters["max_stall_ms"] = maxStallMs;
  state.counters["max_stall_cpu_ms"] = maxStallCpuMs;
}

}  // namespace

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FullWrite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Newest50OfAChat)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UnreadCountOfEveryChat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UiStallDuringWrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
