// Reads of the chats repository that must not grow with what they do not
// serve, through the real repository and local file:
//  - BM_UnreadCounts/<chats>/<rows per chat>: a fresh repository lists every
//    chat with its unread count (each chat read up to fifteen messages
//    before its newest); counter ms is the wall time of the listing. The
//    listing takes every chat of the store: run each size in a process of
//    its own (--benchmark_filter), as the store keeps what earlier sizes
//    added. Goal: linear
//    in the number of chats (1 000 chats at most 11x 100 chats) and flat in
//    the chats' length (100 chats of 1 000 rows at most 1.2x 100 chats of
//    100).
//  - BM_NewestPage/<rows>: a fresh repository reads the newest page of a
//    chat of 1 000 or 10 000 local copies until all 50 are readable;
//    counters page_ms (UI-thread CPU of listMessages) and readable_ms (wall).
//    Goal: flat in the chat's length (10 000 at most 1.2x 1 000).
// Beside each, floor_ms: the local table's own answer (the rows after each
// read mark, the newest page, copied out of the rows in memory), measured
// in the same run. The scaling ratios are printed at the end.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>
#include <map>
#include <memory>

#include "bench_support.h"
#include "features/chats/data/local_message_table.h"
#include "stored_chat.h"

namespace {

using namespace lumex;
using namespace lumex::bench;

constexpr int kUnreadPerChat = 5;

QString chatOf(int chats, int rows, int i) { return QStringLiteral("c%1_%2_%3").arg(chats).arg(rows).arg(i); }

struct World : StoredChatWorld {
  // Chats filled with plain rows (the listing decrypts nothing), a third of
  // them own; and a chat of 1 000 local copies beside the 10 000 of the base.
  void fillChats(int chats, int rows) {
    const QString key = QStringLiteral("%1/%2").arg(chats).arg(rows);
    if (filled.contains(key)) return;
    filled.insert(key, true);
    for (int c = 0; c < chats; ++c) {
      LocalChatRecord chat;
      chat.id = chatOf(chats, rows, c);
      chat.title = QStringLiteral("Чат %1").arg(c);
      chat.lastMessagePreview = QStringLiteral("Сообщение");
      chat.updatedAtMillis = kFirstMessageMillis + rows * 1000LL;
      finish(localDb.upsertChat(chat));
      for (int i = 0; i < rows; ++i) {
        LocalMessageRecord row;
        row.id = QStringLiteral("%1_m%2").arg(chat.id).arg(i);
        row.chatId = chat.id;
        row.senderId = i % 3 ? QStringLiteral("u_peer") : QStringLiteral("u_bench");
        row.ciphertext = QStringLiteral("[plain]{\"v\":1,\"body\":\"Сообщение номер %1\"}").arg(i);
        row.createdAtMillis = kFirstMessageMillis + i * 1000LL;
        finish(localDb.insertMessage(row));
      }
    }
  }
  // A repository that has read every chat up to a few messages before its newest.
  std::unique_ptr<ChatsRepository> readRepository(int chats, int rows) {
    auto made = repository();
    made->metadata().lastReadAt.insert(kStoredChat,
                                       kFirstMessageMillis + (kStoredRows - 1 - kUnreadPerChat * 3) * 1000LL);
    for (int c = 0; c < chats; ++c) {
      made->metadata().lastReadAt.insert(chatOf(chats, rows, c),
                                         kFirstMessageMillis + (rows - 1 - kUnreadPerChat * 3) * 1000LL);
    }
    return made;
  }
  QHash<QString, bool> filled;
};

World& world() {
  static World* built = new World;
  return *built;
}

// The figures kept for the ratios printed at the end.
std::map<std::string, double>& figures() {
  static std::map<std::string, double> kept;
  return kept;
}

void BM_UnreadCounts(benchmark::State& state) {
  World& w = world();
  const int chats = static_cast<int>(state.range(0));
  const int rows = static_cast<int>(state.range(1));
  w.fillChats(chats, rows);
  double ms = 0;
  double floorMs = 0;
  qint64 unread = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto repository = w.readRepository(chats, rows);
    state.ResumeTiming();
    QElapsedTimer wall;
    wall.start();
    const QList<ChatSummary> list = finish(repository->listChats(true));
    ms += wall.nsecsElapsed() / 1e6;
    state.PauseTiming();
    unread = 0;
    for (const ChatSummary& summary : list) unread += summary.unreadCount;
    drain(*repository);
    repository.reset();
    state.ResumeTiming();
  }
  // The table alone: the same counts, straight from the rows in memory.
  {
    LocalMessageTable table;
    for (const LocalMessageRecord& row :
         finish(w.localDb.openStore()->listChatMessages(chatOf(chats, rows, 0)))) {
      for (int c = 0; c < chats; ++c) {
        LocalMessageRecord copy = row;
        copy.chatId = chatOf(chats, rows, c);
        table.append(copy);
      }
    }
    // The rows after each read mark copied out: what an answer needs at least.
    QElapsedTimer wall;
    wall.start();
    qint64 counted = 0;
    for (int c = 0; c < chats; ++c)
      counted += table.listNewest(chatOf(chats, rows, c), kUnreadPerChat * 3).size();
    floorMs = wall.nsecsElapsed() / 1e6;
    benchmark::DoNotOptimize(counted);
  }
  const double mean = ms / static_cast<double>(state.iterations());
  state.counters["ms"] = mean;
  state.counters["floor_ms"] = floorMs;
  state.counters["unread"] = static_cast<double>(unread);
  figures()["unread/" + std::to_string(chats) + "/" + std::to_string(rows)] = mean;
}
BENCHMARK(BM_UnreadCounts)
    ->Args({100, 100})
    ->Args({1000, 100})
    ->Args({100, 1000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

void BM_NewestPage(benchmark::State& state) {
  World& w = world();
  const int rows = static_cast<int>(state.range(0));
  // The base world's chat has 10 000 copies; a shorter one is made once.
  static const QString shortChat = QStringLiteral("direct_bench_short");
  QString chatId = kStoredChat;
  if (rows != kStoredRows) {
    chatId = shortChat;
    if (!w.filled.contains(shortChat)) {
      w.filled.insert(shortChat, true);
      LocalChatRecord chat;
      chat.id = shortChat;
      chat.title = QStringLiteral("Коротко");
      finish(w.localDb.upsertChat(chat));
      for (int i = 0; i < rows; ++i) w.storeMessage(i, shortChat);
    }
  }
  double pageMs = 0;
  double readableMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto repository = w.repository();
    repository->metadata().peerUserId.insert(chatId, QStringLiteral("u_peer"));
    int readable = 0;
    QObject::connect(repository.get(), &ChatsRepository::messagesDecrypted,
                     [&readable](const DecryptedChatMessages& batch) { readable += batch.messages.size(); });
    state.ResumeTiming();
    QElapsedTimer wall;
    wall.start();
    const double cpuStart = threadCpuMs();
    const QList<ChatMessage> page = finish(repository->listMessages(chatId));
    pageMs += threadCpuMs() - cpuStart;
    while (readable < page.size()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    readableMs += wall.nsecsElapsed() / 1e6;
    state.PauseTiming();
    drain(*repository);
    repository.reset();
    state.ResumeTiming();
  }
  QElapsedTimer wall;
  wall.start();
  const QList<LocalMessageRecord> newest = finish(w.localDb.listRecentChatMessages(chatId));
  benchmark::DoNotOptimize(newest.size());
  state.counters["floor_ms"] = wall.nsecsElapsed() / 1e6;
  const double n = static_cast<double>(state.iterations());
  state.counters["page_ms"] = pageMs / n;
  state.counters["readable_ms"] = readableMs / n;
  figures()["page/" + std::to_string(rows)] = pageMs / n;
  figures()["readable/" + std::to_string(rows)] = readableMs / n;
}
BENCHMARK(BM_NewestPage)->Arg(1000)->Arg(kStoredRows)->Unit(benchmark::kMillisecond)->Iterations(10);

void printRatio(const char* label, const std::string& a, const std::string& b, const char* goal) {
  const auto x = figures().find(a);
  const auto y = figures().find(b);
  if (x == figures().end() || y == figures().end() || y->second <= 0) return;
  std::printf("  %-44s %8.2f ms / %8.2f ms = %5.2fx  (goal %s)\n", label, x->second, y->second,
              x->second / y->second, goal);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nscaling\n");
  printRatio("unread counts, 1 000 chats vs 100", "unread/1000/100", "unread/100/100", "at most 11x");
  printRatio("unread counts, chats of 1 000 rows vs 100", "unread/100/1000", "unread/100/100",
             "at most 1.2x");
  printRatio("newest page CPU, 10 000 rows vs 1 000", "page/10000", "page/1000", "at most 1.2x");
  printRatio("newest page readable, 10 000 rows vs 1 000", "readable/10000", "readable/1000", "at most 1.2x");
  benchmark::Shutdown();
  return 0;
}
