// Real calls between two sessions in one process, on loopback: GStreamer's
// test sources stand in for the microphone and camera, offers, answers and
// candidates are handed across directly, and the peer's media must arrive.

#include "features/calls/webrtc/web_rtc_call_session.h"

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMap>
#include <QMutex>
#include <QVideoSink>
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/errors/state_error.h"
#include "support/run_task.h"
#include "support/virtual_microphone.h"

namespace lumex::test {
namespace {

// GStreamer's leak tracer counts every element and pad; set before
// GStreamer starts.
[[maybe_unused]] const bool gTracer = [] {
  // A value already set in the environment wins. If that value leaves out the leaks tracer,
  // liveGstObjects() returns nullopt and the test that counts elements stops at its first
  // assertion. This runs during static initialization, ahead of main.
  if (!qEnvironmentVariableIsSet("GST_TRACERS"))
    qputenv("GST_TRACERS", "leaks(filters=\"GstElement,GstPad\",stack-traces-flags=none)");
  // The value is of no interest; it gives the lambda something to initialize the constant with, so
  // that it runs at load time.
  return true;
}();

// The media descriptions most tests here use: a 440 Hz tone as microphone and a small moving ball
// as camera. Without a camera videoSource is an empty string, which is how a test sets up a
// machine that has none.
CallMediaDevices testDevices(bool camera = true) {
  CallMediaDevices devices;
  devices.audioSource = QStringLiteral("audiotestsrc is-live=true wave=sine freq=440");
  devices.videoSource = camera ? QStringLiteral(
                                     "videotestsrc is-live=true pattern=ball ! "
                                     "capsfilter caps=video/x-raw,width=320,height=240,framerate=15/1")
                               : QString();
  // With sync=false the sink takes buffers as they come instead of by the clock, and with
  // async=false it does not hold up the pipeline's state change until a first buffer has arrived.
  devices.audioSink = QStringLiteral("fakesink sync=false async=false");
  return devices;
}

// Live GStreamer elements and pads in the process, by type; empty when the
// leak tracer is not running.
std::optional<QMap<QString, int>> liveGstObjects() {
  // Initializing again does nothing, so this is safe to repeat. It has to come first, because the
  // tracers named in GST_TRACERS are created during initialization.
  gst_init(nullptr, nullptr);
  GList* tracers = gst_tracing_get_active_tracers();
  std::optional<QMap<QString, int>> live;
  for (GList* item = tracers; item; item = item->next) {
    // Other tracers may be running as well when the environment named them, so the leak tracer is
    // picked by its type name.
    if (g_strcmp0(G_OBJECT_TYPE_NAME(item->data), "GstLeaksTracer") != 0) continue;
    GstStructure* info = nullptr;
    g_signal_emit_by_name(item->data, "get-live-objects", &info);
    // The map is created before anything is counted, so a running tracer with no live objects
    // gives an empty map, while no tracer at all gives nullopt.
    live.emplace();
    const GValue* list = info ? gst_structure_get_value(info, "live-objects-list") : nullptr;
    for (guint i = 0; list && i < gst_value_list_get_size(list); ++i) {
      const GstStructure* object = gst_value_get_structure(gst_value_list_get_value(list, i));
      const GValue* value = gst_structure_get_value(object, "object");
      // G_VALUE_HOLDS also accepts derived types, so concrete elements and ghost pads count too.
      // Objects of other kinds are passed over, which matters when the environment set its own
      // tracer filters.
      if (value && (G_VALUE_HOLDS(value, GST_TYPE_ELEMENT) || G_VALUE_HOLDS(value, GST_TYPE_PAD)))
        ++(*live)[QString::fromUtf8(G_OBJECT_TYPE_NAME(g_value_get_object(value)))];
    }
    // The signal hands the structure over to its caller. It is freed after the counting, because
    // the list and the objects read above belong to it.
    if (info) gst_structure_free(info);
  }
  // Both the list and a reference on each tracer in it belong to the caller.
  g_list_free_full(tracers, gst_object_unref);
  return live;
}

// Turns the counts into one line that can be compared and printed. QMap iterates in key order, so
// equal counts give equal text: two GstPad and one GstBin read "GstBin:1 GstPad:2 " whatever the
// order they were counted in.
std::string describe(const std::optional<QMap<QString, int>>& live) {
  std::string text;
  for (auto it = live->cbegin(); live && it != live->cend(); ++it)
    text += it.key().toStdString() + ":" + std::to_string(it.value()) + " ";
  return text;
}

// One side of a call together with a log of what its session reported. The session's callbacks
// keep a plain pointer to this object, so it must stay at one address; makePeer() therefore
// creates it on the heap.
struct Peer {
  std::unique_ptr<WebRtcCallSession> session;
  QList<Json> candidates;
  QList<PeerConnectionState> states;
  QList<IceConnectionState> iceStates;
  int remoteStreamCalls = 0;
  // Where this peer's own candidates go; none: kept in `candidates`.
  std::function<void(const Json&)> forward;

