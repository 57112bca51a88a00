// The chats repository on a chat of 10 000 stored local copies:
//  - BM_FirstReadablePage: a fresh repository (empty cache) reads the chat's
//    newest page; counters: page_ms is the UI-thread CPU time of listMessages
//    (placeholders), readable_ms the wall time until all 50 messages were
//    emitted readable by the background decryption (goal at most 30).
//  - BM_SendTextOptimistic: sendTextMessage in a direct chat with a known
//    peer; counter ui_ms is the UI-thread CPU time until the optimistic
//    message is back (goal at most 1). The post itself runs afterwards and is
//    not measured (its address is closed here, so it fails fast).
//  - BM_SearchIndexed/<n>: searchChatContent over n messages (10 000 and
//    100 000) with search entries in 20 chats, a word found in one message
//    of fifty; counter search_ms is the wall time of one search (goal at most
//    50), search_cpu_ms its CPU time over all the process's threads (goal:
//    linear, 10x the entries at most 11x the CPU time), after a first
//    search of the session whose wall time is first_search_ms (goal at most
//    300 at 100 000). The floors, measured in the same run: scan_floor_ms,
//    one pass of a string matcher over every entry's text lying in one
//    piece of memory (search_to_floor is search_ms over it), and
//    open_floor_ms, opening every entry with bare AES-GCM (nonce, ciphertext
//    and tag already decoded) over the same worker threads, just before
//    and just after the first search (open_floor_after_ms; first_to_floor
//    is first_search_ms over their mean); first_cpu_ms is the CPU time of
//    all the process's threads over the first search (the busy loops are
//    processes of their own, not in it). The benchmark runs its competing
//    load itself while it searches, a busy loop on each of its two cores
//    (competing_load.h): run it pinned, `taskset -c 6,7`.
//  - BM_SearchAfterNewMessage: the same search after a new message with its
//    search entry was stored in one chat; search_ms as above.

#include <benchmark/benchmark.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringMatcher>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "base/json/json.h"
#include "bench_support.h"
#include "competing_load.h"
#include "core/crypto/aes_gcm.h"
#include "core/crypto/crypto_bytes.h"
#include "platform/worker_threads.h"
#include "stored_chat.h"

namespace {

using namespace lumex;
using namespace lumex::bench;

const QString kChat = kStoredChat;

using World = StoredChatWorld;

World& world() {
  static World* built = new World;
  return *built;
}

void BM_FirstReadablePage(benchmark::State& state) {
  World& w = world();
  double pageMs = 0;
  double readableMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto repository = w.repository();
    int readable = 0;
    QObject::connect(repository.get(), &ChatsRepository::messagesDecrypted,
                     [&readable](const DecryptedChatMessages& batch) { readable += batch.messages.size(); });
    state.ResumeTiming();

    QElapsedTimer wall;
    wall.start();
    const double cpuStart = threadCpuMs();
    const QList<ChatMessage> page = finish(repository->listMessages(kChat));
    pageMs += threadCpuMs() - cpuStart;
    while (readable < page.size()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    readableMs += wall.nsecsElapsed() / 1e6;

    state.PauseTiming();
    drain(*repository);
    repository.reset();
    state.ResumeTiming();
  }
  state.counters["page_ms"] = pageMs / static_cast<double>(state.iterations());
  state.counters["readable_ms"] = readableMs / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FirstReadablePage)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SendTextOptimistic(benchmark::State& state) {
  World& w = world();
  auto repository = w.repository();
  double uiMs = 0;
  int n = 0;
  gEventTurns = 0;
  for (auto _ : state) {
    const double cpuStart = threadCpuMs();
    const auto message = finish(repository->sendTextMessage(kChat, QStringLiteral("Привет %1").arg(++n)));
    uiMs += threadCpuMs() - cpuStart;
    benchmark::DoNotOptimize(message);
    state.PauseTiming();
    drain(*repository);
    state.ResumeTiming();
  }
  state.counters["ui_ms"] = uiMs / static_cast<double>(state.iterations());
  // Sends that needed the event loop before their message was back.
  state.counters["waited"] = gEventTurns;
}
BENCHMARK(BM_SendTextOptimistic)->Unit(benchmark::kMicrosecond)->Iterations(200);

struct SearchWorld {
  static constexpr int kChats = 20;
  World& base = world();
  QTemporaryDir dir;
  LocalChatsDatabase localDb{&benchPassphrase, dir.path()};
  RemoteCloudDatabase cloud{base.api, base.auth, localDb, base.crypto};
  // What the floors work on: every entry's text, and its sealed parts.
  struct Sealed {
    QByteArray key;
    QByteArray nonce;
    QByteArray ciphertext;
    QByteArray tag;
    QByteArray associatedData;
  };
  QStringList texts;
  std::vector<Sealed> sealed;
  std::vector<QByteArray> keys;

