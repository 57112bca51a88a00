// A list of 500 message bubbles, each with animated smiles, scrolled from
// top to bottom: how many smile animations (frame decoders) exist at once and
// in all, against the number of distinct smiles, and the UI-thread time of
// one scroll step. The goal: one decoder per distinct smile, not per item.
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <ctime>
#include <memory>

#include "app/app_root.h"
#include "bench_screens.h"
#include "quick_bench.h"
#include "ui/kit/smile_frame_source.h"

namespace {

// Five distinct smiles over 500 bubbles.
const QByteArray kList = R"(
import QtQuick
import Lumex.Kit
import Lumex.Thread
Window {
    width: 480; height: 800; visible: true
    ListView {
        objectName: "list"
        anchors.fill: parent
        model: 500
        delegate: MessageBubbleShell {
            required property int index
            width: ListView.view.width
            isOutgoing: index % 2 === 0
            SmileText {
                width: 320
                text: "сообщение " + index + " :smile_mini_kiss_mini: :smile_big_laugh:" +
                      [" :smile_people_wink:", " :smile_faces_cry:", " :smile_food_cake:"][index % 3]
            }
        }
    }
}
)";

// Blocks until the window swaps a frame or one second passes. It returns the same way in both
// cases, so a caller can't tell a drawn frame from a timeout.
void waitFrame(QQuickWindow* window) {
  QEventLoop loop;
  QObject::connect(window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
  QTimer::singleShot(1000, &loop, &QEventLoop::quit);
  // Asks for a frame even if nothing in the scene changed, as when contentY is set to the value it
  // already has; the connection above is made first so that the swap is not missed.
  window->update();
  loop.exec();
}

// Searches depth first through the visual children, the item itself included, and gives null when
// no item carries the name.
QQuickItem* findList(QQuickItem* item) {
  if (item->objectName() == QLatin1String("list")) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = findList(child)) return found;
  return nullptr;
}

void BM_ScrollFiveHundredSmileBubbles(benchmark::State& state) {
  // The count runs over the whole process, so the baseline is taken before the QML is loaded and
  // subtracted at the end.
  const int createdBefore = lumex::SmileFrameSource::createdCount();
  QQmlEngine engine;
  lumex::prepareAppEngine(engine, lumex::bench::screens());
  QQmlComponent component(&engine);
  component.setData(kList, QUrl(QStringLiteral("qrc:/bench/SmileList.qml")));
  // Declared after the engine, so the window is destroyed before the engine it runs on.
  std::unique_ptr<QObject> root(component.create());
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (!window) {
    state.SkipWithError(qPrintable(component.errorString()));
    return;
  }
  QQuickItem* list = findList(window->contentItem());
  int maxLive = 0;
  int steps = 0;
  double cpu = 0;
  for (auto _ : state) {
    // Each iteration starts from the top, and the jump back is drawn outside the measured CPU
    // time.
    list->setProperty("contentY", 0);
    waitFrame(window);
    const qreal end = list->property("contentHeight").toReal() - list->height();
    // Steps of 400 are half the window's height, so neighbouring views overlap. With a content
    // height of 40000, end is 39200 and y runs from 0 to 38800 in 98 steps.
    for (qreal y = 0; y < end; y += 400) {
      const double start = lumex::bench::threadCpuMs();
      list->setProperty("contentY", y);
      waitFrame(window);
      cpu += lumex::bench::threadCpuMs() - start;
      ++steps;
      // Sampled once per step, after the wait for its frame.
      maxLive = std::max(maxLive, lumex::SmileFrameSource::liveCount());
    }
  }
  // Two smiles stand in every bubble and index % 3 picks one of three more: 2 + 3 = 5.
  state.counters["distinct_smiles"] = 5;
  state.counters["decoders_max_live"] = maxLive;
  state.counters["decoders_created"] = lumex::SmileFrameSource::createdCount() - createdBefore;
  state.counters["scroll_step_cpu_ms"] = steps ? cpu / steps : 0;
}

BENCHMARK(BM_ScrollFiveHundredSmileBubbles)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return lumex::bench::runQuickBenchmarks(argc, argv); }
