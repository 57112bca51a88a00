// The call service alone: frames handed in as the registry would, frames
// and hook calls recorded as they go out.

#include "features/calls/data/calls_service.h"

#include <gtest/gtest.h>

#include "features/calls/calls_log.h"
#include "features/calls/data/call_negotiation.h"
#include "features/calls/data/call_texts.h"
#include "features/calls/webrtc/sdp_text.h"
#include "platform/log.h"
#include "support/run_task.h"
#include "support/scripted_call_session.h"

namespace lumex::test {
namespace {

using namespace std::chrono_literals;

class CallsServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CallsServiceHooks hooks;
    hooks.send = [this](Json frame) { sent.append(frame); };
    hooks.ensureSignalingForCalls = [this]() -> QCoro::Task<bool> { co_return signalling; };
    hooks.openCallUi = [this](ActiveCallInfo, CallPhase phase) { opened.append(phase); };
    hooks.isIncomingCallAllowed = [this](QString) -> QCoro::Task<bool> { co_return allowCallers; };
    hooks.onMissedIncomingCall = [this](Json call) -> QCoro::Task<> {
      missed.append(call);
      co_return;
    };
    auto factory = [this](CallSessionCallbacks callbacks, bool video) {
      auto session = std::make_shared<ScriptedCallSession>(std::move(callbacks), video);
      sessions.append(session);
      return std::static_pointer_cast<CallSession>(session);
    };
    calls = std::make_unique<CallsService>(nullptr, hooks, factory, devices.hooks());
  }
  void TearDown() override {
    if (!calls) return;
    if (calls->hasActiveCall()) runTask(calls->hangUpAsync());
    waitUntil([&] { return calls->phase() == CallPhase::idle; });
    // Steps still waiting on their short pauses finish before the test ends.
    waitUntil([] { return false; }, std::chrono::milliseconds(400));
    calls.reset();
    processEvents();
  }

  void frame(Json value) {
    value["type"] = "call";
    runTask(calls->handleCallEvent(value));
  }
  void invite(const char* callId, Json extra = Json::object()) {
    Json value{{"event", "invite"},
               {"callId", callId},
               {"chatId", "chat"},
               {"fromUserId", "u2"},
               {"fromDisplayName", "Борис"}};
    for (auto& [key, item] : extra.items()) value[key] = item;
    frame(value);
  }
  QStringList events() const {
    QStringList names;
    for (const Json& item : sent) names << textForm(item, "event");
    return names;
  }
  ScriptedCallSession* session() { return sessions.isEmpty() ? nullptr : sessions.last().get(); }

  bool signalling = true;
  bool allowCallers = true;
  QList<Json> sent;
  QList<CallPhase> opened;
  QList<Json> missed;
  RecordedCallDevices devices;
  QList<std::shared_ptr<ScriptedCallSession>> sessions;
  std::unique_ptr<CallsService> calls;
};

TEST_F(CallsServiceTest, AnInvitesFieldsMakeTheRingingCall) {
  struct Case {
    Json extra;
    const char* name;
    bool video;
  };
  const Case cases[] = {
      {Json{{"video", "1"}}, "Борис", true},
      {Json{{"video", 0}}, "Борис", false},
      {Json{{"video", "false"}, {"fromDisplayName", nullptr}}, "Звонок", false},
      {Json{{"fromDisplayName", ""}}, "", false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(dumpJson(c.extra));
    const QByteArray id = QByteArray("c") + QByteArray::number(++n);
    invite(id.constData(), c.extra);
    ASSERT_EQ(calls->phase(), CallPhase::incoming);
    EXPECT_EQ(calls->activeCall()->peerName, QString::fromUtf8(c.name));
    EXPECT_EQ(calls->activeCall()->video, c.video);
    EXPECT_EQ(calls->activeCall()->fromUserId, "u2");
    EXPECT_FALSE(calls->activeCall()->isOutgoing);
    runTask(calls->rejectIncomingAsync());
    ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::idle; }));
  }
}