  // Looks through the whole history, not at the latest state: once connected, it stays true even
  // if the connection drops. A test that waits for a second connection has to clear `states`
  // first.
  bool connected() const { return states.contains(PeerConnectionState::connected); }
};

// Builds a peer whose callbacks write into its own log. The session is created but not
// initialized; the test calls init() itself, so it can also examine what happens before that or
// when it fails.
std::unique_ptr<Peer> makePeer(bool video, CallMediaDevices devices = testDevices()) {
  auto peer = std::make_unique<Peer>();
  Peer* raw = peer.get();
  WebRtcCallSession::Callbacks callbacks;
  callbacks.onIceCandidate = [raw](const Json& candidate) {
    // Recorded even when it is forwarded too, so a test can still inspect or replay the candidates
    // after linking.
    raw->candidates.append(candidate);
    if (raw->forward) raw->forward(candidate);
  };
  callbacks.onRemoteStream = [raw](MediaStream*) { ++raw->remoteStreamCalls; };
  callbacks.onConnectionState = [raw](PeerConnectionState state) { raw->states.append(state); };
  callbacks.onIceConnectionState = [raw](IceConnectionState state) { raw->iceStates.append(state); };
  peer->session = std::make_unique<WebRtcCallSession>(callbacks, video, devices);
  return peer;
}

// Hands each candidate to the other side as the signalling would.
void linkCandidates(Peer& from, Peer& to) {
  // Covers candidates found from now on; those already in the list have to be handed over
  // separately. The session is captured as a plain pointer, so `to` must live as long as `from`
  // can still report candidates. The forwarding does not wait for the add to finish.
  WebRtcCallSession* target = to.session.get();
  from.forward = [target](const Json& candidate) { target->addIceCandidate(candidate); };
}

// Returns the message of the StateError that `run` throws, or an empty string when it completes.
// Exceptions of other types pass through and fail the test.
QString errorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const StateError& error) {
    return error.message();
  }
  return QString();
}

// Adds up the buffers received on all remote tracks of one kind, "audio" or "video". Before there
// is a remote stream the result is 0, so it can be polled from the start of a call.
qint64 remoteBuffers(const Peer& peer, const QString& kind) {
  MediaStream* remote = peer.session->remoteStream();
  if (!remote) return 0;
  qint64 total = 0;
  for (MediaStreamTrack* track : remote->tracks()) {
    if (track->kind() == kind) total += track->bufferCount();
  }
  return total;
}

// Caller and callee negotiate; the callee's candidates go across at once,
// the caller's only after the callee has the offer (as the server would
// deliver them when the call is already ringing).
void connect(Peer& caller, Peer& callee) {
  // Linked before the answer is made, so the callee's candidates can reach the caller ahead of the
  // answer. The caller's session then has to keep them until its remote description is set.
  linkCandidates(callee, caller);
  const SessionDescription offer = runTask(caller.session->createOffer());
  EXPECT_EQ(offer.type, QStringLiteral("offer"));
  // The session gives out descriptions with bare newlines and a closing one, not with the CRLF
  // line ends of standard SDP.
  EXPECT_FALSE(offer.sdp.contains(QLatin1Char('\r')));
  EXPECT_TRUE(offer.sdp.endsWith(QLatin1Char('\n')));
  EXPECT_TRUE(runTask(callee.session->setRemoteSdp(offer.type, offer.sdp)));
  const SessionDescription answer = runTask(callee.session->createAnswer());
  EXPECT_EQ(answer.type, QStringLiteral("answer"));
  EXPECT_TRUE(runTask(callee.session->hasLocalAnswer()));
  EXPECT_TRUE(runTask(caller.session->setRemoteSdp(answer.type, answer.sdp)));
  // The candidates found so far come from the log, and the link made afterwards passes on the
  // later ones. Linking first would have sent them before the callee had the offer.
  for (const Json& candidate : caller.candidates) runTask(callee.session->addIceCandidate(candidate));
  linkCandidates(caller, callee);
}