  explicit SearchWorld(int rows) {
    for (int c = 0; c < kChats; ++c) {
      LocalChatRecord chat;
      chat.id = QStringLiteral("search_chat_%1").arg(c);
      chat.title = QStringLiteral("Чат %1").arg(c);
      finish(localDb.upsertChat(chat));
    }
    keys.resize(kChats);
    for (int i = 0; i < rows; ++i) {
      const QString text = i % 50 ? QStringLiteral("обычное сообщение номер %1 про планы на вечер").arg(i)
                                  : QStringLiteral("встречаемся у фонтана в %1").arg(i);
      store(i % kChats, QStringLiteral("s%1").arg(i), text, 1'700'000'000'000 + i * 1000LL);
    }
    // The store writes its file in a worker; that write of the fixture's
    // rows is over before anything is timed. Objects the building left to
    // delete later go now: without an event loop of the app's own they
    // would stay queued, and every turn of the loop would walk them again.
    finish(localDb.flush());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // A message of the chat numbered `chat` with its search entry.
  void store(int chat, const QString& id, const QString& text, qint64 createdAtMillis) {
    const QString chatId = QStringLiteral("search_chat_%1").arg(chat);
    ParsedEnvelope envelope;
    envelope.body = text;
    LocalMessageRecord row;
    row.id = id;
    row.chatId = chatId;
    row.senderId = QStringLiteral("u_peer");
    // The indexed pass never opens the message itself.
    row.ciphertext = QStringLiteral("[plain]") + MessageEnvelopeCodec::encodeV1(envelope);
    row.createdAtMillis = createdAtMillis;
    row.searchIndex =
        finish(base.crypto.encryptLocalStoredCopy(chatId, id + QStringLiteral(":search"), text));
    finish(localDb.insertMessage(row));
    texts.append(text);
    QByteArray& key = keys[static_cast<size_t>(chat)];
    if (key.isEmpty())
      key = finish(base.crypto.chatCrypto().exportChatKeyBytes(chatId)).value_or(QByteArray());
    const std::optional<Json> copy = parseJsonObject(row.searchIndex->toUtf8());
    if (!copy) return;
    auto part = [&copy](const char* name) {
      return b64Decode(member(*copy, name)->get_ref<const std::string&>());
    };
    sealed.push_back({key, part("n"), part("c"), part("m"),
                      (chatId + QLatin1Char(':') + id + QStringLiteral(":search")).toUtf8()});
  }

  std::unique_ptr<ChatsRepository> repository() {
    return std::make_unique<ChatsRepository>(base.account, base.auth, cloud, base.crypto, localDb,
                                             base.mediaCache, &base.upload, base.api, base.preferences);
  }

  // Wall time of one pass of a matcher over every text in one piece.
  double scanFloorMs(const QString& needle) const {
    QString all;
    for (const QString& text : texts) all.append(text).append(QChar(u'\0'));
    const QStringMatcher matcher(needle, Qt::CaseSensitive);
    double best = 1e18;
    qsizetype found = 0;
    for (int round = 0; round < 5; ++round) {
      QElapsedTimer wall;
      wall.start();
      found = 0;
      for (qsizetype at = matcher.indexIn(all, 0); at >= 0; at = matcher.indexIn(all, at + needle.size()))
        ++found;
      best = std::min(best, wall.nsecsElapsed() / 1e6);
    }
    benchmark::DoNotOptimize(found);
    return best;
  }

  // Wall time of opening every entry with bare AES-GCM over the workers.
  double openFloorMs() const {
    constexpr size_t piece = 2000;
    std::vector<std::pair<size_t, size_t>> pieces;
    for (size_t from = 0; from < sealed.size(); from += piece)
      pieces.push_back({from, std::min(sealed.size(), from + piece)});
    QElapsedTimer wall;
    wall.start();
    QtConcurrent::blockingMap(foregroundPool(), pieces, [this](const std::pair<size_t, size_t>& range) {
      for (size_t i = range.first; i < range.second; ++i) {
        const Sealed& entry = sealed[i];
        benchmark::DoNotOptimize(
            AesGcm::open(entry.key, entry.nonce, entry.ciphertext, entry.tag, entry.associatedData));
      }
    });
    return wall.nsecsElapsed() / 1e6;
  }
};

// Built once per size, for both search benchmarks.
SearchWorld* searchWorld(int rows) {
  static std::map<int, SearchWorld*> built;
  SearchWorld*& world = built[rows];
  if (!world) world = new SearchWorld(rows);
  return world;
}

// Runs the benchmark's searches, `before` ahead of each outside the timing,
// and sets the counters search_ms and hits.
void timeSearches(benchmark::State& state, ChatsRepository& repository, const std::function<void()>& before) {
  double searchMs = 0;
  double searchCpuMs = 0;
  double searchAllCpuMs = 0;
  qsizetype found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    before();
    state.ResumeTiming();
    QElapsedTimer wall;
    wall.start();
    const double cpuBefore = bench::threadCpuMs();
    const double allCpuBefore = bench::processCpuMs();
    const QList<ChatSearchHit> hits = finish(repository.searchChatContent(QStringLiteral("ФОНТАНА")));
    searchMs += wall.nsecsElapsed() / 1e6;
    searchCpuMs += bench::threadCpuMs() - cpuBefore;
    searchAllCpuMs += bench::processCpuMs() - allCpuBefore;
    found = hits.size();
    benchmark::DoNotOptimize(hits);
  }
  drain(repository);
  state.counters["search_ms"] = searchMs / static_cast<double>(state.iterations());
  state.counters["search_ui_cpu_ms"] = searchCpuMs / static_cast<double>(state.iterations());
  // The work of a search, on every thread of the process (the busy loops
  // are processes of their own): what grows with the entries, where the
  // wall time under the loops also holds the waits for a core.
  state.counters["search_cpu_ms"] = searchAllCpuMs / static_cast<double>(state.iterations());
  state.counters["hits"] = static_cast<double>(found);
}

void BM_SearchIndexed(benchmark::State& state) {
  SearchWorld* built = searchWorld(static_cast<int>(state.range(0)));
  auto repository = built->repository();
  // The machine is busy while the user searches (competing_load.h); the
  // floors run under the same load, just before and just after.
  const bench::CompetingLoad load;
  const double loadAverage = bench::loadAverage();
  const double openFloorMs = built->openFloorMs();
  // The session's first search opens every entry; later ones reuse them.
  QElapsedTimer first;
  first.start();
  const double firstCpuBefore = bench::threadCpuMs();
  const double firstAllCpuBefore = bench::processCpuMs();
  benchmark::DoNotOptimize(finish(repository->searchChatContent(QStringLiteral("фонтан"))));
  const double firstMs = first.nsecsElapsed() / 1e6;
  const double firstCpuMs = bench::threadCpuMs() - firstCpuBefore;
  const double firstAllCpuMs = bench::processCpuMs() - firstAllCpuBefore;
  const double openFloorAfterMs = built->openFloorMs();
  timeSearches(state, *repository, [] {});
  const double scanFloorMs = built->scanFloorMs(QStringLiteral("фонтана"));
  std::fprintf(stderr,
               "search of %lld entries (%s, load average %.2f): first %.1f ms, open floor %.1f ms before and "
               "%.1f ms after; UI thread CPU %.1f ms, all threads' CPU %.1f ms\n",
               static_cast<long long>(state.range(0)), bench::CompetingLoad::describe(), loadAverage, firstMs,
               openFloorMs, openFloorAfterMs, firstCpuMs, firstAllCpuMs);
  state.counters["first_search_ms"] = firstMs;
  state.counters["first_ui_cpu_ms"] = firstCpuMs;
  state.counters["first_cpu_ms"] = firstAllCpuMs;
  state.counters["open_floor_ms"] = openFloorMs;
  state.counters["open_floor_after_ms"] = openFloorAfterMs;
  state.counters["first_to_floor"] = firstMs / ((openFloorMs + openFloorAfterMs) / 2);
  state.counters["load_average"] = loadAverage;
  state.counters["scan_floor_ms"] = scanFloorMs;
  state.counters["search_to_floor"] = state.counters["search_ms"] / scanFloorMs;
}
BENCHMARK(BM_SearchIndexed)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(10);

// As BM_SearchIndexed, but a message with its search entry arrives in one
// chat before each search, as in a chat that is live while the user types.
void BM_SearchAfterNewMessage(benchmark::State& state) {
  SearchWorld* built = searchWorld(100'000);
  auto repository = built->repository();
  finish(repository->searchChatContent(QStringLiteral("фонтан")));
  int n = 0;
  timeSearches(state, *repository, [built, &n] {
    ++n;
    built->store(n % SearchWorld::kChats, QStringLiteral("new%1").arg(n),
                 QStringLiteral("у фонтана через час %1").arg(n), 1'800'000'000'000 + n);
  });
}
BENCHMARK(BM_SearchAfterNewMessage)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