TEST_F(CallsServiceTest, ASecondInviteIsIgnoredRefusedAsBusyOrDropped) {
  invite("c1");
  invite("c1");
  EXPECT_EQ(opened, QList<CallPhase>{CallPhase::incoming});
  EXPECT_TRUE(sent.isEmpty());
  // Another call while this one rings: busy.
  invite("c2");
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent.last(), (Json{{"type", "call"}, {"event", "reject"}, {"callId", "c2"}, {"reason", "busy"}}));
  EXPECT_EQ(calls->activeCall()->callId, "c1");
  runTask(calls->rejectIncomingAsync());
  ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::idle; }));

  // While placing a call to another chat: dropped without a reply.
  runTask(calls->startOutgoingCall("other", "Вера", false));
  sent.clear();
  invite("c3");
  EXPECT_TRUE(sent.isEmpty());
  EXPECT_EQ(calls->phase(), CallPhase::outgoing);
  // A refused caller is answered without a reason, whatever the phase.
  allowCallers = false;
  invite("c4");
  EXPECT_EQ(sent.last(), (Json{{"type", "call"}, {"event", "reject"}, {"callId", "c4"}}));
}

TEST_F(CallsServiceTest, RingingTheChatInFrontIsSilent) {
  calls->syncForegroundChat(QStringLiteral("chat"));
  invite("c1");
  EXPECT_EQ(devices.steps, QStringList{"silence"});
  calls->syncForegroundChat(std::nullopt);
  EXPECT_EQ(devices.steps, (QStringList{"silence", "ring"}));
}

TEST_F(CallsServiceTest, AnsweringTwiceSendsOneAcceptAndAnswersTheOffer) {
  invite("c1");
  // The offer and 70 candidates arrive before the session exists: the
  // newest offer and the first 64 candidates are kept.
  frame(Json{{"event", "sdp"}, {"callId", "c1"}, {"sdpType", "offer"}, {"sdp", "v=0\r\ns=first\r\n"}});
  frame(Json{{"event", "sdp"}, {"callId", "c1"}, {"sdpType", "offer"}, {"sdp", "v=0\r\ns=second\r\n"}});
  for (int i = 0; i < 70; ++i) frame(Json{{"event", "ice"}, {"candidate", Json{{"candidate", i}}}});
  frame(Json{{"event", "ice"}, {"candidate", "not an object"}});
  auto first = calls->acceptIncoming();
  auto second = calls->acceptIncoming();
  runTask(std::move(first));
  runTask(std::move(second));
  EXPECT_EQ(events().count("accept"), 1);
  ASSERT_TRUE(session());
  EXPECT_EQ(session()->remoteDescriptions, QStringList{"offer s=second"});
  EXPECT_EQ(session()->remoteCandidates.size(), 64);
  ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::active; }));
  EXPECT_TRUE(events().contains("sdp"));
  EXPECT_EQ(textForm(sent.at(events().indexOf("sdp")), "sdpType"), "answer");
}