TEST(WebRtcCallSessionTest, AudioCallCarriesSoundBothWays) {
  auto caller = makePeer(false);
  auto callee = makePeer(false);
  runTask(caller->session->init(Json::array(), false));
  runTask(callee->session->init(Json::array(), false));
  ASSERT_NE(caller->session->localStream(), nullptr);
  EXPECT_EQ(caller->session->localStream()->audioTracks().size(), 1);
  EXPECT_TRUE(caller->session->localStream()->videoTracks().isEmpty());

  connect(*caller, *callee);
  EXPECT_TRUE(
      waitUntil([&] { return caller->connected() && callee->connected(); }, std::chrono::seconds(20)));
  // A connected state alone does not prove that media flows, so more than ten audio buffers must
  // also arrive on each side.
  EXPECT_TRUE(
      waitUntil([&] { return remoteBuffers(*caller, "audio") > 10 && remoteBuffers(*callee, "audio") > 10; },
                std::chrono::seconds(20)));
  EXPECT_GE(callee->remoteStreamCalls, 1);
  EXPECT_EQ(callee->session->remoteStream()->label(), QStringLiteral("remote"));
  EXPECT_TRUE(callee->session->remoteStream()->videoTracks().isEmpty());
  // The receiving side needs both parts: the candidate line itself and the index of the media
  // section it belongs to.
  for (const Json& candidate : caller->candidates) {
    EXPECT_FALSE(textForm(candidate, "candidate").isEmpty());
    EXPECT_TRUE(integerValue(candidate, "sdpMLineIndex").has_value());
  }

  runTask(caller->session->dispose());
  runTask(callee->session->dispose());
}

TEST(WebRtcCallSessionTest, VideoCallShowsEachSidesPictureInAVideoSink) {
  auto caller = makePeer(true);
  auto callee = makePeer(true);
  runTask(caller->session->init(Json::array(), true));
  runTask(callee->session->init(Json::array(), true));
  ASSERT_EQ(caller->session->localStream()->videoTracks().size(), 1);

  // The preview is attached before the two sides negotiate, since local pictures do not depend on
  // a connection.
  QVideoSink preview;
  caller->session->localStream()->firstVideoTrack()->attachVideoSink(&preview);
  connect(*caller, *callee);
  // An assertion rather than an expectation, because the lines below use the remote stream and its
  // first video track without checking them.
  ASSERT_TRUE(waitUntil(
      [&] { return callee->session->remoteStream() && callee->session->remoteStream()->hasVideo(); },
      std::chrono::seconds(20)));
  QVideoSink remoteView;
  callee->session->remoteStream()->firstVideoTrack()->attachVideoSink(&remoteView);
  EXPECT_TRUE(waitUntil([&] { return remoteView.videoFrame().isValid() && preview.videoFrame().isValid(); },
                        std::chrono::seconds(20)));
  // The test camera delivers 320x240, so a received frame of 640x480 shows that the picture is
  // scaled on its way through the call.
  EXPECT_EQ(remoteView.videoFrame().size(), QSize(640, 480));
  EXPECT_FALSE(remoteView.videoFrame().toImage().isNull());
  const QImage picture = callee->session->remoteStream()->firstVideoTrack()->lastImage();
  EXPECT_EQ(picture.size(), QSize(640, 480));
  EXPECT_TRUE(
      waitUntil([&] { return remoteBuffers(*caller, "audio") > 0 && remoteBuffers(*caller, "video") > 0; },
                std::chrono::seconds(20)));

  // Checked only for completing without an error during a live call.
  runTask(caller->session->applyVideoQualityIfNeeded());
  // A track switched off delivers no more frames to the screen.
  caller->session->setVideoEnabled(false);
  EXPECT_FALSE(caller->session->localStream()->firstVideoTrack()->enabled());
  // Muting has to show in two places, on the local audio track and in the session's own flag.
  caller->session->setMuted(true);
  EXPECT_FALSE(caller->session->localStream()->audioTracks().first()->enabled());
  EXPECT_TRUE(caller->session->muted());

  runTask(caller->session->dispose());
  runTask(callee->session->dispose());
}

TEST(WebRtcCallSessionTest, VideoCallWithoutCameraSendsAudioAndStillReceivesVideo) {
  auto caller = makePeer(true, testDevices(false));
  auto callee = makePeer(true);
  runTask(caller->session->init(Json::array(), true));
  runTask(callee->session->init(Json::array(), true));
  // A missing camera is not an error in a video call: init() succeeds, and the local stream simply
  // has no video track.
  EXPECT_TRUE(caller->session->localStream()->videoTracks().isEmpty());
  runTask(caller->session->switchCamera());  // nothing to switch

  connect(*caller, *callee);
  EXPECT_TRUE(waitUntil([&] { return remoteBuffers(*caller, "video") > 0; }, std::chrono::seconds(20)));
  EXPECT_TRUE(waitUntil([&] { return remoteBuffers(*callee, "audio") > 0; }, std::chrono::seconds(20)));
  // Checked after the callee has received audio. Before that, zero video buffers would prove
  // nothing, as no media might have arrived at all.
  EXPECT_EQ(remoteBuffers(*callee, "video"), 0);

  runTask(caller->session->dispose());
  runTask(callee->session->dispose());
}

