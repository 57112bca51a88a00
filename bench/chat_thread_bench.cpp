// Opening a chat of 10 000 stored messages, through the real repository and
// the thread screen in a 1280×800 window (offscreen, software renderer).
// Each iteration opens the chat on a fresh repository (no decrypted copies
// cached, as on the first open of a session), measures, takes one live
// incoming message, and closes the chat again.
//
// Counters (the first iteration also compiles the screen's QML, so it is
// reported apart as cold_*; the others are medians of the later iterations):
//  - open_ms: wall time from creating the screen to the first frame that
//    shows the latest page's rows at the bottom of the list (goal ≤ 150);
//    first_rows_ms: to the first frame with any row; readable_ms: to the
//    first frame at the bottom with every shown message decrypted;
//    open_cpu_ms: UI-thread CPU time within open_ms.
//  - held_mb: resident size with the chat open and settled, above the same
//    process with it closed (goal ≤ 30).
//  - per live message (stored as the sync stores it, then announced):
//    rows_inserted (goal 1), inserts, removes, moves, resets, data_changed,
//    and live_ms from the notice to the frame that shows it decrypted.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QAbstractItemModel>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <vector>

#include "app/app_root.h"
#include "app/chats_repository_thread_source.h"
#include "bench_screens.h"
#include "quick_bench.h"
#include "stored_chat.h"
#include "ui/thread/chat_message_list_model.h"
#include "ui/thread/chat_thread_view_model.h"

namespace {

using namespace lumex;
using namespace lumex::bench;

const QByteArray kThreadRoot = R"(
import QtQuick
import QtQuick.Controls
import Lumex.Kit
import Lumex.Thread
ApplicationWindow {
    width: 1280
    height: 800
    visible: true
    font.family: Theme.fontFamily
    Loader {
        objectName: "threadLoader"
        anchors.fill: parent
        active: false
        sourceComponent: ChatThreadPage { chatId: "direct_bench"; title: "Борис"; embedded: true }
    }
}
)";

StoredChatWorld& world() {
  static auto* built = new StoredChatWorld;
  return *built;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Resident size after handing freed heap back, so that what a closed chat
// released is not counted against it.
double trimmedResidentMb() {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  malloc_trim(0);
  return residentMb().first;
}

struct Thread {
  QQuickItem* screen = nullptr;
  QQuickItem* list = nullptr;
  ChatThreadViewModel* viewModel = nullptr;

  ChatMessageListModel* model() const { return viewModel ? viewModel->messages() : nullptr; }
  int rowCount() const { return model() ? model()->rowCount() : 0; }
  bool atLatest() const { return list && rowCount() > 0 && list->property("atYEnd").toBool(); }
  bool readable() const {
    if (!model() || model()->rows().isEmpty()) return false;
    return std::none_of(model()->rows().begin(), model()->rows().end(),
                        [](const ChatThreadRow& row) { return row.message.isPendingDecrypt; });
  }
};

class ThreadBench {
 public:
  ThreadBench() {
    prepareAppEngine(_engine, lumex::bench::screens());
    _engine.loadData(kThreadRoot, QUrl(QStringLiteral("qrc:/bench/ThreadRoot.qml")));
    if (_engine.rootObjects().isEmpty()) return;
    _window = qobject_cast<QQuickWindow*>(_engine.rootObjects().constFirst());
    _loader = _window ? findNamed(_window->contentItem(), QStringLiteral("threadLoader")) : nullptr;
    if (_loader) untilDrawn(_window, [] { return true; });
  }

  bool ready() const { return _loader != nullptr; }
  QQuickWindow* window() const { return _window; }

  // Makes the screen; the view-model opens as soon as it is complete.
  Thread open() {
    _loader->setProperty("active", true);
    Thread thread;
    thread.screen = _loader->property("item").value<QQuickItem*>();
    if (!thread.screen) return thread;
    thread.list = findNamed(thread.screen, QStringLiteral("messageList"));
    thread.viewModel =
        qobject_cast<ChatThreadViewModel*>(thread.screen->property("viewModel").value<QObject*>());
    return thread;
  }

  void close() {
    _loader->setProperty("active", false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }

 private:
  QQmlApplicationEngine _engine;
  QQuickWindow* _window = nullptr;
  QQuickItem* _loader = nullptr;
};

struct ModelSignals {
  int insertedRows = 0;
  int inserts = 0;
  int removes = 0;
  int moves = 0;
  int resets = 0;
  int changes = 0;
  QList<QMetaObject::Connection> connections;

  explicit ModelSignals(QAbstractItemModel* model) {
    connections << QObject::connect(model, &QAbstractItemModel::rowsInserted,
                                    [this](const QModelIndex&, int first, int last) {
                                      ++inserts;
                                      insertedRows += last - first + 1;
                                    });
    connections << QObject::connect(model, &QAbstractItemModel::rowsRemoved, [this] { ++removes; });
    connections << QObject::connect(model, &QAbstractItemModel::rowsMoved, [this] { ++moves; });
    connections << QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++resets; });
    connections << QObject::connect(model, &QAbstractItemModel::dataChanged, [this] { ++changes; });
  }
  ~ModelSignals() {
    for (const QMetaObject::Connection& connection : std::as_const(connections))
      QObject::disconnect(connection);
  }
};