// The peer's descriptions are outside input: one sent before this side has
// its session waits (once, not re-handled without end); one too long, or
// more than a call takes, ends the call as a failed exchange.
TEST_F(CallsServiceTest, APeersDescriptionsAreBoundedInSizeAndNumber) {
  const auto offer = [](const QString& name, qsizetype filler = 0) {
    const QString sdp = QStringLiteral("v=0\r\ns=%1\r\n").arg(name) + QString(filler, u'a');
    return Json{{"event", "sdp"}, {"callId", "c1"}, {"sdpType", "offer"}, {"sdp", toJson(sdp)}};
  };
  const auto endedAsFailedExchange = [&] {
    return waitUntil([&] { return calls->phase() == CallPhase::idle; }) &&
           calls->statusMessage() == CallTexts::setupFailed && events().count("hangup") == 1 &&
           textForm(sent.at(events().lastIndexOf("hangup")), "reason") == "sdp_error";
  };

  // Placing a call: it has its id but no session yet.
  runTask(calls->startOutgoingCall("chat", "Борис", false));
  frame(Json{{"event", "ringing"}, {"callId", "c1"}});
  frame(offer("early"));
  processEvents();
  EXPECT_EQ(calls->phase(), CallPhase::outgoing);
  EXPECT_TRUE(sessions.isEmpty());
  // One over the size a call takes, even before the session.
  frame(offer("huge", maxSdpLength));
  EXPECT_TRUE(endedAsFailedExchange()) << events().join(u',').toStdString();
  // Frames of the ended call change nothing.
  frame(offer("late"));
  EXPECT_EQ(events().count("hangup"), 1);

  // An answered call takes its descriptions up to the bound, then ends.
  sent.clear();
  invite("c1");
  runTask(calls->acceptIncoming());
  ASSERT_TRUE(session());
  for (int i = 0; i < CallNegotiation::maxRemoteDescriptionsPerCall + 10; ++i) {
    frame(offer(QString::number(i)));
    if (i == 0) {
      ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::active; }));
    }
  }
  EXPECT_TRUE(endedAsFailedExchange()) << events().join(u',').toStdString();
  EXPECT_EQ(sessions.last()->remoteDescriptions.size(), CallNegotiation::maxRemoteDescriptionsPerCall);
}

TEST_F(CallsServiceTest, AnsweringOfflineRetriesThenRingsAgain) {
  invite("c1");
  signalling = false;
  runTask(calls->acceptIncoming());
  EXPECT_EQ(calls->phase(), CallPhase::incoming);
  EXPECT_EQ(calls->statusMessage(), "Не удалось ответить. Проверьте сеть и нажмите «Принять» ещё раз.");
  EXPECT_FALSE(events().contains("accept"));
  EXPECT_EQ(devices.steps.last(), "ring");
}

TEST_F(CallsServiceTest, OwnCandidatesWaitForTheCallIdAndAnEarlyAnswerForTheId) {
  runTask(calls->startOutgoingCall("chat", "Борис", false));
  processEvents();
  EXPECT_EQ(events(), QStringList{"invite"});
  // The peer answers before "ringing" brought the id.
  frame(Json{{"event", "accept"}});
  EXPECT_TRUE(sessions.isEmpty());
  frame(Json{{"event", "ringing"}, {"callId", "c9"}});
  ASSERT_TRUE(waitUntil([&] { return events().contains("sdp"); }));
  EXPECT_EQ(calls->phase(), CallPhase::connecting);
  // The offer's candidate went out after the offer, with the id.
  ASSERT_TRUE(waitUntil([&] { return events().contains("ice"); }));
  EXPECT_GT(events().indexOf("ice"), events().indexOf("sdp"));
  EXPECT_EQ(textForm(sent.at(events().indexOf("ice")), "callId"), "c9");
  // "ringing" without an id clears it.
  frame(Json{{"event", "ringing"}});
  EXPECT_EQ(calls->activeCall()->callId, "");
}

TEST_F(CallsServiceTest, HangingUpBeforeTheIdCancelsTheInvite) {
  runTask(calls->startOutgoingCall("chat", "Борис", false));
  processEvents();
  runTask(calls->userHangUpAsync());
  EXPECT_EQ(events(), (QStringList{"invite", "cancel_invite"}));
  EXPECT_EQ(sent.last(), (Json{{"type", "call"}, {"event", "cancel_invite"}, {"chatId", "chat"}}));
  EXPECT_EQ(calls->statusMessage(), std::nullopt);
}

