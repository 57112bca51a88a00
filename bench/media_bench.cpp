// Media in the chat thread, on the real thread screen in a 1280×800 window
// (offscreen, software renderer), over messages held in memory whose photos
// and voice notes are files on this computer:
//  - BM_ScrollPhotoThread/N: a thread of N photo albums (two photos each,
//    from a pool of 600 distinct 800×600 JPEGs) scrolled from the latest
//    message to the oldest, 300 px a frame, older pages loading on the way.
//    ui_frame_max_ms: the longest time from a scroll step to the frame's
//    scene being synchronised (UI-thread work: delegates, bindings, polish;
//    goal ≤ 16), split into steps that put an older page in front
//    (insert_step_max_ms) and the others (plain_step_max_ms);
//    ui_frame_median_ms, and steps_over_16 of frames; frame_max_ms: to the
//    frame on screen, software drawing included; image_max_mb: the largest
//    thumbnail cache plus decoded pictures held by the shown Image items at
//    any frame (goal ≤ 64, whatever N); rss_growth_mb: resident size after
//    the scroll above before. The benchmark runs its competing load itself
//    (a busy loop on each of its two cores, competing_load.h) from before
//    the screen opens; floor_max_gap_ms is the longest gap of a bare 1 ms
//    sleep loop of the UI thread's scheduling over the scroll (gap_probe.h),
//    floor_at_max_ms its longest gap overlapping the longest step. The
//    scroll ends with the list at its beginning (its top margin above the
//    first row shown); LUMEX_BENCH_STEPS=1 prints each step over 16 ms.
//  - BM_ScrollPhotoThreadPaced/N: the same scroll at a display's pace, one
//    step per 60 Hz frame (16.7 ms from one step's start to the next, the
//    event loop running in between; a step that overruns waits for the next
//    frame), where the one above steps as soon as the offscreen platform has
//    drawn (every 5–7 ms), leaving the list no time between steps.
//  - BM_VoiceFirstSound: a press on a voice note whose file is already
//    here, to the player's first position past zero (first_sound_ms, median
//    and max; goal ≤ 150). The two notes are pressed in turn, so each press
//    loads its file again.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <time.h>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/app_root.h"
#include "bench_screens.h"
#include "competing_load.h"
#include "features/chats/domain/media_body.h"
#include "gap_probe.h"
#include "quick_bench.h"
#include "support/test_media.h"
#include "tests/ui/support/stored_thread_source.h"
#include "ui/thread/chat_attachment_source.h"
#include "ui/thread/chat_attachments_view_model.h"
#include "ui/thread/chat_audio_player.h"
#include "ui/thread/chat_media_controller.h"
#include "ui/thread/chat_thread_view_model.h"
#include "ui/thread/media_thumbnail_provider.h"

namespace {

using namespace lumex;
using namespace lumex::bench;
using lumex::test::StoredThreadSource;
using lumex::test::threadMessage;

const QByteArray kRoot = R"(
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
        sourceComponent: ChatThreadPage { chatId: "c1"; title: "Борис"; embedded: true }
    }
}
)";

// Local files are their own copies.
class LocalFiles : public ChatAttachmentSource {
 public:
  QCoro::Task<std::optional<QString>> validateFile(QString) override { co_return std::nullopt; }
  QCoro::Task<> sendDocument(QString, QString, std::optional<QString>) override { co_return; }
  QCoro::Task<> sendFile(QString, ChatMessageKind, QString, std::optional<QString>) override { co_return; }
  QCoro::Task<> sendPhotoAlbum(QString, QStringList) override { co_return; }
  QCoro::Task<> sendVoiceNote(QString, int, QString) override { co_return; }
  QCoro::Task<> sendContact(QString, SharedContact) override { co_return; }
  QCoro::Task<> sendPoll(QString, QStringList, QString) override { co_return; }
  QCoro::Task<> voteOnPoll(QString, QString, int) override { co_return; }
  QCoro::Task<std::optional<SharedContact>> ownContactCard() override { co_return std::nullopt; }
  QList<ContactEntry> contacts() const override { return {}; }
  std::optional<QString> avatarUrlForPhone(const QString&) const override { return std::nullopt; }
  // The files are this computer's own: nothing to hold them by.
  QCoro::Task<std::optional<MediaCopy>> localCopy(QString reference, std::optional<QString>) override {
    std::optional<MediaCopy> copy;
    if (QFileInfo(reference).isFile()) copy = MediaCopy{reference, {}};
    co_return copy;
  }
  QCoro::Task<std::optional<MediaCopy>> imageCopy(QString reference,
                                                  std::optional<QString> fileName) override {
    return localCopy(std::move(reference), std::move(fileName));
  }
  std::optional<MediaCopy> peekLocalCopy(const QString& reference) const override {
    if (!QFileInfo(reference).isFile()) return std::nullopt;
    return MediaCopy{reference, {}};
  }
  // Nothing is recorded here.
  QString documentsFolder() const override { return {}; }
};

