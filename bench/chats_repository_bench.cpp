// The chats repository on a chat of 10 000 stored local copies:
//  - BM_FirstReadablePage: a fresh repository (empty cache) reads the chat's
//    newest page; counters: page_ms is the UI-thread CPU time of listMessages
//    (placeholders), readable_ms the wall time until all 50 messages were
//    emitted readable by the background decryption (goal at most 30).
//  - BM_SendTextOptimistic: sendTextMessage in a direct chat with a known
//    peer; counter ui_ms is the UI-thread CPU time until the optimistic
//    message is back (goal at most 1). The post itself runs afterwards and is
//    not measured (its address is closed here, so it fails fast).
//  - BM_SearchIndexed: searchChatContent over 100 000 messages with search
//    entries in 20 chats, a word found in one message of fifty; counter
//    search_ms is the wall time of one search (goal at most 50), after a
//    first search of the session whose wall time is first_search_ms.
//  - BM_SearchAfterNewMessage: the same search after a new message with its
//    search entry was stored in one chat; search_ms as above.

#include <benchmark/benchmark.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "bench_support.h"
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
  static constexpr int kIndexedRows = 100'000;
  World& base = world();
  QTemporaryDir dir;
  LocalChatsDatabase localDb{&benchPassphrase, dir.path()};
  RemoteCloudDatabase cloud{base.api, base.auth, localDb, base.crypto};

  SearchWorld() {
    for (int c = 0; c < kChats; ++c) {
      LocalChatRecord chat;
      chat.id = QStringLiteral("search_chat_%1").arg(c);
      chat.title = QStringLiteral("Чат %1").arg(c);
      finish(localDb.upsertChat(chat));
    }
    for (int i = 0; i < kIndexedRows; ++i) {
      const QString text = i % 50 ? QStringLiteral("обычное сообщение номер %1 про планы на вечер").arg(i)
                                  : QStringLiteral("встречаемся у фонтана в %1").arg(i);
      store(i % kChats, QStringLiteral("s%1").arg(i), text, 1'700'000'000'000 + i * 1000LL);
    }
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
  }

  std::unique_ptr<ChatsRepository> repository() {
    return std::make_unique<ChatsRepository>(base.account, base.auth, cloud, base.crypto, localDb,
                                             base.mediaCache, &base.upload, base.api, base.preferences);
  }
};

// Built once, for both search benchmarks.
SearchWorld* searchWorld() {
  static SearchWorld* built = new SearchWorld;
  return built;
}

// Runs the benchmark's searches, `before` ahead of each outside the timing,
// and sets the counters search_ms and hits.
void timeSearches(benchmark::State& state, ChatsRepository& repository, const std::function<void()>& before) {
  double searchMs = 0;
  qsizetype found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    before();
    state.ResumeTiming();
    QElapsedTimer wall;
    wall.start();
    const QList<ChatSearchHit> hits = finish(repository.searchChatContent(QStringLiteral("ФОНТАНА")));
    searchMs += wall.nsecsElapsed() / 1e6;
    found = hits.size();
    benchmark::DoNotOptimize(hits);
  }
  drain(repository);
  state.counters["search_ms"] = searchMs / static_cast<double>(state.iterations());
  state.counters["hits"] = static_cast<double>(found);
}

void BM_SearchIndexed(benchmark::State& state) {
  auto repository = searchWorld()->repository();
  // The session's first search opens every entry; later ones reuse them.
  QElapsedTimer first;
  first.start();
  benchmark::DoNotOptimize(finish(repository->searchChatContent(QStringLiteral("фонтан"))));
  const double firstMs = first.nsecsElapsed() / 1e6;
  timeSearches(state, *repository, [] {});
  state.counters["first_search_ms"] = firstMs;
}
BENCHMARK(BM_SearchIndexed)->Unit(benchmark::kMillisecond)->Iterations(10);

// As BM_SearchIndexed, but a message with its search entry arrives in one
// chat before each search, as in a chat that is live while the user types.
void BM_SearchAfterNewMessage(benchmark::State& state) {
  SearchWorld* built = searchWorld();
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