TEST(WebRtcCallSessionTest, CandidatesBeforeTheRemoteDescriptionWaitForIt) {
  auto caller = makePeer(false);
  auto callee = makePeer(false);
  runTask(caller->session->init(Json::array(), false));
  runTask(callee->session->init(Json::array(), false));
  const SessionDescription offer = runTask(caller->session->createOffer());
  ASSERT_TRUE(waitUntil([&] { return !caller->candidates.isEmpty(); }));
  // The condition never holds, so the wait lasts its full 300 ms, and its result is ignored on
  // purpose.
  waitUntil([] { return false; }, std::chrono::milliseconds(300));  // let gathering finish

  // Before the offer: all kept, plus an empty one that is dropped later and a
  // text m-line index.
  for (Json candidate : caller->candidates) {
    // The loop variable is a copy, so the log keeps the numeric index. An index of 0 is sent as
    // the text "0", which the session must accept as well.
    candidate["sdpMLineIndex"] = textForm(candidate, "sdpMLineIndex").toStdString();
    runTask(callee->session->addIceCandidate(candidate));
  }
  runTask(callee->session->addIceCandidate(Json{{"candidate", ""}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}));
  // The empty candidate still counts while it waits: with three gathered candidates the queue
  // holds four.
  EXPECT_EQ(callee->session->pendingRemoteCandidateCount(), caller->candidates.size() + 1);
  EXPECT_FALSE(callee->session->remoteDescriptionSet());

  // The type is given with spaces and a capital letter to show that the session tidies it before
  // comparing.
  EXPECT_TRUE(runTask(callee->session->setRemoteSdp(QStringLiteral(" Offer "), offer.sdp)));
  EXPECT_TRUE(callee->session->remoteDescriptionSet());
  // The queue is already emptied when setRemoteSdp() completes, so callers need not flush it
  // themselves.
  EXPECT_EQ(callee->session->pendingRemoteCandidateCount(), 0);
  linkCandidates(*callee, *caller);
  const SessionDescription answer = runTask(callee->session->createAnswer());
  // The callee is linked and also keeps its log, so candidates found by now reach the caller
  // twice, and before the answer. Neither the repeats nor the early arrival may spoil the
  // connection.
  for (const Json& candidate : callee->candidates) runTask(caller->session->addIceCandidate(candidate));
  EXPECT_TRUE(runTask(caller->session->setRemoteSdp(answer.type, answer.sdp)));
  // The caller's candidates reached the callee only through the queue.
  EXPECT_TRUE(waitUntil([&] { return remoteBuffers(*callee, "audio") > 0; }, std::chrono::seconds(20)));
  // A repeated answer in the stable state counts as applied.
  EXPECT_TRUE(runTask(caller->session->setRemoteSdp(answer.type, answer.sdp)));

  runTask(caller->session->dispose());
  runTask(callee->session->dispose());
}

// The server on this machine hands out its loopback STUN address: the two
// sessions then also gather loopback host candidates and connect through
// them, as two apps on a computer without a network do.
TEST(WebRtcCallSessionTest, ALocalSetUpConnectsOverLoopback) {
  const Json local = Json::array({Json{{"urls", Json::array({"stun:127.0.0.1:3478"})}}});
  auto caller = makePeer(false);
  auto callee = makePeer(false);
  runTask(caller->session->init(local, false));
  runTask(callee->session->init(local, false));
  connect(*caller, *callee);
  ASSERT_TRUE(
      waitUntil([&] { return caller->connected() && callee->connected(); }, std::chrono::seconds(20)));
  const auto onLoopback = [](const Peer& peer) {
    return std::any_of(peer.candidates.cbegin(), peer.candidates.cend(), [](const Json& candidate) {
      return textForm(candidate, "candidate").contains(QStringLiteral(" 127.0.0.1 "));
    });
  };
  EXPECT_TRUE(onLoopback(*caller));
  EXPECT_TRUE(onLoopback(*callee));
  EXPECT_TRUE(
      waitUntil([&] { return remoteBuffers(*callee, "audio") > 0 && remoteBuffers(*caller, "audio") > 0; },
                std::chrono::seconds(20)));
  runTask(caller->session->dispose());
  runTask(callee->session->dispose());
}