// The UI thread's CPU time.
double threadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The scroll steps ask for a frame every 16 ms.
constexpr int kPokeMs = 16;

bool untilFrame(QQuickWindow* window, const std::function<void()>& atSync,
                const std::function<bool()>& atSwap) {
  return bench::untilFrame(window, atSync, atSwap, 10000, kPokeMs);
}

bool untilDrawn(QQuickWindow* window, const std::function<bool()>& shown) {
  return bench::untilDrawn(window, shown, 10000, kPokeMs);
}

// Bytes of the pictures the shown Image items hold.
qint64 heldImageBytes(QQuickItem* item) {
  qint64 bytes = 0;
  if (item->inherits("QQuickImage") && item->property("status").toInt() == 1)
    bytes += qint64(item->implicitWidth()) * qint64(item->implicitHeight()) * 4;
  for (QQuickItem* child : item->childItems()) bytes += heldImageBytes(child);
  return bytes;
}

struct Fixture {
  QTemporaryDir files;
  QStringList photos;
  QStringList voices;

  Fixture() {
    for (int i = 0; i < 600; ++i) {
      QImage image(800, 600, QImage::Format_RGB32);
      image.fill(QColor::fromHsv((i * 37) % 360, 160, 200));
      QPainter painter(&image);
      painter.setPen(Qt::white);
      painter.drawText(image.rect(), Qt::AlignCenter, QString::number(i));
      painter.end();
      const QString path = files.filePath(QStringLiteral("photo%1.jpg").arg(i));
      image.save(path, "JPG", 85);
      photos << path;
    }
    for (int i = 0; i < 2; ++i)
      voices << lumex::test::TestMedia::opusVoiceNote(files.filePath(QStringLiteral("voice%1.ogg").arg(i)),
                                                      4000);
  }
};

Fixture& fixture() {
  static auto* made = new Fixture;
  return *made;
}