TEST_F(CallsServiceTest, ErrorFramesEndOrOnlyShow) {
  invite("c1");
  frame(Json{{"event", "error"}, {"code", "call_not_found"}, {"message", "Звонок уже завершён"}});
  EXPECT_EQ(calls->phase(), CallPhase::incoming);
  EXPECT_EQ(calls->statusMessage(), "Звонок уже завершён");
  frame(Json{{"event", "error"}, {"code", "peer_busy"}});
  ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::idle; }));
  EXPECT_EQ(calls->statusMessage(), "Занято");
}

TEST_F(CallsServiceTest, TheCallerGivingUpIsAMissedCallUnlessEndedHere) {
  invite("c1", Json{{"video", true}});
  frame(Json{{"event", "ended"}, {"callId", "c1"}, {"reason", "timeout"}});
  ASSERT_EQ(missed.size(), 1);
  EXPECT_EQ(missed.at(0), (Json{{"callId", "c1"},
                                {"reason", "timeout"},
                                {"chatId", "chat"},
                                {"fromDisplayName", "Борис"},
                                {"video", true}}));
  ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::idle; }));
  EXPECT_EQ(calls->statusMessage(), "Нет ответа");
  // Ended here: a later end frame for it is no missed call; 25 ids later it is.
  frame(Json{{"event", "hangup"}, {"callId", "c1"}});
  EXPECT_EQ(missed.size(), 1);
  for (int i = 0; i < 24; ++i) {
    const std::string id = QStringLiteral("x%1").arg(i).toStdString();
    invite(id.c_str());
    runTask(calls->rejectIncomingAsync());
    ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::idle; }));
  }
  frame(Json{{"event", "hangup"}, {"callId", "c1"}, {"chatId", "chat"}});
  EXPECT_EQ(missed.size(), 2);
}

// A video call whose session found no camera shows the camera off and says
// so once; the video button then says it again and turns nothing on. With a
// camera nothing is said and the button turns it off and on.
TEST_F(CallsServiceTest, AVideoCallWithoutACameraShowsItOffAndSaysSo) {
  QStringList notices;
  QObject::connect(calls.get(), &CallsService::notice, [&](const QString& text) { notices << text; });
  for (const bool camera : {false, true}) {
    SCOPED_TRACE(camera);
    ScriptedCallSession::camera = camera;
    notices.clear();
    invite(camera ? "with" : "without", Json{{"video", true}});
    runTask(calls->acceptIncoming());
    ASSERT_TRUE(waitUntil([&] { return calls->session() != nullptr; }));
    EXPECT_EQ(calls->videoEnabled(), camera);
    EXPECT_EQ(calls->session()->videoEnabled(), camera);
    const QStringList said = camera ? QStringList() : QStringList{QString::fromUtf8("Камера не найдена")};
    EXPECT_EQ(notices, said);
    runTask(calls->toggleVideo());
    EXPECT_FALSE(calls->videoEnabled());
    runTask(calls->toggleVideo());
    EXPECT_EQ(calls->videoEnabled(), camera);
    const QStringList again = camera ? QStringList() : QStringList(3, QString::fromUtf8("Камера не найдена"));
    EXPECT_EQ(notices, again);
    runTask(calls->hangUpAsync());
    ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::idle; }));
  }
  ScriptedCallSession::camera = false;
  // A voice call has no camera to miss.
  notices.clear();
  invite("voice");
  runTask(calls->acceptIncoming());
  ASSERT_TRUE(waitUntil([&] { return calls->session() != nullptr; }));
  EXPECT_TRUE(notices.isEmpty());
}

