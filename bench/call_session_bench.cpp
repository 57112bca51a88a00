// The WebRTC call session on loopback, two ends in one process with
// GStreamer's test sources: set-up from creating the sessions to the first
// decoded audio buffer of the peer, the CPU an active audio call costs each
// end, and the resident size over 20 calls in a row (it must not grow).
//   build/test/bench/call_session_bench [calls]
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFuture>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/bench_support.h"
#include "features/calls/webrtc/web_rtc_call_session.h"
#include "support/run_task.h"

namespace {

using namespace lumex;

struct End {
  std::unique_ptr<WebRtcCallSession> session;
  QList<Json> candidates;
  bool connected = false;
};

std::unique_ptr<End> makeEnd(End** peer) {
  auto end = std::make_unique<End>();
  End* raw = end.get();
  WebRtcCallSession::Callbacks callbacks;
  callbacks.onIceCandidate = [raw, peer](const Json& candidate) {
    raw->candidates.append(candidate);
    if (*peer && (*peer)->session) (*peer)->session->addIceCandidate(candidate);
  };
  callbacks.onConnectionState = [raw](PeerConnectionState state) {
    raw->connected = raw->connected || state == PeerConnectionState::connected;
  };
  end->session = std::make_unique<WebRtcCallSession>(callbacks, false);
  return end;
}

qint64 remoteAudioBuffers(const End& end) {
  MediaStream* remote = end.session->remoteStream();
  return remote && !remote->audioTracks().isEmpty() ? remote->audioTracks().first()->bufferCount() : 0;
}

double processCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
         usage.ru_stime.tv_usec / 1e3;
}

// One call: returns the set-up time in ms; `activeMs` of media afterwards,
// with the CPU it cost (both ends) in `cpuMs`.
double runCall(int activeMs, double* cpuMs) {
  End* callerPeer = nullptr;
  End* calleePeer = nullptr;
  QElapsedTimer clock;
  clock.start();
  auto caller = makeEnd(&callerPeer);
  auto callee = makeEnd(&calleePeer);
  test::runTask(caller->session->init(Json::array(), false));
  test::runTask(callee->session->init(Json::array(), false));
  const double initMs = clock.nsecsElapsed() / 1e6;
  callerPeer = nullptr;  // the caller's candidates wait for the offer
  calleePeer = caller.get();
  const SessionDescription offer = test::runTask(caller->session->createOffer());
  test::runTask(callee->session->setRemoteSdp(offer.type, offer.sdp));
  const SessionDescription answer = test::runTask(callee->session->createAnswer());
  test::runTask(caller->session->setRemoteSdp(answer.type, answer.sdp));
  for (const Json& candidate : caller->candidates) test::runTask(callee->session->addIceCandidate(candidate));
  callerPeer = callee.get();
  const double negotiatedMs = clock.nsecsElapsed() / 1e6;
  test::waitUntil([&] { return callee->connected; }, std::chrono::seconds(20));
  const double connectedMs = clock.nsecsElapsed() / 1e6;
  test::waitUntil([&] { return remoteAudioBuffers(*callee) > 0; }, std::chrono::seconds(20));
  const double setupMs = clock.nsecsElapsed() / 1e6;
  // LUMEX_BENCH_STEPS=1: each call's steps, from making the sessions.
  if (qEnvironmentVariableIsSet("LUMEX_BENCH_STEPS"))
    std::printf("  init %.0f, negotiated %.0f, connected %.0f, first audio %.0f ms\n", initMs, negotiatedMs,
                connectedMs, setupMs);
  if (activeMs > 0) {
    test::waitUntil([&] { return remoteAudioBuffers(*caller) > 0; }, std::chrono::seconds(20));
    // An idle event loop, as the app's: the test helper's waits poll.
    const double cpuBefore = processCpuMs();
    QEventLoop loop;
    QTimer::singleShot(activeMs, &loop, &QEventLoop::quit);
    loop.exec();
    *cpuMs = processCpuMs() - cpuBefore;
  }
  test::runTask(caller->session->dispose());
  test::runTask(callee->session->dispose());
  callerPeer = nullptr;
  calleePeer = nullptr;
  caller.reset();
  callee.reset();
  // What a running event loop frees on its own (the waits here only process
  // events): the watchers of finished requests.
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return setupMs;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int calls = argc > 1 ? std::max(3, atoi(argv[1])) : 20;
  CallMediaDevices devices;
  devices.audioSource = QStringLiteral("audiotestsrc is-live=true wave=sine");
  devices.audioSink = QStringLiteral("fakesink sync=true async=false");
  CallMediaDevices::setDefaults(devices);

  // As the app does when it starts: the once-per-process work (GStreamer,
  // plug-ins, the DTLS certificate) is done ahead of the first call.
  QElapsedTimer warming;
  warming.start();
  QFuture<void> prepared = WebRtcCallSession::prepare();
  prepared.waitForFinished();
  const double warmUpMs = warming.nsecsElapsed() / 1e6;

  std::vector<double> setups;
  std::vector<double> rss;
  double cpuMs = 0;
  constexpr int activeMs = 5000;
  for (int i = 0; i < calls; ++i) {
    double cost = 0;
    setups.push_back(runCall(i == 1 ? activeMs : 0, &cost));
    if (i == 1) cpuMs = cost;
    rss.push_back(bench::residentMb().first);
    if (qEnvironmentVariableIsSet("LUMEX_BENCH_STEPS")) std::printf("  resident %.1f MB\n", rss.back());
  }
  const double setupMedian = median(setups);
  const double setupMax = *std::max_element(setups.begin(), setups.end());
  std::printf("warm_up_ms (once per process, before the first call) %.0f\n", warmUpMs);
  std::printf("setup_to_first_remote_audio_ms median %.0f max %.0f (%d calls)\n", setupMedian, setupMax,
              calls);
  std::printf("active_audio_call_cpu_percent_of_one_core_per_end %.1f\n", cpuMs / activeMs * 100 / 2);
  std::printf("resident_mb after call 1 %.1f, call %d %.1f, call %d %.1f\n", rss[0], calls / 2,
              rss[calls / 2 - 1], calls, rss.back());
  return 0;
}