TEST(WebRtcCallSessionTest, AFloodOfEarlyCandidatesKeepsOnlyTheFirstFew) {
  // The session is never initialized and gets no remote description, so whatever it accepts stays
  // in the queue and can be counted.
  auto peer = makePeer(false);
  const QString line = QStringLiteral("candidate:1 1 UDP 2122252543 127.0.0.1 %1 typ host");
  // A line longer than any candidate is never kept.
  runTask(peer->session->addIceCandidate(
      Json{{"candidate", ("candidate:" + QString(11'000, QLatin1Char('x'))).toStdString()},
           {"sdpMLineIndex", 0}}));
  EXPECT_EQ(peer->session->pendingRemoteCandidateCount(), 0);
  // Each line differs in its port, so the limit is tested with 1000 distinct candidates rather
  // than repeats. The check below relies on the limit being no higher than 1000.
  for (int port = 1; port <= 1000; ++port)
    runTask(peer->session->addIceCandidate(
        Json{{"candidate", line.arg(port).toStdString()}, {"sdpMLineIndex", 0}}));
  EXPECT_EQ(peer->session->pendingRemoteCandidateCount(), WebRtcCallSession::maxPendingRemoteCandidates);
  runTask(peer->session->dispose());
}

TEST(WebRtcCallSessionTest, RemoteDescriptionsAndCandidatesAreChecked) {
  auto peer = makePeer(false);
  runTask(peer->session->init(Json::array(), false));
  struct Case {
    const char* type;
    const char* sdp;
    const char* error;
  };
  // The text "null" and text that is no SDP at all get the same error as an empty description. The
  // last case begins like real SDP, gets past that check, and fails with the general message
  // instead.
  const QList<Case> cases{
      {"pranswer", "v=0\n", "Неверный тип SDP: pranswer"},
      {"offer", "", "Пустой SDP от собеседника"},
      {"offer", "null", "Пустой SDP от собеседника"},
      {"answer", "hello", "Пустой SDP от собеседника"},
      {"offer", "v=0\nthis is not sdp", "Не удалось соединить звонок. Попробуйте ещё раз."},
  };
  // All cases run against one session, so a refused description must also leave it fit for the
  // next one and for the offer made below.
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { runTask(peer->session->setRemoteSdp(c.type, c.sdp)); }),
              QString::fromUtf8(c.error))
        << c.type << " " << c.sdp;
  }
  EXPECT_FALSE(peer->session->remoteDescriptionSet());
  EXPECT_FALSE(runTask(peer->session->currentLocalOffer()).has_value());
  const SessionDescription offer = runTask(peer->session->createOffer());
  EXPECT_TRUE(runTask(peer->session->hasLocalOffer()));
  const auto current = runTask(peer->session->currentLocalOffer());
  ASSERT_TRUE(current.has_value());
  EXPECT_EQ(current->type, QStringLiteral("offer"));
  // An answer that is no answer to this offer is refused.
  EXPECT_EQ(
      errorOf([&] { runTask(peer->session->setRemoteSdp("answer", "v=0\no=- 1 1 IN IP4 0.0.0.0\ns=-\n")); }),
      QStringLiteral("Не удалось соединить звонок. Попробуйте ещё раз."));
  runTask(peer->session->dispose());
}

// An audio source that cannot be used fails init() with a message that depends on the kind of
// call. In a video call it names the camera too, even though the test camera itself works.
TEST(WebRtcCallSessionTest, MissingMicrophoneIsTheAccessError) {
  struct Case {
    bool video;
    const char* source;
    const char* error;
  };
  const QList<Case> cases{
      {false, "nosuchelementsrc", "Нет доступа к микрофону"},
      {true, "nosuchelementsrc", "Нет доступа к микрофону или камере"},
      // The element is there, the device does not open.
      {false, "v4l2src device=/dev/lumex-no-device", "Нет доступа к микрофону"},
  };
  for (const Case& c : cases) {
    CallMediaDevices devices = testDevices();
    devices.audioSource = QString::fromUtf8(c.source);
    auto peer = makePeer(c.video, devices);
    EXPECT_EQ(errorOf([&] { runTask(peer->session->init(Json::array(), c.video)); }),
              QString::fromUtf8(c.error))
        << c.source;
    EXPECT_EQ(peer->session->localStream(), nullptr);
    // Disposing must work after a failed init(), and a second time as well.
    runTask(peer->session->dispose());
    runTask(peer->session->dispose());
  }
}

// Where initInto() leaves its result, so that a test can look at it while init() is still under
// way.
struct InitOutcome {
  bool finished = false;
  QString error;
};