void BM_OpenLongChatToFirstPage(benchmark::State& state) {
  StoredChatWorld& w = world();
  {
    // The chat has been read before: it opens at the latest message.
    auto repository = w.repository();
    finish(repository->markChatAsRead(kStoredChat));
    drain(*repository);
  }
  ThreadBench bench;
  if (!bench.ready()) {
    state.SkipWithError("the thread root did not load");
    return;
  }
  QQuickWindow* window = bench.window();
  std::vector<double> firstRows, open, openCpu, readable, held, liveMs;
  int insertedRows = 0, inserts = 0, removes = 0, moves = 0, resets = 0, changes = 0, live = 0;
  int nextMessage = kStoredRows;
  for (auto _ : state) {
    auto repository = w.repository();
    ChatsRepositoryThreadSource::Hooks hooks;
    hooks.hasServer = false;
    ChatsRepositoryThreadSource source(*repository, w.cloud, std::move(hooks));
    lumex::bench::screens().chatThread = &source;
    const double closedMb = trimmedResidentMb();

    QElapsedTimer wall;
    wall.start();
    const double cpuStart = threadCpuMs();
    Thread thread = bench.open();
    double firstRowsAt = -1, openAt = -1, openCpuAt = -1;
    bool rows = false, atLatest = false, readableNow = false;
    const auto atSync = [&] {
      rows = thread.rowCount() > 0;
      atLatest = thread.atLatest();
      readableNow = atLatest && thread.readable();
    };
    const auto atSwap = [&] {
      const double now = double(wall.nsecsElapsed()) / 1e6;
      if (firstRowsAt < 0 && rows) firstRowsAt = now;
      if (openAt < 0 && atLatest) {
        openAt = now;
        openCpuAt = threadCpuMs() - cpuStart;
      }
      return readableNow;
    };
    const bool opened = thread.viewModel && untilFrame(window, atSync, atSwap);
    if (!opened) {
      state.SkipWithError("the chat did not open to its latest readable page");
      break;
    }
    readable.push_back(double(wall.nsecsElapsed()) / 1e6);
    firstRows.push_back(firstRowsAt);
    open.push_back(openAt);
    openCpu.push_back(openCpuAt);
    // Settled: the opening phase over and its frames drawn.
    untilDrawn(window, [&] {
      return !thread.viewModel->initialOpenInProgress() && !repository->hasBackgroundWork();
    });
    held.push_back(trimmedResidentMb() - closedMb);

    // One incoming message, stored by the sync and announced.
    {
      ModelSignals counted(thread.model());
      const QString id = QStringLiteral("m%1").arg(nextMessage);
      w.storeMessage(nextMessage++);
      QElapsedTimer liveWall;
      liveWall.start();
      emit source.chatMessageSync(ChatMessageSyncEvent{kStoredChat, {id}});
      const bool shown = untilDrawn(window, [&] {
        const int row = thread.model()->indexOf(id);
        return row >= 0 && !thread.model()->rows()[row].message.isPendingDecrypt && thread.atLatest();
      });
      if (!shown) {
        state.SkipWithError("the live message did not show");
        break;
      }
      liveMs.push_back(double(liveWall.nsecsElapsed()) / 1e6);
      ++live;
      insertedRows += counted.insertedRows;
      inserts += counted.inserts;
      removes += counted.removes;
      moves += counted.moves;
      resets += counted.resets;
      changes += counted.changes;
    }

    bench.close();
    drain(*repository);
    lumex::bench::screens().chatThread = nullptr;
  }
  if (open.empty()) return;
  const auto later = [](const std::vector<double>& all) {
    return median(all.size() > 1 ? std::vector<double>(all.begin() + 1, all.end()) : all);
  };
  state.counters["cold_open_ms"] = open.front();
  state.counters["cold_held_mb"] = held.front();
  state.counters["first_rows_ms"] = later(firstRows);
  state.counters["open_ms"] = later(open);
  state.counters["open_cpu_ms"] = later(openCpu);
  state.counters["readable_ms"] = later(readable);
  state.counters["held_mb"] = later(held);
  if (live > 0) {
    state.counters["live_ms"] = later(liveMs);
    state.counters["rows_inserted"] = double(insertedRows) / live;
    state.counters["inserts"] = double(inserts) / live;
    state.counters["removes"] = double(removes) / live;
    state.counters["moves"] = double(moves) / live;
    state.counters["resets"] = double(resets) / live;
    state.counters["data_changed"] = double(changes) / live;
  }
}

BENCHMARK(BM_OpenLongChatToFirstPage)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return lumex::bench::runQuickBenchmarks(argc, argv); }
