// The chat list with 1 000 chats in the store: the UI-thread work from
// creating the home shell to its first frame with rows drawn from the device
// snapshot (the goal: ≤ 300 ms), and what one preview event redraws (the goal:
// only the changed row, no model reset).
#include <benchmark/benchmark.h>

#include <QAbstractItemModel>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <ctime>

#include "app/app_root.h"
#include "bench_screens.h"
#include "quick_bench.h"
#include "ui/chatlist/chat_list_source.h"
#include "ui/chatlist/chat_list_view_model.h"
#include "ui/shell/story_source.h"

namespace {

// The snapshot answers at once; the listings keep the snapshot's rows, as a
// store that has not changed since the last run would.
class StoreSource : public lumex::ChatListSource, public lumex::StorySource {
  Q_OBJECT
 public:
  // Both reads below return this list, so a test changes what the screen will load by editing it
  // and then emitting chatPreviewsUpdated.
  QList<lumex::ChatSummary> chats;

  void ensureCloudCallbacks() override {}
  void scheduleHeavyStartupTasksOnce() override {}
  // Copying the QList only shares its data; a later write to `chats` detaches, so rows already
  // handed out keep their old text.
  QCoro::Task<std::optional<QList<lumex::ChatSummary>>> readDeviceCachedChatList() override {
    std::optional<QList<lumex::ChatSummary>> value = chats;
    co_return value;
  }
  QCoro::Task<QList<lumex::ChatSummary>> listChats(bool) override {
    QList<lumex::ChatSummary> value = chats;
    co_return value;
  }
  QCoro::Task<QList<lumex::ChatSummary>> listArchivedChats() override {
    co_return QList<lumex::ChatSummary>();
  }
  QCoro::Task<QList<lumex::ChatSearchHit>> searchChatContent(QString) override {
    co_return QList<lumex::ChatSearchHit>();
  }
  // The syncs and chat actions finish at once without touching `chats`, so a reload can differ
  // only by what the benchmark itself edited.
  QCoro::Task<> syncChatsPull() override { co_return; }
  QCoro::Task<> togglePinned(QString) override { co_return; }
  QCoro::Task<> toggleMuted(QString) override { co_return; }
  QCoro::Task<> toggleArchived(QString) override { co_return; }
  QCoro::Task<> deleteChat(QString) override { co_return; }
  std::optional<QString> peerUserIdForChat(const QString&) const override { return std::nullopt; }
  bool hasApi() const override { return true; }
  QCoro::Task<> syncFromServer(QString) override { co_return; }
  QList<lumex::StoryBucket> listStoryBuckets(const QString&, const QString&) override { return {}; }
  QCoro::Task<> showViewer(QList<lumex::StoryBucket>, int, QString, QString) override { co_return; }
};

// Ids are unique and times fall by one minute per index, so the list is already newest first: chat
// 999 is 16 h 39 min old. The moduli mix the row kinds: chat 10 is a group with 3 unread, chat 0
// is both group and channel with none.
QList<lumex::ChatSummary> thousandChats() {
  QList<lumex::ChatSummary> chats;
  const QDateTime now = QDateTime::currentDateTime();
  for (int i = 0; i < 1000; ++i) {
    lumex::ChatSummary chat;
    chat.id = QStringLiteral("chat-%1").arg(i);
    chat.title = QStringLiteral("Чат номер %1").arg(i);
    chat.avatar = QStringLiteral("Ч");
    chat.isGroup = i % 5 == 0;
    chat.isChannel = i % 17 == 0;
    chat.lastMessagePreview = QStringLiteral("Последнее сообщение %1 :smile_mini_kiss_mini:").arg(i);
    chat.updatedAt = now.addSecs(-60 * i);
    chat.unreadCount = i % 7;
    chats.append(chat);
  }
  return chats;
}

// Runs the event loop for the whole interval, so timers, queued calls and rendering go on
// meanwhile.
void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The engine owns the root window, so `window` must not be used once the Shell is gone.
struct Shell {
  QQmlApplicationEngine engine;
  QQuickWindow* window = nullptr;
  lumex::ChatListViewModel* screen = nullptr;
};

// Loads the shell and waits for a frame that shows chat rows.
bool firstFrameWithRows(Shell& shell) {
  // Callers put their source into screens() before this call, since the shell is built from that
  // context.
  lumex::prepareAppEngine(shell.engine, lumex::bench::screens());
  shell.engine.loadData(lumex::bench::kShellRoot, QUrl(QStringLiteral("qrc:/bench/Root.qml")));
  if (shell.engine.rootObjects().isEmpty()) return false;
  shell.window = qobject_cast<QQuickWindow*>(shell.engine.rootObjects().constFirst());
  // A missing pane, or a property of another type, gives null and an immediate false instead of a
  // ten-second wait.
  QQuickItem* pane = lumex::bench::findNamed(shell.window->contentItem(), QStringLiteral("chatsListPane"));
  shell.screen = pane ? pane->property("screen").value<lumex::ChatListViewModel*>() : nullptr;
  if (!shell.screen) return false;
  QEventLoop loop;
  bool shown = false;
  // Frames swapped while the model is still empty are passed over. The loop as context ends the
  // connection on return; the window lives on, and the lambda refers to locals of this call.
  QObject::connect(shell.window, &QQuickWindow::frameSwapped, &loop, [&] {
    if (shell.screen->rows()->rowCount() > 0) {
      shown = true;
      loop.quit();
    }
  });
  // Without this limit, a shell that never gets rows would block forever; here `shown` stays false
  // and the caller reports the error.
  QTimer::singleShot(10000, &loop, &QEventLoop::quit);
  loop.exec();
  return shown;
}

// Each iteration builds a new engine and window, so nothing loaded by the previous Shell's engine
// is reused. The counter takes this thread's CPU time, which leaves out idle waiting, and is read
// before the Shell is torn down.
void BM_ChatListFirstFrameFromSnapshot(benchmark::State& state) {
  StoreSource source;
  source.chats = thousandChats();
  lumex::bench::screens().chatList = &source;
  lumex::bench::screens().stories = &source;
  double cpu = 0;
  for (auto _ : state) {
    const double start = lumex::bench::threadCpuMs();
    Shell shell;
    if (!firstFrameWithRows(shell)) {
      state.SkipWithError("no rows on screen");
      break;
    }
    cpu += lumex::bench::threadCpuMs() - start;
  }
  // A mean: 1000 ms over 5 openings gives 200. The lower bound of 1 avoids dividing by zero.
  state.counters["ui_thread_cpu_ms"] = cpu / double(std::max<int64_t>(1, state.iterations()));
  state.counters["budget_ms"] = 300;
  // `source` is a local, so the shared context must stop pointing at it before it goes; the break
  // above also arrives here.
  lumex::bench::screens().chatList = lumex::test::standInScreens().chatList;
  lumex::bench::screens().stories = lumex::test::standInScreens().stories;
}

// One shell, opened outside the timed loop, serves all events, so the figures leave out its
// loading.
void BM_ChatListPreviewEvent(benchmark::State& state) {
  StoreSource source;
  source.chats = thousandChats();
  lumex::bench::screens().chatList = &source;
  lumex::bench::screens().stories = &source;
  Shell shell;
  if (!firstFrameWithRows(shell)) {
    state.SkipWithError("no rows on screen");
    return;
  }
  QAbstractItemModel* rows = shell.screen->rows();
  int resets = 0;
  int changed = 0;
  int structural = 0;
  // Connected only after the first frame with rows, so the initial fill is not counted.
  QObject::connect(rows, &QAbstractItemModel::modelReset, [&] { ++resets; });
  QObject::connect(rows, &QAbstractItemModel::dataChanged, [&] { ++changed; });
  // Inserts, removals and moves share one count, which rises by one per signal whatever its range.
  QObject::connect(rows, &QAbstractItemModel::rowsInserted, [&] { ++structural; });
  QObject::connect(rows, &QAbstractItemModel::rowsRemoved, [&] { ++structural; });
  QObject::connect(rows, &QAbstractItemModel::rowsMoved, [&] { ++structural; });
  double cpu = 0;
  int events = 0;
  for (auto _ : state) {
    // The event number makes each text new, so every reload has a real difference to show. The
    // time stays the same, which gives the row no reason to move.
    source.chats[3].lastMessagePreview = QStringLiteral("Новое сообщение %1").arg(events);
    const double start = lumex::bench::threadCpuMs();
    emit source.chatPreviewsUpdated();
    // Idle time in this wait adds nothing to the CPU counter, though the benchmark's own wall time
    // includes all 120 ms.
    spin(120);  // the 80 ms delay, then the reload and one frame
    cpu += lumex::bench::threadCpuMs() - start;
    ++events;
  }
  state.counters["rows_changed_per_event"] = double(changed) / events;
  // Resets and structural changes stay totals, not per-event means, so a single one in the run
  // shows as 1.
  state.counters["model_resets"] = resets;
  state.counters["rows_inserted_removed_moved"] = structural;
  state.counters["ui_thread_cpu_ms_per_event"] = cpu / events;
  lumex::bench::screens().chatList = lumex::test::standInScreens().chatList;
  lumex::bench::screens().stories = lumex::test::standInScreens().stories;
}

// Fixed counts keep the library from choosing its own; ten events alone wait at least 1.2 s.
BENCHMARK(BM_ChatListFirstFrameFromSnapshot)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatListPreviewEvent)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return lumex::bench::runQuickBenchmarks(argc, argv); }

#include "chat_list_bench.moc"