// Runs init() without making the caller wait. A QCoro task starts at once and returns at its first
// suspension, so both pointers must stay valid until `finished` is set. A StateError ends up in
// `error`, and `finished` is set either way.
QCoro::Task<> initInto(WebRtcCallSession* session, InitOutcome* outcome) {
  try {
    co_await session->init(Json::array(), false);
  } catch (const StateError& error) {
    outcome->error = error.message();
  }
  outcome->finished = true;
}

// The machine's sound server hangs (it takes connections and answers none)
// as a call starts: opening the microphone and the speaker waits for it off
// this thread, which goes on at once, and the call's media start once the
// server answers again.
TEST(WebRtcCallSessionTest, AHungSoundServerHoldsOnlyTheSessionsDeviceWork) {
  VirtualMicrophone sound;
  ASSERT_TRUE(sound.running()) << sound.error().toStdString();
  CallMediaDevices devices = testDevices(false);
  devices.audioSource = QStringLiteral("pulsesrc");
  devices.audioSink = QStringLiteral("pulsesink");
  auto peer = makePeer(false, devices);
  // Frozen before init() begins, so opening the devices is certain to meet a server that does not
  // answer.
  sound.freeze();
  InitOutcome outcome;
  // The task is kept in a variable instead of being passed to runTask(), which would wait here for
  // a server that is still frozen.
  auto initializing = initInto(peer->session.get(), &outcome);
  // Here, on the thread that started it, nothing waited for the server.
  EXPECT_FALSE(outcome.finished) << outcome.error.toStdString();
  sound.resume();
  ASSERT_TRUE(waitUntil([&] { return outcome.finished; }, std::chrono::seconds(60)));
  EXPECT_TRUE(outcome.error.isEmpty()) << outcome.error.toStdString();
  EXPECT_NE(peer->session->localStream(), nullptr);
  runTask(peer->session->dispose());
}

TEST(WebRtcCallSessionTest, DisposeFreesEveryElementAndEndsPendingWork) {
  // The counts are compared with this starting point rather than with zero, since objects may
  // already be alive in the process when the test begins.
  const auto before = liveGstObjects();
  ASSERT_TRUE(before.has_value()) << "the leak tracer is not active";
  {
    auto caller = makePeer(true);
    auto callee = makePeer(true);
    runTask(caller->session->init(Json::array(), true));
    runTask(callee->session->init(Json::array(), true));
    connect(*caller, *callee);
    ASSERT_TRUE(waitUntil([&] { return remoteBuffers(*callee, "video") > 0; }, std::chrono::seconds(20)));

    bool closed = false;
    QObject::connect(callee->session.get(), &WebRtcCallSession::remoteStreamEventsClosed,
                     [&] { closed = true; });
    // An offer still being made when the session goes: it ends (fails, or
    // completes when webrtcbin was quicker), and the session is released all
    // the same.
    auto pending = caller->session->createOffer();
    // Started while the offer is still pending, so the two overlap. Only then are they waited for,
    // the offer first.
    auto disposing = caller->session->dispose();
    // The result is dropped because both outcomes are accepted; what matters is that the pending
    // task ends at all.
    errorOf([&] { runTask(std::move(pending)); });
    runTask(std::move(disposing));
    // The caller is already disposed here, so this call must simply complete.
    runTask(caller->session->dispose());
    runTask(callee->session->dispose());
    EXPECT_TRUE(closed);
    EXPECT_FALSE(callee->session->remoteStreamEventsOpen());
    EXPECT_EQ(callee->session->remoteStream(), nullptr);
    EXPECT_FALSE(callee->session->remoteDescriptionSet());
    // A disposed session refuses further work with this fixed text instead of hanging.
    EXPECT_EQ(errorOf([&] { runTask(callee->session->createOffer()); }),
              QStringLiteral("call_session_disposed"));
  }
  // A session deleted without dispose releases its pipeline too.
  {
    auto peer = makePeer(true);
    runTask(peer->session->init(Json::array(), true));
  }
  // Lets work that the destroyed sessions left in the event queue run before the objects are
  // counted.
  processEvents();
  // Compared as text, so a failure prints which types are left over and how many of each.
  EXPECT_EQ(describe(liveGstObjects()), describe(before));
}

