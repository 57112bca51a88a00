// Анна calls Борис from the chat's header; Борис, signed in on his own
// registry, answers; both calls run with sound and pictures flowing through
// the WebRTC sessions (GStreamer's test sources stand in for microphones and
// cameras); Анна hangs up and both sides end.

#include <gtest/gtest.h>

#include <QRegularExpression>

#include "app/services/app_services_fixture.h"
#include "core/realtime/realtime_client.h"
#include "features/calls/data/calls_service.h"
#include "features/calls/data/web_rtc_call_session_adapter.h"
#include "tests/e2e/desktop_app_e2e.h"

namespace lumex::test {
namespace {

using namespace std::chrono_literals;

// Bounds of the waits below, for a sanitized build on two busy cores: a
// frame through the server and the peer's registry, and a call's set-up or
// its first sound and pictures (two apps encoding and decoding at once).
constexpr auto frameBound = 30s;
constexpr auto mediaBound = 60s;

class CallFlowE2e : public DesktopAppE2e {
 protected:
  static void SetUpTestSuite() {
    DesktopAppE2e::SetUpTestSuite();
    CallMediaDevices devices;
    devices.audioSource = QStringLiteral("audiotestsrc is-live=true wave=sine freq=440");
    devices.videoSource =
        QStringLiteral("videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240");
    devices.audioSink = QStringLiteral("fakesink sync=false async=false");
    CallMediaDevices::setDefaults(devices);
  }
  static void TearDownTestSuite() { CallMediaDevices::setDefaults(std::nullopt); }

  void TearDown() override {
    if (boris) {
      if (boris->callsService().hasActiveCall()) runTask(boris->callsService().hangUpAsync());
      runTask(boris->stopRealtime());
      boris.reset();
    }
    DesktopAppE2e::TearDown();
  }

  // Борис's own registry on his first device.
  void startBoris() {
    ASSERT_TRUE(borisFolder.isValid());
    AppServicesEnvironment environment;
    environment.apiBaseUrl = server->baseUrl().toString();
    environment.secureStorage = &borisSecure;
    environment.preferences = &borisPreferences;
    environment.directories = AppDirectories::under(borisFolder.path());
    environment.clock = &clock;
    prepareCallMedia();
    environment.callSessionFactory = webRtcCallSessionFactory();
    boris = std::make_unique<AppServices>(environment, borisNavigator);
    RemoteSessionArgs session;
    session.accessToken = boris1->token;
    session.deviceId = boris1->deviceId;
    session.displayName = QString::fromUtf8("Борис");
    session.phone = borisPhone;
    session.refreshToken = QStringLiteral("refresh");
    session.userId = borisUserId;
    runTask(boris->authSessionRepository().saveRemoteSession(session));
    runTask(boris->startRealtimeIfLoggedIn());
    ASSERT_TRUE(waitUntil([&] { return boris->realtime() && boris->realtime()->isConnected(); }));
  }
  // Waits until the call has left its set-up: connected, or ended by the
  // service's own connect deadline (the longest a set-up may take).
  static ::testing::AssertionResult connects(CallsService& calls) {
    waitUntil(
        [&] {
          const CallPhase phase = calls.phase();
          return phase == CallPhase::active || phase == CallPhase::ended || phase == CallPhase::idle;
        },
        calls.timings.connectDeadline + 10s);
    if (calls.phase() == CallPhase::active) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the call is in phase " << int(calls.phase()) << " with the text \""
           << calls.statusMessage().value_or(QString()).toStdString() << "\"";
  }
  CallsService& annaCalls() { return registry->services().callsService(); }
  CallsService& borisCalls() { return boris->callsService(); }
  static qint64 heard(CallsService& calls) {
    auto* session = dynamic_cast<WebRtcCallSessionAdapter*>(calls.session());
    return session ? session->remoteAudioBuffers() : 0;
  }
  static qint64 seen(CallsService& calls) {
    auto* session = dynamic_cast<WebRtcCallSessionAdapter*>(calls.session());
    return session ? session->remoteVideoBuffers() : 0;
  }

