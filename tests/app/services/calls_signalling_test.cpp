// Call signalling between two signed-in registries, Анна (A) and Борис (B),
// over the loopback server's realtime sockets: each case places a call and
// follows it through both call services to its end. The sessions play their
// part of the exchange without media (the media call is tested with the real
// session beside the WebRTC session's own tests).

#include <gtest/gtest.h>

#include <QScopeGuard>

#include "app_services_fixture.h"
#include "core/realtime/realtime_client.h"
#include "features/calls/data/call_negotiation.h"
#include "features/calls/data/call_settings_repository.h"
#include "features/calls/data/calls_history_repository.h"
#include "features/calls/data/calls_service.h"
#include "features/calls/domain/call_history_formatter.h"
#include "support/run_task.h"
#include "support/scripted_call_session.h"
#include "testserver/server_core.h"

namespace lumex::test {
namespace {

using namespace std::chrono_literals;

// One installation: a registry, its storage and what its calls did.
struct Installation {
  InMemorySecureStorage storage;
  InMemoryPreferences preferences;
  RecordingNavigator navigator;
  QTemporaryDir folder;
  RecordedCallDevices devices;
  QList<std::weak_ptr<ScriptedCallSession>> sessions;
  std::unique_ptr<AppServices> services;

  CallsService& calls() { return services->callsService(); }
  ScriptedCallSession* session() {
    for (qsizetype i = sessions.size() - 1; i >= 0; --i) {
      if (auto session = sessions.at(i).lock()) return session.get();
    }
    return nullptr;
  }
  QString status() const {
    return services->callsService().statusMessage().value_or(QStringLiteral("<none>"));
  }
};

class CallsSignallingTest : public AppServicesFixture {
 protected:
  void SetUp() override {
    AppServicesFixture::SetUp();
    // A's registry comes from the fixture; it is made again with the call parts.
    services.reset();
    bDevices = seedUser(bPhone, 1);
    cDevices = seedUser(cPhone, 1);
    server->core().store.user(aDevices[0]->userId)->displayName = QStringLiteral("Анна");
    server->core().store.user(bDevices[0]->userId)->displayName = QStringLiteral("Борис");
    chatId = textForm(runTask(aDevices[0]->api->createDirectChat(bPhone)), "id");
    ASSERT_FALSE(chatId.isEmpty());
    start(a, *aDevices[0], aPhone);
    start(b, *bDevices[0], bPhone);
  }

  void TearDown() override {
    for (Installation* side : {&a, &b}) {
      if (!side->services) continue;
      if (side->calls().hasActiveCall()) runTask(side->calls().hangUpAsync());
      runTask(side->services->stopRealtime());
      settleHeavyStartup(*side->services);
      processEvents();
      side->services.reset();
    }
    processEvents();
    AppServicesFixture::TearDown();
  }

  void start(Installation& side, const E2eeDevice& device, const QString& phone) {
    ASSERT_TRUE(side.folder.isValid());
    AppServicesEnvironment environment = environmentFor(side.storage, side.preferences, side.folder.path());
    environment.callDevices = side.devices.hooks();
    environment.callSessionFactory = [&side](CallSessionCallbacks callbacks, bool video) {
      auto session = std::make_shared<ScriptedCallSession>(std::move(callbacks), video);
      side.sessions.append(session);
      return std::static_pointer_cast<CallSession>(session);
    };
    side.services = std::make_unique<AppServices>(environment, side.navigator);
    runTask(side.services->authSessionRepository().saveRemoteSession(sessionOf(device, phone)));
    runTask(side.services->activateSessionForStartup());
    runTask(side.services->startRealtimeIfLoggedIn());
    ASSERT_TRUE(
        waitUntil([&] { return side.services->realtime() && side.services->realtime()->isConnected(); }));
    side.services->callsService().timings.busyPause = 50ms;
  }

  static bool reaches(Installation& side, CallPhase phase) {
    return waitUntil([&] { return side.calls().phase() == phase; });
  }
  static bool idle(Installation& side) { return reaches(side, CallPhase::idle); }