TEST(WebRtcCallSessionTest, RestartedIceRecoversTheCall) {
  auto caller = makePeer(true);
  auto callee = makePeer(true);
  runTask(caller->session->init(Json::array(), true));
  runTask(callee->session->init(Json::array(), true));
  connect(*caller, *callee);
  ASSERT_TRUE(waitUntil([&] { return remoteBuffers(*callee, "audio") > 0; }, std::chrono::seconds(20)));
  // These pointers are remembered because the restart must keep the stream and track objects that
  // a user interface may already be holding.
  MediaStream* remoteBefore = callee->session->remoteStream();
  MediaStreamTrack* localAudio = caller->session->localStream()->audioTracks().first();
  caller->session->setMuted(true);
  // connected() looks at the whole history, so without clearing it the wait below would succeed at
  // once on the first connection.
  caller->states.clear();
  callee->states.clear();

  const SessionDescription restart = runTask(caller->session->restartIce());
  EXPECT_EQ(restart.type, QStringLiteral("offer"));
  EXPECT_TRUE(runTask(caller->session->hasLocalOffer()));
  // The candidates need no handling here, as the links made by connect() are still in place and
  // carry the new ones across in both directions.
  EXPECT_TRUE(runTask(callee->session->setRemoteSdp(restart.type, restart.sdp)));
  const SessionDescription answer = runTask(callee->session->createAnswer());
  EXPECT_TRUE(runTask(caller->session->setRemoteSdp(answer.type, answer.sdp)));
  EXPECT_TRUE(
      waitUntil([&] { return caller->connected() && callee->connected(); }, std::chrono::seconds(20)));
  // The same streams and tracks carry the new pipeline's media, the mute
  // state kept.
  EXPECT_EQ(callee->session->remoteStream(), remoteBefore);
  EXPECT_EQ(caller->session->localStream()->audioTracks().first(), localAudio);
  EXPECT_FALSE(localAudio->enabled());
  // Measured after the reconnection, so that buffers from before the restart cannot satisfy the
  // check: from 40, more than 45 are needed.
  const qint64 videoBefore = remoteBuffers(*callee, "video");
  EXPECT_TRUE(
      waitUntil([&] { return remoteBuffers(*callee, "video") > videoBefore + 5; }, std::chrono::seconds(20)));

  runTask(caller->session->dispose());
  runTask(callee->session->dispose());
}

// What a speaker plays, read back through one of GStreamer's inter-pipeline
// channels.
class SpeakerTap {
 public:
  // Listens to one channel in a small pipeline of its own. The caps fix the format to mono 32-bit
  // floats at 48 kHz, which onHandoff() and the arithmetic below take for granted, and
  // signal-handoffs makes the sink report each buffer.
  explicit SpeakerTap(const QString& channel) {
    gst_init(nullptr, nullptr);
    const QByteArray description = QStringLiteral(
                                       "interaudiosrc channel=%1 ! audioconvert ! audioresample ! "
                                       "audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=1 ! "
                                       "fakesink name=out sync=false signal-handoffs=true")
                                       .arg(channel)
                                       .toUtf8();
    _pipeline = gst_parse_launch(description.constData(), nullptr);
    // The lookup returns a new reference, released once the signal is connected; the pipeline
    // keeps its own.
    GstElement* out = gst_bin_get_by_name(GST_BIN(_pipeline), "out");
    g_signal_connect(out, "handoff", G_CALLBACK(&SpeakerTap::onHandoff), this);
    gst_object_unref(out);
    gst_element_set_state(_pipeline, GST_STATE_PLAYING);
  }
  ~SpeakerTap() {
    // Going to NULL stops the streaming thread first, so no handoff can reach the tap while its
    // members are being destroyed.
    gst_element_set_state(_pipeline, GST_STATE_NULL);
    gst_object_unref(_pipeline);
  }
  // The signal handler holds the address of this object, so a copy would not receive any sound and
  // would share the pipeline pointer.
  SpeakerTap(const SpeakerTap&) = delete;
  SpeakerTap& operator=(const SpeakerTap&) = delete;