class Screen {
 public:
  Screen() {
    prepareAppEngine(_engine, lumex::bench::screens());
    _engine.loadData(kRoot, QUrl(QStringLiteral("qrc:/bench/MediaRoot.qml")));
    if (_engine.rootObjects().isEmpty()) return;
    _window = qobject_cast<QQuickWindow*>(_engine.rootObjects().constFirst());
    _loader = _window ? findNamed(_window->contentItem(), QStringLiteral("threadLoader")) : nullptr;
    if (_loader) untilDrawn(_window, [] { return true; });
  }
  bool ready() const { return _loader != nullptr; }
  QQuickWindow* window() const { return _window; }
  QQuickItem* open() {
    _loader->setProperty("active", true);
    return _loader->property("item").value<QQuickItem*>();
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

// paceMs: the time from one step's start to the next at least, on a grid
// of frames of that length; 0 steps as soon as the frame is drawn.
void scrollPhotoThread(benchmark::State& state, double paceMs) {
  Fixture& f = fixture();
  const int count = int(state.range(0));
  StoredThreadSource thread;
  const QDateTime start = QDateTime::currentDateTime().addDays(-30);
  for (int i = 0; i < count; ++i) {
    const QStringList refs{f.photos[(2 * i) % f.photos.size()], f.photos[(2 * i + 1) % f.photos.size()]};
    ChatMessage m = threadMessage(QStringLiteral("p%1").arg(i), thread.own, MediaBody::photos(refs),
                                  start.addSecs(i * 60));
    m.kind = ChatMessageKind::photoAlbum;
    m.mediaItems = refs;
    thread.stored.append(m);
  }
  LocalFiles files;
  lumex::bench::screens().chatThread = &thread;
  lumex::bench::screens().attachments = &files;
  double uiMax = 0, frameMax = 0, imageMax = 0, rssGrowth = 0, insertMax = 0, plainMax = 0;
  double floorMax = 0, floorAtMax = 0, uiMedian = 0;
  int frames = 0, rows = 0, over16 = 0;
  // LUMEX_BENCH_STEPS=1 prints each step over 16 ms.
  const bool printSteps = qEnvironmentVariableIntValue("LUMEX_BENCH_STEPS") == 1;
  // LUMEX_BENCH_STEPS_OVER=N prints the steps over N ms instead.
  const double printOver = qEnvironmentVariableIsSet("LUMEX_BENCH_STEPS_OVER")
                               ? qEnvironmentVariableIntValue("LUMEX_BENCH_STEPS_OVER")
                               : 16;
  const CompetingLoad load;
  for (auto _ : state) {
    Screen screen;
    if (!screen.ready()) {
      state.SkipWithError("the thread root did not load");
      break;
    }
    QQuickWindow* window = screen.window();
    QQuickItem* page = screen.open();
    QQuickItem* list = page ? findNamed(page, QStringLiteral("messageList")) : nullptr;
    auto* vm =
        page ? qobject_cast<ChatThreadViewModel*>(page->property("viewModel").value<QObject*>()) : nullptr;
    if (!list || !vm || !untilDrawn(window, [&] {
          return !vm->initialOpenInProgress() && list->property("count").toInt() > 0;
        })) {
      state.SkipWithError("the thread did not open");
      break;
    }
    malloc_trim(0);
    const double rssBefore = residentMb().first;
    std::vector<double> steps;
    double movedTotalMs = 0, movedCpuMs = 0;
    int64_t maxFromNs = 0, maxToNs = 0;
    FloorThread floor;
    const int64_t scrollFromNs = monotonicNs();
    QElapsedTimer paced;
    paced.start();
    // Up from the latest message until the oldest is at the top.
    for (int step = 0; step < 20000; ++step) {
      const bool top = list->property("atYBeginning").toBool() && !vm->loadingOlder() &&
                       list->property("count").toInt() >= count;
      if (top) break;
      QElapsedTimer wall;
      wall.start();
      const int64_t stepFromNs = monotonicNs();
      const int rowsBefore = list->property("count").toInt();
      double uiMs = -1;
      const double contentY = list->property("contentY").toDouble();
      // The list begins above its first row by its top margin.
      const double begin = list->property("originY").toDouble() - list->property("topMargin").toDouble();
      const double cpuFromMs = threadCpuMs();
      list->setProperty("contentY", std::max(begin, contentY - 300));
      movedCpuMs += threadCpuMs() - cpuFromMs;
      const double movedMs = double(wall.nsecsElapsed()) / 1e6;
      QMetaObject::invokeMethod(vm, "onScrolled");
      const double scrolledMs = double(wall.nsecsElapsed()) / 1e6;
      movedTotalMs += movedMs;
      untilFrame(
          window,
          [&] {
            if (uiMs < 0) uiMs = double(wall.nsecsElapsed()) / 1e6;
          },
          [] { return true; });
      const double frameMs = double(wall.nsecsElapsed()) / 1e6;
      if (uiMs > uiMax) {
        maxFromNs = stepFromNs;
        maxToNs = monotonicNs();
      }
      uiMax = std::max(uiMax, uiMs);
      steps.push_back(uiMs);
      if (uiMs > 16) ++over16;
      // The step whose frame shows more rows than before put a page in front.
      const bool inserted = list->property("count").toInt() != rowsBefore;
      double& kindMax = inserted ? insertMax : plainMax;
      kindMax = std::max(kindMax, uiMs);
      if (printSteps && uiMs > printOver)
        std::fprintf(stderr, "step %d %s %.1f ms (moved %.1f, scrolled %.1f, frame %.1f ms) rows %d\n", step,
                     inserted ? "insert" : "plain", uiMs, movedMs, scrolledMs, frameMs,
                     list->property("count").toInt());
      frameMax = std::max(frameMax, frameMs);
      const double imageMb =
          double(MediaThumbnailProvider::cachedBytes() + heldImageBytes(list)) / (1024.0 * 1024.0);
      imageMax = std::max(imageMax, imageMb);
      ++frames;
      if (paceMs > 0) {
        // The next step at the next frame of the grid.
        const double nowMs = double(paced.nsecsElapsed()) / 1e6;
        const double nextMs = (std::floor(nowMs / paceMs) + 1) * paceMs;
        QEventLoop idle;
        QTimer::singleShot(std::chrono::milliseconds(qint64(std::ceil(nextMs - nowMs))), Qt::PreciseTimer,
                           &idle, &QEventLoop::quit);
        idle.exec();
      }
    }
    floor.stop();
    if (printSteps)
      std::fprintf(stderr, "moved %.1f ms in all (CPU %.1f ms) over %zu steps\n", movedTotalMs, movedCpuMs,
                   steps.size());
    floorMax = floor.longestGapMs(scrollFromNs);
    floorAtMax = floor.longestGapOverlappingMs(maxFromNs, maxToNs);
    if (!steps.empty()) {
      std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
      uiMedian = steps[steps.size() / 2];
    }
    rows = list->property("count").toInt();
    malloc_trim(0);
    rssGrowth = residentMb().first - rssBefore;
    screen.close();
  }
  lumex::bench::screens().chatThread = nullptr;
  lumex::bench::screens().attachments = nullptr;
  state.counters["ui_frame_max_ms"] = uiMax;
  state.counters["insert_step_max_ms"] = insertMax;
  state.counters["plain_step_max_ms"] = plainMax;
  state.counters["ui_frame_median_ms"] = uiMedian;
  state.counters["steps_over_16"] = over16;
  state.counters["floor_max_gap_ms"] = floorMax;
  state.counters["floor_at_max_ms"] = floorAtMax;
  state.counters["frame_max_ms"] = frameMax;
  state.counters["image_max_mb"] = imageMax;
  state.counters["rss_growth_mb"] = rssGrowth;
  state.counters["frames"] = frames;
  state.counters["rows"] = rows;
  if (paceMs > 0) state.counters["pace_ms"] = paceMs;
}

void BM_ScrollPhotoThread(benchmark::State& state) { scrollPhotoThread(state, 0); }
BENCHMARK(BM_ScrollPhotoThread)->Arg(1000)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);

// One step per frame of a 60 Hz display.
void BM_ScrollPhotoThreadPaced(benchmark::State& state) { scrollPhotoThread(state, 1000.0 / 60); }
BENCHMARK(BM_ScrollPhotoThreadPaced)->Arg(1000)->Arg(3000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_VoiceFirstSound(benchmark::State& state) {
  Fixture& f = fixture();
  if (f.voices.contains(QString())) {
    state.SkipWithError("the voice notes could not be written");
    return;
  }
  StoredThreadSource thread;
  const QDateTime at = QDateTime::currentDateTime().addSecs(-600);
  for (int i = 0; i < 2; ++i) {
    ChatMessage m = threadMessage(QStringLiteral("v%1").arg(i), thread.own, MediaBody::voice(4, f.voices[i]),
                                  at.addSecs(i));
    m.kind = ChatMessageKind::voice;
    m.voiceRef = f.voices[i];
    m.voiceDurationSeconds = 4;
    thread.stored.append(m);
  }
  LocalFiles files;
  lumex::bench::screens().chatThread = &thread;
  lumex::bench::screens().attachments = &files;
  Screen screen;
  QQuickItem* page = screen.ready() ? screen.open() : nullptr;
  auto* media = page ? page->property("media").value<ChatMediaController*>() : nullptr;
  auto* vm =
      page ? qobject_cast<ChatThreadViewModel*>(page->property("viewModel").value<QObject*>()) : nullptr;
  if (!media || !vm || !untilDrawn(screen.window(), [&] { return vm->heldMessages().size() == 2; })) {
    state.SkipWithError("the thread did not open");
    return;
  }
  std::vector<double> firstSound;
  int press = 0;
  for (auto _ : state) {
    const QString id = QStringLiteral("v%1").arg(press++ % 2);
    bool sounded = false;
    QElapsedTimer wall;
    const auto connection =
        QObject::connect(&media->player(), &ChatAudioPlayer::soundStarted, [&] { sounded = true; });
    wall.start();
    media->toggleVoice(id);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
      if (sounded) loop.quit();
    });
    check.start(1);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    const double ms = double(wall.nsecsElapsed()) / 1e6;
    QObject::disconnect(connection);
    if (!sounded) {
      state.SkipWithError("no sound within 5 s");
      break;
    }
    firstSound.push_back(ms);
    media->player().pause();
  }
  screen.close();
  lumex::bench::screens().chatThread = nullptr;
  lumex::bench::screens().attachments = nullptr;
  if (firstSound.empty()) return;
  std::sort(firstSound.begin(), firstSound.end());
  state.counters["first_sound_median_ms"] = firstSound[firstSound.size() / 2];
  state.counters["first_sound_max_ms"] = firstSound.back();
}
BENCHMARK(BM_VoiceFirstSound)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return lumex::bench::runQuickBenchmarks(argc, argv); }