  // A calls B; B's call rings.
  void callAndRing(bool video = false) {
    runTask(a.services->startCallForChat(chatId, QStringLiteral("Борис"), video));
    ASSERT_TRUE(reaches(b, CallPhase::incoming));
    ASSERT_TRUE(waitUntil([&] { return !a.calls().activeCall()->callId.isEmpty(); }));
  }

  QString bPhone = QStringLiteral("+79990000002");
  QString cPhone = QStringLiteral("+79990000003");
  std::vector<std::unique_ptr<E2eeDevice>> bDevices;
  std::vector<std::unique_ptr<E2eeDevice>> cDevices;
  QString chatId;
  Installation a;
  Installation b;
};

TEST_F(CallsSignallingTest, EachFlowEndsBothSidesWithItsText) {
  struct Case {
    const char* name;
    std::function<void()> run;
    const char* aText;  // A's end text, "<none>" for none
    const char* bText;
  };
  const Case cases[] = {
      {"answered, then hung up by the caller",
       [this] {
         callAndRing();
         if (HasFatalFailure()) return;
         EXPECT_EQ(b.calls().activeCall()->peerName, "Анна");
         EXPECT_EQ(b.navigator.routes.count("/call"), 1);
         EXPECT_TRUE(a.devices.steps.contains("ringback"));
         EXPECT_TRUE(b.devices.steps.contains("ring"));
         runTask(b.calls().acceptIncoming());
         ASSERT_TRUE(reaches(a, CallPhase::active));
         ASSERT_TRUE(reaches(b, CallPhase::active));
         // Each side applied the other's description and candidate.
         EXPECT_EQ(a.session()->remoteDescriptions.size(), 1);
         EXPECT_TRUE(a.session()->remoteDescriptions.at(0).startsWith("answer"));
         EXPECT_TRUE(b.session()->remoteDescriptions.at(0).startsWith("offer"));
         EXPECT_TRUE(waitUntil([&] { return !b.session()->remoteCandidates.isEmpty(); }));
         // The server logs the call as connected from the moment media flowed.
         const QString callId = a.calls().activeCall()->callId;
         EXPECT_TRUE(waitUntil([&] { return server->core().store.calls.at(callId).connectedMicros != 0; }));
         runTask(a.calls().userHangUpAsync());
       },
       "<none>", "<none>"},
      {"declined",
       [this] {
         callAndRing();
         runTask(b.calls().rejectIncomingAsync());
       },
       "Звонок отклонён", "Звонок отклонён"},
      {"the peer is in another call",
       [this] {
         // Борис is calling a third user, which rings on the server.
         const QString other = textForm(runTask(bDevices[0]->api->createDirectChat(cPhone)), "id");
         runTask(b.services->startCallForChat(other, QStringLiteral("Вера"), false));
         ASSERT_TRUE(waitUntil([&] { return !b.calls().activeCall()->callId.isEmpty(); }));
         runTask(a.services->startCallForChat(chatId, QStringLiteral("Борис"), false));
         ASSERT_TRUE(waitUntil([&] { return a.status() == "Занято"; }));
         ASSERT_TRUE(idle(a));
         // Борис's own call never noticed.
         EXPECT_EQ(b.calls().phase(), CallPhase::outgoing);
         runTask(b.calls().userHangUpAsync());
       },
       "Занято", "<none>"},
      {"nobody answers",
       [this] {
         server->core().options.ringTimeoutSec = 1;
         callAndRing(true);
         ASSERT_TRUE(idle(a));
         ASSERT_TRUE(idle(b));
         server->core().options.ringTimeoutSec = 45;
       },
       "Нет ответа", "Нет ответа"},
      {"the caller hangs up while it rings",
       [this] {
         callAndRing();
         runTask(a.calls().userHangUpAsync());
         ASSERT_TRUE(idle(b));
       },
       "<none>", "<none>"},
      {"both call each other at once",
       [this] {
         auto fromA = a.services->startCallForChat(chatId, QStringLiteral("Борис"), false);
         auto fromB = b.services->startCallForChat(chatId, QStringLiteral("Анна"), false);
         runTask(std::move(fromA));
         runTask(std::move(fromB));
         // One invite wins; the other side gives way and rings with it.
         ASSERT_TRUE(waitUntil([&] {
           const CallPhase pa = a.calls().phase();
           const CallPhase pb = b.calls().phase();
           return (pa == CallPhase::outgoing && pb == CallPhase::incoming) ||
                  (pa == CallPhase::incoming && pb == CallPhase::outgoing);
         }));
         Installation& callee = a.calls().phase() == CallPhase::incoming ? a : b;
         Installation& caller = &callee == &a ? b : a;
         ASSERT_TRUE(waitUntil([&] { return !caller.calls().activeCall()->callId.isEmpty(); }));
         EXPECT_EQ(callee.calls().activeCall()->callId, caller.calls().activeCall()->callId);
         runTask(callee.calls().acceptIncoming());
         ASSERT_TRUE(reaches(caller, CallPhase::active));
         ASSERT_TRUE(reaches(callee, CallPhase::active));
         runTask(caller.calls().userHangUpAsync());
       },
       "<none>", "<none>"},
      {"the caller's socket drops mid-call and comes back",
       [this] {
         callAndRing();
         runTask(b.calls().acceptIncoming());
         ASSERT_TRUE(reaches(a, CallPhase::active));
         ASSERT_TRUE(reaches(b, CallPhase::active));
         const int restarts = b.session()->iceRestarts;
         server->core().hub.closeDevice(aDevices[0]->deviceId, QStringLiteral("lost"));
         ASSERT_TRUE(waitUntil([&] { return a.services->realtime()->isReconnectScheduled(); }));
         clock.advance(1s);
         ASSERT_TRUE(waitUntil([&] { return a.services->realtime()->isConnected(); }));
         // The server told Борис to restart ICE; his offer reached Анна, who answered.
         ASSERT_TRUE(waitUntil([&] { return b.session()->iceRestarts == restarts + 1; }));
         ASSERT_TRUE(waitUntil([&] { return a.session()->remoteDescriptions.size() == 2; }));
         EXPECT_TRUE(a.session()->remoteDescriptions.at(1).contains("restart"));
         EXPECT_EQ(a.calls().phase(), CallPhase::active);
         EXPECT_EQ(b.calls().phase(), CallPhase::active);
         runTask(b.calls().userHangUpAsync());
       },
       "<none>", "<none>"},
      {"Борис takes calls only from contacts",
       [this] {
         runTask(b.services->callSettingsRepository().setBlockCallsNotInContacts(true));
         runTask(a.services->startCallForChat(chatId, QStringLiteral("Борис"), false));
         ASSERT_TRUE(idle(a));
         EXPECT_EQ(b.calls().phase(), CallPhase::idle);
         EXPECT_FALSE(b.devices.steps.contains("ring"));
         EXPECT_FALSE(b.navigator.routes.contains("/call"));
         runTask(b.services->callSettingsRepository().setBlockCallsNotInContacts(false));
       },
       "Звонок отклонён", "<none>"},
      {"Борис's app loses its connection mid-call for good",
       [this] {
         callAndRing();
         runTask(b.calls().acceptIncoming());
         ASSERT_TRUE(reaches(a, CallPhase::active));
         ASSERT_TRUE(reaches(b, CallPhase::active));
         // Cut off: his socket closes, and his app does not get through
         // again (its next attempt waits on the test's clock).
         server->core().options.callLostGraceSec = 1;
         server->core().hub.closeDevice(bDevices[0]->deviceId, QStringLiteral("lost"));
         ASSERT_TRUE(waitUntil([&] { return b.services->realtime()->isReconnectScheduled(); }));
         // After the server's short grace Анна's call ends on its own.
         ASSERT_TRUE(idle(a));
         server->core().options.callLostGraceSec = 15;
         // Борис's app, back later, learns that the call is over.
         clock.advance(1s);
         ASSERT_TRUE(waitUntil([&] { return b.services->realtime()->isConnected(); }));
         ASSERT_TRUE(idle(b));
       },
       "Звонок прерван", "Звонок прерван"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    a.devices.steps.clear();
    b.devices.steps.clear();
    a.navigator.routes.clear();
    b.navigator.routes.clear();
    c.run();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(idle(a));
    ASSERT_TRUE(idle(b));
    EXPECT_EQ(a.status(), QString::fromUtf8(c.aText));
    EXPECT_EQ(b.status(), QString::fromUtf8(c.bText));
    // Every session of the call is released, and the ring is stopped.
    EXPECT_TRUE(waitUntil([] { return ScriptedCallSession::live == 0; })) << ScriptedCallSession::live;
    if (a.navigator.closeCall) a.navigator.closeCall();
    if (b.navigator.closeCall) b.navigator.closeCall();
    EXPECT_FALSE(a.calls().uiOpen());
    EXPECT_FALSE(b.calls().uiOpen());
  }
}

// The server pushes descriptions down A's socket as it likes: one before A
// has its session waits for it, an oversized one or more than a call takes
// end the call as a failed exchange, on both sides, and nothing piles up.
TEST_F(CallsSignallingTest, ServerPushedDescriptionsAreBoundedAtTheSocket) {
  const auto push = [&](const QString& callId, const QString& name, qsizetype filler = 0) {
    const QString sdp = QStringLiteral("v=0\r\ns=%1\r\n").arg(name) + QString(filler, u'a');
    server->core().hub.sendToDevice(aDevices[0]->deviceId, Json{{"type", "call"},
                                                                {"event", "sdp"},
                                                                {"callId", toJson(callId)},
                                                                {"sdpType", "offer"},
                                                                {"sdp", toJson(sdp)}});
  };
  const QString failed = QString::fromUtf8("Не удалось соединить звонок. Попробуйте ещё раз.");
  // Every frame pushed so far has reached A's call service once a last one
  // behind them has reached A's socket.
  int markers = 0;
  QObject scope;
  QObject::connect(a.services->realtime(), &RealtimeClient::events, &scope, [&](const Json& frame) {
    if (textForm(frame, "event") == "test_marker") ++markers;
  });
  const auto drained = [&] {
    const int expected = markers + 1;
    server->core().hub.sendToDevice(aDevices[0]->deviceId, Json{{"type", "call"}, {"event", "test_marker"}});
    return waitUntil([&] { return markers == expected; });
  };

  // Still ringing at the peer: A has the call id, no session.
  callAndRing();
  if (HasFatalFailure()) return;
  QString callId = a.calls().activeCall()->callId;
  push(callId, QStringLiteral("early"));
  // A frame after it shows the first was taken and left alone.
  server->core().hub.sendToDevice(aDevices[0]->deviceId,
                                  Json{{"type", "call"}, {"event", "ringing"}, {"callId", toJson(callId)}});
  ASSERT_TRUE(waitUntil([&] { return a.devices.steps.count("ringback") >= 2; }));
  EXPECT_EQ(a.calls().phase(), CallPhase::outgoing);
  EXPECT_EQ(a.session(), nullptr);
  // A burst of descriptions of 200 000 characters each.
  for (int i = 0; i < 20; ++i) push(callId, QString::number(i), 200'000);
  ASSERT_TRUE(drained());
  ASSERT_TRUE(idle(a));
  ASSERT_TRUE(idle(b));
  EXPECT_EQ(a.status(), failed);
  // Борис's call only stops ringing: the caller gave up.
  EXPECT_EQ(b.status(), "<none>");
  EXPECT_EQ(server->core().store.calls.at(callId).endReason, "hangup");

  // A connected call takes the peer's descriptions up to its bound.
  callAndRing();
  if (HasFatalFailure()) return;
  runTask(b.calls().acceptIncoming());
  ASSERT_TRUE(reaches(a, CallPhase::active));
  callId = a.calls().activeCall()->callId;
  ScriptedCallSession* session = a.session();
  ASSERT_TRUE(session);
  for (int i = 0; i < CallNegotiation::maxRemoteDescriptionsPerCall + 20; ++i)
    push(callId, QString::number(i));
  ASSERT_TRUE(drained());
  ASSERT_TRUE(idle(a));
  ASSERT_TRUE(idle(b));
  EXPECT_EQ(a.status(), failed);
  EXPECT_LE(session->remoteDescriptions.size(), CallNegotiation::maxRemoteDescriptionsPerCall);
}

// Every network path between the two is blocked: the call is answered but
// never connects. Both sides say why it ended, and both logs keep it as a
// call that did not connect.
TEST_F(CallsSignallingTest, ACallThatCannotConnectSaysSoOnBothSidesAndInTheLog) {
  ScriptedCallSession::connects = false;
  const auto connectsAgain = qScopeGuard([] { ScriptedCallSession::connects = true; });
  a.calls().timings.connectDeadline = 300ms;
  a.calls().timings.exchangeDeadline = 300ms;
  callAndRing();
  if (HasFatalFailure()) return;
  runTask(b.calls().acceptIncoming());
  ASSERT_TRUE(idle(a));
  ASSERT_TRUE(idle(b));
  const QString notConnected = QString::fromUtf8("Не удалось установить соединение");
  EXPECT_EQ(a.status(), notConnected);
  EXPECT_EQ(b.status(), notConnected);
  for (Installation* side : {&a, &b}) {
    const QList<CallHistoryEntry> log = runTask(side->services->callsHistoryRepository().fetchGlobal());
    ASSERT_EQ(log.size(), 1);
    EXPECT_EQ(log.at(0).status, CallHistoryStatus::failed);
    EXPECT_EQ(CallHistoryFormatter::entryLabel(log.at(0)), QString::fromUtf8("Не удалось соединить"));
  }
}

// The log counts the talk: not the server's wait for a device that is gone,
// and a call hung up within its first second has a duration.
TEST_F(CallsSignallingTest, TheLoggedDurationIsTheTalk) {
  const auto logged = [&](const QString& id) -> std::optional<CallHistoryEntry> {
    for (const CallHistoryEntry& entry : runTask(a.services->callsHistoryRepository().fetchGlobal())) {
      if (entry.id == id) return entry;
    }
    return std::nullopt;
  };
  const auto connectedCall = [&]() -> QString {
    callAndRing();
    if (HasFatalFailure()) return {};
    runTask(b.calls().acceptIncoming());
    if (!reaches(a, CallPhase::active)) return {};
    const QString callId = a.calls().activeCall()->callId;
    if (!waitUntil([&] { return server->core().store.calls.at(callId).connectedMicros != 0; })) return {};
    return callId;
  };

  // Hung up as soon as it connected.
  QString callId = connectedCall();
  ASSERT_FALSE(callId.isEmpty());
  runTask(a.calls().userHangUpAsync());
  ASSERT_TRUE(idle(b));
  std::optional<CallHistoryEntry> entry = logged(callId);
  ASSERT_TRUE(entry);
  EXPECT_GE(entry->durationSec.value_or(0), 1);
  EXPECT_TRUE(CallHistoryFormatter::entryLabel(*entry).contains(QStringLiteral(" · ")))
      << CallHistoryFormatter::entryLabel(*entry).toStdString();

  // Борис's app dies mid-call: the server waits for it, then ends the call.
  callId = connectedCall();
  ASSERT_FALSE(callId.isEmpty());
  const qint64 connected = server->core().store.calls.at(callId).connectedMicros;
  server->core().hub.closeDevice(bDevices[0]->deviceId, QStringLiteral("gone"));
  ASSERT_TRUE(waitUntil([&] { return b.services->realtime()->isReconnectScheduled(); }));
  const qint64 gone = server->core().store.nowMicros();
  // The server's clock moves past its wait; its next request finds the call
  // over.
  server->core().store.offsetMicros += qint64(server->core().options.callLostGraceSec + 5) * 1'000'000;
  entry = logged(callId);
  ASSERT_TRUE(idle(a));
  ASSERT_TRUE(entry);
  const qint64 talked = (gone - connected + 500'000) / 1'000'000;
  EXPECT_LE(entry->durationSec.value_or(-1), std::max<qint64>(1, talked));
  clock.advance(1s);
  ASSERT_TRUE(waitUntil([&] { return b.services->realtime()->isConnected(); }));
  ASSERT_TRUE(idle(b));
}

}  // namespace
}  // namespace lumex::test