  QTemporaryDir borisFolder;
  InMemorySecureStorage borisSecure;
  InMemoryPreferences borisPreferences;
  RecordingNavigator borisNavigator;
  std::unique_ptr<AppServices> boris;
};

TEST_F(CallFlowE2e, AnnaCallsBorisFromTheHeaderHeAnswersAndSheHangsUp) {
  startBoris();
  if (HasFatalFailure()) return;
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;

  // The video call button: the call screen opens and calls.
  click(QStringLiteral("threadVideoCallButton"));
  ASSERT_TRUE(ready(QStringLiteral("callScreen")));
  EXPECT_EQ(property(QStringLiteral("callStatus"), "text"), QString::fromUtf8("Видеовызов…"));
  ASSERT_TRUE(waitUntil([&] { return borisCalls().phase() == CallPhase::incoming; }, frameBound));
  EXPECT_EQ(borisCalls().activeCall()->peerName, QString::fromUtf8("Анна"));
  EXPECT_TRUE(borisCalls().activeCall()->video);
  EXPECT_TRUE(borisNavigator.routes.contains("/call"));

  // Борис answers: both run, sound and pictures flow both ways.
  runTask(borisCalls().acceptIncoming(), mediaBound);
  ASSERT_TRUE(connects(annaCalls()));
  ASSERT_TRUE(connects(borisCalls()));
  EXPECT_TRUE(waitUntil([&] { return heard(annaCalls()) > 20 && heard(borisCalls()) > 20; }, mediaBound));
  EXPECT_TRUE(waitUntil([&] { return seen(annaCalls()) > 5 && seen(borisCalls()) > 5; }, mediaBound));
  static const QRegularExpression duration(QStringLiteral("^\\d\\d:\\d\\d$"));
  EXPECT_TRUE(
      waitUntil([&] { return duration.match(property(QStringLiteral("callStatus"), "text")).hasMatch(); }));
  ASSERT_TRUE(ready(QStringLiteral("callHangUp")));
  app->screenshot(QStringLiteral("e2e-call-active"));

  // Анна hangs up: her screen leaves at once, Борис's call ends too.
  click(QStringLiteral("callHangUp"));
  EXPECT_TRUE(waitUntil([&] { return !app->item(QStringLiteral("callScreen")); }));
  EXPECT_TRUE(waitUntil([&] { return annaCalls().phase() == CallPhase::idle; }));
  EXPECT_TRUE(waitUntil([&] { return borisCalls().phase() == CallPhase::idle; }, frameBound));
  EXPECT_EQ(annaCalls().session(), nullptr);
  EXPECT_EQ(borisCalls().session(), nullptr);
  EXPECT_EQ(annaCalls().statusMessage(), std::nullopt);
  EXPECT_EQ(borisCalls().statusMessage(), std::nullopt);
  ASSERT_TRUE(ready(QStringLiteral("chatThreadScreen")));
}

// The server's ICE list comes too late for both sides (a loaded machine, a
// slow link): each falls back to the public STUN servers, and the call
// still connects, also where loopback is the only network.
TEST_F(CallFlowE2e, WhenTheServersIceListComesTooLateTheCallStillConnects) {
  startBoris();
  if (HasFatalFailure()) return;
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;
  annaCalls().timings.turnLimit = 0ms;
  borisCalls().timings.turnLimit = 0ms;

  click(QStringLiteral("threadCallButton"));
  ASSERT_TRUE(waitUntil([&] { return borisCalls().phase() == CallPhase::incoming; }, frameBound));
  runTask(borisCalls().acceptIncoming(), mediaBound);
  ASSERT_TRUE(connects(annaCalls()));
  ASSERT_TRUE(connects(borisCalls()));
  EXPECT_TRUE(waitUntil([&] { return heard(annaCalls()) > 20 && heard(borisCalls()) > 20; }, mediaBound));
  runTask(annaCalls().userHangUpAsync());
  EXPECT_TRUE(waitUntil([&] { return borisCalls().phase() == CallPhase::idle; }, frameBound));
}

// Борис declines; Анна's call screen shows why and leaves. Her very next
// press on the header's call button places the next call.
TEST_F(CallFlowE2e, AfterADeclinedCallTheFirstPressOnTheHeaderCallsAgain) {
  startBoris();
  if (HasFatalFailure()) return;
  signInAndOpenTheChat();
  if (HasFatalFailure()) return;

  click(QStringLiteral("threadCallButton"));
  ASSERT_TRUE(ready(QStringLiteral("callScreen")));
  ASSERT_TRUE(waitUntil([&] { return borisCalls().phase() == CallPhase::incoming; }, frameBound));
  runTask(borisCalls().rejectIncomingAsync());
  ASSERT_TRUE(waitUntil([&] { return annaCalls().statusMessage() == QString::fromUtf8("Звонок отклонён"); },
                        frameBound));
  ASSERT_TRUE(waitUntil([&] { return !app->item(QStringLiteral("callScreen")); }));
  ASSERT_TRUE(waitUntil([&] { return annaCalls().phase() == CallPhase::idle; }));

  click(QStringLiteral("threadCallButton"));
  ASSERT_TRUE(waitUntil([&] { return annaCalls().phase() == CallPhase::outgoing; }));
  EXPECT_TRUE(ready(QStringLiteral("callScreen")));
  ASSERT_TRUE(waitUntil([&] { return borisCalls().phase() == CallPhase::incoming; }, frameBound));
  // "Сброс" acts as the pointer goes down: the screen leaves before the
  // button comes up. The next press on the header calls again, too.
  click(QStringLiteral("callHangUp"));
  ASSERT_TRUE(waitUntil([&] { return !app->item(QStringLiteral("callScreen")); }));
  ASSERT_TRUE(waitUntil([&] { return annaCalls().phase() == CallPhase::idle; }));
  ASSERT_TRUE(waitUntil([&] { return borisCalls().phase() == CallPhase::idle; }, frameBound));
  click(QStringLiteral("threadCallButton"));
  EXPECT_TRUE(waitUntil([&] { return annaCalls().phase() == CallPhase::outgoing; }));
  EXPECT_TRUE(waitUntil([&] { return borisCalls().phase() == CallPhase::incoming; }, frameBound));
  runTask(annaCalls().userHangUpAsync());
  EXPECT_TRUE(waitUntil([&] { return borisCalls().phase() == CallPhase::idle; }, frameBound));
}

}  // namespace
}  // namespace lumex::test