// The header's call button pressed while the last call is still being
// cleaned up (its media stopping): the new call goes out once that is done,
// and the old call's last steps leave it alone.
TEST_F(CallsServiceTest, ACallPlacedWhileTheLastOneIsCleanedUpGoesOut) {
  invite("c1");
  runTask(calls->acceptIncoming());
  ASSERT_TRUE(session());
  ScriptedCallSession* old = session();
  old->disposeTime = 300ms;
  // The peer hangs up; the clean-up runs on while the button is pressed.
  Json hangup{{"type", "call"}, {"event", "hangup"}, {"callId", "c1"}};
  fireAndForget(lumexCallsLog(), "take the peer's hang-up", calls->handleCallEvent(hangup));
  ASSERT_EQ(calls->phase(), CallPhase::ended);
  ASSERT_FALSE(old->disposeFinished);
  opened.clear();
  sent.clear();

  runTask(calls->startOutgoingCall("chat2", "Вера", false));
  ASSERT_TRUE(waitUntil([&] { return old->disposeFinished && events().contains("invite"); }));
  EXPECT_EQ(calls->phase(), CallPhase::outgoing);
  ASSERT_TRUE(calls->activeCall());
  EXPECT_EQ(calls->activeCall()->chatId, "chat2");
  EXPECT_EQ(opened, QList<CallPhase>{CallPhase::outgoing});
  // The server's "ringing" names the new call.
  frame(Json{{"event", "ringing"}, {"callId", "c2"}});
  EXPECT_EQ(calls->activeCall()->callId, "c2");
}

// The app quits while a step of the service waits: here the peer's end,
// brought by the socket's "reconnected" answer, pausing before the phase goes
// back to idle. The step ends with the service instead of staying suspended
// (a frame that would leak at exit).
TEST_F(CallsServiceTest, AStepStillWaitingEndsWithTheService) {
  calls->timings.endedToIdle = std::chrono::hours(1);
  invite("c1");
  runTask(calls->acceptIncoming());
  ASSERT_TRUE(session());
  const Json reconnected{{"type", "call"}, {"event", "reconnected"}, {"callId", "c1"}, {"state", "ended"}};
  QCoro::Task<> ending = calls->handleCallEvent(reconnected);
  ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::ended && !calls->activeCall(); }));
  EXPECT_FALSE(ending.isReady());
  calls.reset();
  EXPECT_TRUE(ending.isReady());
}

// Collects the calls area's log lines while it lives.
class CallsLogLines {
 public:
  CallsLogLines() {
    lines().clear();
    _previous = qInstallMessageHandler(&CallsLogLines::capture);
  }
  ~CallsLogLines() { qInstallMessageHandler(_previous); }
  static QStringList& lines() {
    static QStringList captured;
    return captured;
  }

 private:
  static void capture(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && QByteArray(context.category) == "lumex.calls") lines() << message;
  }
  QtMessageHandler _previous = nullptr;
};

// A call answered here whose descriptions never come: the connect deadline
// ends it, and the log says why.
TEST_F(CallsServiceTest, ACallThatNeverConnectsLeavesItsReasonInTheLog) {
  const CallsLogLines log;
  calls->timings.connectDeadline = 50ms;
  invite("c1");
  runTask(calls->acceptIncoming());
  ASSERT_TRUE(waitUntil([&] { return calls->phase() == CallPhase::idle; }));
  EXPECT_EQ(calls->statusMessage(), CallTexts::connectFailed);
  const QString all = CallsLogLines::lines().join(u'\n');
  EXPECT_TRUE(all.contains("the call never connected: timed out exchanging descriptions"))
      << all.toStdString();
}

TEST_F(CallsServiceTest, ControlsWithoutASessionChangeNothing) {
  runTask(calls->toggleMute());
  runTask(calls->toggleVideo());
  EXPECT_FALSE(calls->muted());
  EXPECT_TRUE(calls->videoEnabled());
  EXPECT_FALSE(calls->hasActiveCall());
  // Placing a call with the signalling down leaves the phase idle.
  signalling = false;
  EXPECT_THROW(runTask(calls->startOutgoingCall("chat", "Борис", false)), std::exception);
  EXPECT_EQ(calls->phase(), CallPhase::idle);
  EXPECT_EQ(calls->statusMessage(), "Нет связи с сервером. Проверьте интернет и подождите несколько секунд.");
}

}  // namespace
}  // namespace lumex::test