  // The amplitude of the tone of `hz` in the newest second played (0 before
  // a whole second was).
  double amplitudeAt(double hz) const {
    QMutexLocker lock(&_mutex);
    if (_samples.size() < rate) return 0;
    // Goertzel's single-frequency transform.
    const double coefficient = 2 * std::cos(2 * M_PI * hz / rate);
    double s1 = 0;
    double s2 = 0;
    // Exactly the newest 48000 samples are used. Over a whole second, tones at whole numbers of
    // hertz complete whole cycles, so the 440 Hz and 1000 Hz voices do not leak into each other's
    // result.
    for (size_t i = _samples.size() - rate; i < _samples.size(); ++i) {
      const double s0 = _samples[i] + coefficient * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // A tone of amplitude A gives a magnitude of A * rate / 2, which this undoes: 0.5 gives 12000,
    // and 2 * 12000 / 48000 is 0.5 again. Rounding can push the power of near silence slightly
    // below zero, hence the max.
    return 2 * std::sqrt(std::max(power, 0.0)) / rate;
  }
  // Seconds of sound played so far.
  double secondsPlayed() const {
    // Counts silence too, since interaudiosrc delivers it when nothing is playing on the channel.
    // 96000 samples make 2 seconds.
    QMutexLocker lock(&_mutex);
    return double(_total) / rate;
  }

 private:
  static constexpr size_t rate = 48000;
  // Runs on GStreamer's streaming thread, while the test reads from its own, so the samples are
  // added under the mutex.
  static void onHandoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data) {
    auto* tap = static_cast<SpeakerTap*>(data);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) return;
    const auto* samples = reinterpret_cast<const float*>(map.data);
    const size_t count = map.size / sizeof(float);
    QMutexLocker lock(&tap->_mutex);
    tap->_samples.insert(tap->_samples.end(), samples, samples + count);
    tap->_total += count;
    // Trimming waits until more than two seconds are stored and then keeps the newest one. The
    // costly move thus happens about once a second instead of for each buffer, and a full second
    // stays available once there has been one.
    if (tap->_samples.size() > 2 * rate)
      tap->_samples.erase(tap->_samples.begin(), tap->_samples.end() - rate);
    gst_buffer_unmap(buffer, &map);
  }

  GstElement* _pipeline = nullptr;
  // Guards `_samples` and `_total`; mutable so that the const readers can lock it.
  mutable QMutex _mutex;
  std::vector<float> _samples;
  // Not reduced when old samples are dropped, so it measures all the sound since the start.
  size_t _total = 0;
};

// Борис has no headset: his microphone hears his speaker (his "room") as
// well as his own voice, a 1 kHz tone. Анна speaks a 440 Hz tone. Once her
// voice has played in his room long enough to come back, what Анна hears of
// it is far weaker (by more than 34 dB) than it played there, while Борис's voice comes through.
TEST(WebRtcCallSessionTest, WhatTheSpeakerPlaysIsCancelledFromWhatTheMicrophoneSends) {
  // These two must match the freq values in the source descriptions below, or the taps would
  // measure the wrong tones.
  constexpr double annaHz = 440;
  constexpr double borisHz = 1000;
  CallMediaDevices anna = testDevices(false);
  anna.audioSource = QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=0.5");
  anna.audioSink = QStringLiteral("interaudiosink channel=annaspeaker");
  CallMediaDevices boris = testDevices(false);
  // The mixer called "room" joins two inputs: what comes over the borisroom channel, which is his
  // own speaker, and the 1 kHz tone of his voice.
  boris.audioSource = QStringLiteral(
      "interaudiosrc channel=borisroom ! audiomixer name=room ! audioconvert "
      "audiotestsrc is-live=true wave=sine freq=1000 volume=0.3 ! room.");
  // The tee plays the same sound twice, once back into his room and once for the tap. Each branch
  // has a queue, and so a thread of its own, which keeps one from holding up the other.
  boris.audioSink = QStringLiteral(
      "tee name=speaker ! queue ! interaudiosink channel=borisroom "
      "speaker. ! queue ! interaudiosink channel=borisspeaker");
  SpeakerTap annaHears(QStringLiteral("annaspeaker"));
  SpeakerTap borisPlays(QStringLiteral("borisspeaker"));

  auto caller = makePeer(false, anna);
  auto callee = makePeer(false, boris);
  runTask(caller->session->init(Json::array(), false));
  runTask(callee->session->init(Json::array(), false));
  connect(*caller, *callee);
  ASSERT_TRUE(waitUntil([&] { return borisPlays.amplitudeAt(annaHz) > 0.1; }, std::chrono::seconds(20)));
  // Two seconds more of what Анна hears cover the way back through Борис's
  // microphone.
  const double heardBefore = annaHears.secondsPlayed();
  double echo = 0;
  double played = 0;
  double voice = 0;
  const bool cancelled = waitUntil(
      [&] {
        // Kept in variables outside the lambda so that a failure can report the last values
        // measured.
        echo = annaHears.amplitudeAt(annaHz);
        played = borisPlays.amplitudeAt(annaHz);
        voice = annaHears.amplitudeAt(borisHz);
        // All three conditions must hold at once. With 0.4 played, the echo must be below 0.008.
        // Requiring the voice as well keeps a silent line from passing as a cancelled echo, and
        // the two seconds put the one-second window wholly after the starting point.
        return annaHears.secondsPlayed() > heardBefore + 2 && voice > 0.05 && echo < played / 50;
      },
      std::chrono::seconds(30));
  EXPECT_TRUE(cancelled) << "echo " << echo << " of " << played << ", voice " << voice;
  runTask(caller->session->dispose());
  runTask(callee->session->dispose());
}

}  // namespace
}  // namespace lumex::test
