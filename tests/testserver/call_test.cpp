// Calls over real sockets: the state machine from invite to its end, the
// relay between the two devices of the call, reconnection, status, history
// from both sides, refusals, calls whose devices went away, and calls ended
// by a restart.

#include <QTemporaryDir>

#include "loopback_client.h"
#include "support/run_task.h"
#include "testserver/server_core.h"

namespace lumex::testserver::test {
namespace {

// Drives a running test server as its clients do, with JSON frames over sockets and HTTP requests,
// and checks what each device receives and what the history and status routes then report. Most
// tests place a call, have it answered, act on it, then look for expected and unwanted frames.
// Waiting for a frame also takes it out of the device's queue, so a later check for the same event
// sees only new ones; helpers and tests depend on that. Time mostly moves by hand through the
// server's clock, while a few tests shorten the server's limits and let its real timers fire.
Json callFrame(const char* event, Json fields = Json::object()) {
  fields["type"] = "call";
  fields["event"] = event;
  return fields;
}

// Both lookups default to a null value, so a frame without a type or event compares unequal
// instead of throwing. The frame itself must be a JSON object.
bool isCall(const Json& frame, const char* event) {
  return frame.value("type", Json()) == "call" && frame.value("event", Json()) == event;
}

// Takes the first matching frame out of the queue and leaves the others there, so waits for
// different events do not prove their order. The result is empty if no such frame came, so callers
// check it before reading fields.
std::optional<Json> waitCall(SignedInDevice& device, const char* event) {
  return device.socket->waitFor([&](const Json& f) { return isCall(f, event); });
}

// The tests share fixed roles: Anna's device 0 places the call and Boris's device 1 answers it.
// Anna's device 1 and Boris's device 0 are the bystanders that show who must not be told.
class CallTest : public TwoUsersFixture {
 protected:
  void SetUp() override {
    // The base goes first because the direct chat is opened between the users it prepares.
    TwoUsersFixture::SetUp();
    chatId = directChat();
  }
  TestServerOptions options() override {
    TestServerOptions o = TwoUsersFixture::options();
    // The ring time is pinned so that the clock jump of 46 seconds in the RingTimeout row lands
    // just past it. Change the two together.
    o.ringTimeoutSec = 45;
    return o;
  }

  // Whether the device got such a call frame (untaken frames, after settling).
  bool sawCall(SignedInDevice& device, const char* event) {
    // Settling comes before the look: without it a frame still on its way would be missed, and a
    // check that nothing came would pass too early.
    settle(device);
    return device.socket->saw([&](const Json& f) { return isCall(f, event); });
  }
  bool sawAnyCallFrame(SignedInDevice& device) {
    settle(device);
    return device.socket->saw([](const Json& f) { return f.value("type", Json()) == "call"; });
  }

  // Anna's first device calls Boris; both his devices ring. Answers the id.
  QString placeCall(bool video = false) {
    // Uses EXPECT and an early return because the ASSERT macros work only in functions returning
    // void. Without a ringing frame the answer is an empty id. On success the ringing frame and
    // both invites have been taken, so a later check for an invite sees only another call's.
    anna.devices[0].socket->send(callFrame("invite", {{"chatId", s(chatId)}, {"video", video}}));
    const auto ringing = waitCall(anna.devices[0], "ringing");
    EXPECT_TRUE(ringing);
    if (!ringing) return {};
    const QString callId = stringValue((*ringing)["callId"]);
    EXPECT_EQ(stringValue((*ringing)["chatId"]), chatId);
    for (auto& device : boris.devices) {
      const auto invite = waitCall(device, "invite");
      EXPECT_TRUE(invite);
      // Goes on to the other device, so one silent device does not hide the result of the second.
      if (!invite) continue;
      EXPECT_EQ(stringValue((*invite)["callId"]), callId);
      EXPECT_EQ(stringValue((*invite)["fromUserId"]), anna.id);
      EXPECT_EQ(stringValue((*invite)["chatId"]), chatId);
      EXPECT_EQ((*invite)["fromDisplayName"], "Анна");
      EXPECT_EQ((*invite)["video"], video);
    }
    return callId;
  }

  // Boris answers on his second device.
  void answer(const QString& callId) {
    // Afterwards the pair is Anna's device 0 and Boris's device 1. The accept and the bystander's
    // ended frame have been taken, so tests can wait for a later ended or check for a second
    // accept. A failed ASSERT here leaves only this helper; the calling test runs on.
    boris.devices[1].socket->send(callFrame("accept", {{"callId", s(callId)}}));
    const auto accepted = waitCall(anna.devices[0], "accept");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(stringValue((*accepted)["callId"]), callId);
    const auto elsewhere = waitCall(boris.devices[0], "ended");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ((*elsewhere)["reason"], "answered_elsewhere");
  }

  // Rows are limited to the fixture's direct chat, so a call placed in another chat does not show
  // up here.
  Json history(const SignedInUser& user) {
    const Reply reply = get(QStringLiteral("/v1/calls/history?limit=50&chatId=") + chatId, user.token());
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
    return reply.json["calls"];
  }
  // The device index picks the token, and with it the device the server takes the request from.
  // That matters once a call is answered: Boris has to hang up with device 1, as his device 0 is
  // no longer part of it.
  Reply callRoute(const QString& callId, const char* action, const SignedInUser& user, int device = 0,
                  const Json& body = Json::object()) {
    return client->send("POST", QStringLiteral("/v1/calls/%1/%2").arg(callId, QLatin1String(action)), body,
                        user.token(device));
  }
  // The answering device reports that the call's media connected.
  void connectMedia(const QString& callId) {
    // No frame confirms this report, so the helper polls the server's store until the moment is
    // recorded. Without the wait a following clock jump could come first, and the measured
    // duration would be wrong.
    boris.devices[1].socket->send(callFrame("connected", {{"callId", s(callId)}}));
    ASSERT_TRUE(
        lumex::test::waitUntil([&] { return server->core().store.calls.at(callId).connectedMicros != 0; }));
  }
  QString callState(const QString& callId, const SignedInUser& user) {
    return stringValue(get(QStringLiteral("/v1/calls/%1/status").arg(callId), user.token()).json["state"]);
  }

  QString chatId;
};

// Each way a call ends: the frames each side gets, then the history rows of
// both sides and the call's status.
class CallEndingTest;
// One row of the table. The class is declared ahead because the two need each other: the function
// type names the class, and the class takes this struct as its parameter.
struct Ending {
  const char* name;
  bool answerFirst;
  // Runs on a ringing or an active call, depending on answerFirst, and must leave it ended. It
  // also takes the closing frames it expects, since the test later requires that the caller's
  // queue hold no call frames.
  std::function<void(CallEndingTest&, const QString& callId)> end;
  const char* callerStatus;
  const char* calleeStatus;
  const char* endReason;
};

// The functions in the table are not members and could not reach the fixture's protected members,
// so the class makes the ones they use public.
class CallEndingTest : public CallTest, public ::testing::WithParamInterface<Ending> {
 public:
  // Access for the table's functions.
  using CallTest::anna;
  using CallTest::boris;
  using CallTest::callRoute;
  using CallTest::chatId;
  using CallTest::get;
  using CallTest::sawCall;
  using CallTest::server;
};

TEST_P(CallEndingTest, EndsAndIsLoggedFromBothSides) {
  const Ending& ending = GetParam();
  // A video call, so that the flag is seen to travel through the invite, the ended frames and the
  // history; false could pass for a default.
  const QString callId = placeCall(true);
  ASSERT_FALSE(callId.isEmpty());
  EXPECT_EQ(callState(callId, boris), "ringing");
  if (ending.answerFirst) {
    answer(callId);
    EXPECT_EQ(callState(callId, anna), "active");
    // The time until the media connects does not count.
    server->advanceClock(10);
    connectMedia(callId);
    // With the media connected 10 seconds after the answer and the call ended 65 seconds later,
    // the call was open for 75 seconds, but the history must say 65.
    server->advanceClock(65);
  }
  ending.end(*this, callId);

  EXPECT_EQ(callState(callId, anna), "ended");
  for (SignedInUser* user : {&anna, &boris}) {
    for (auto& device : user->devices) {
      // All four devices are told, including those that took no part in the call. Taking the frame
      // here also matters for the later check that the caller's device has no call frames left.
      const auto updated = waitCall(device, "call_log_updated");
      ASSERT_TRUE(updated) << user->name.toStdString();
      EXPECT_EQ(stringValue((*updated)["chatId"]), chatId);
    }
  }
  const Json annaRows = history(anna);
  const Json borisRows = history(boris);
  ASSERT_EQ(annaRows.size(), 1u);
  ASSERT_EQ(borisRows.size(), 1u);
  EXPECT_EQ(annaRows[0]["status"], ending.callerStatus);
  EXPECT_EQ(borisRows[0]["status"], ending.calleeStatus);
  EXPECT_EQ(annaRows[0]["isOutgoing"], true);
  EXPECT_EQ(borisRows[0]["isOutgoing"], false);
  EXPECT_EQ(stringValue(annaRows[0]["peerUserId"]), boris.id);
  EXPECT_EQ(stringValue(borisRows[0]["peerUserId"]), anna.id);
  EXPECT_EQ(annaRows[0]["peerDisplayName"], "Борис");
  EXPECT_EQ(borisRows[0]["peerDisplayName"], "Анна");
  EXPECT_EQ(annaRows[0]["video"], true);
  EXPECT_EQ(annaRows[0]["endReason"], ending.endReason);
  for (const Json* row : {&annaRows[0], &borisRows[0]}) {
    // Both rows carry the same id: one call seen from two sides, with direction, peer and status
    // depending on who asks.
    EXPECT_EQ(stringValue((*row)["id"]), callId);
    EXPECT_EQ(stringValue((*row)["chatId"]), chatId);
    if (ending.answerFirst) {
      EXPECT_EQ((*row)["durationSec"], 65);
    } else {
      // For a call that was not answered the field is absent, not zero.
      EXPECT_FALSE(row->contains("durationSec"));
    }
  }
  // The other path of the pair (HTTP beside the frame) finds it ended.
  EXPECT_EQ(callRoute(callId, "hangup", anna).status, 404);
  EXPECT_EQ(callRoute(callId, "reject", boris).status, 404);
  // A third try, now as a frame: the ended call must stay as it is, without a word to the caller,
  // and the logged status must not be overwritten.
  boris.devices[1].socket->send(callFrame("hangup", {{"callId", s(callId)}}));
  EXPECT_FALSE(sawAnyCallFrame(anna.devices[0]));
  EXPECT_EQ(history(anna)[0]["status"], ending.callerStatus);
}

const Ending kEndings[] = {
    {"AcceptThenCallerHangsUp", true,
     [](CallEndingTest& self, const QString& callId) {
       self.anna.devices[0].socket->send(callFrame("hangup", {{"callId", s(callId)}}));
       const auto hangup = waitCall(self.boris.devices[1], "hangup");
       ASSERT_TRUE(hangup);
       EXPECT_EQ((*hangup)["reason"], "hangup");
       // This device left the call when the other one answered, so the hangup is not sent to it.
       EXPECT_FALSE(self.sawCall(self.boris.devices[0], "hangup"));
     },
     "completed", "completed", "hangup"},
    {"AcceptThenCalleeHangsUpOverHttpAfterSdpFailure", true,
     [](CallEndingTest& self, const QString& callId) {
       // The reason given by the client reaches the peer and the log unchanged, yet the status
       // stays completed, because the media had connected before the failure was reported.
       EXPECT_EQ(self.callRoute(callId, "hangup", self.boris, 1, Json{{"reason", "sdp_error"}}).status, 200);
       const auto hangup = waitCall(self.anna.devices[0], "hangup");
       ASSERT_TRUE(hangup);
       EXPECT_EQ((*hangup)["reason"], "sdp_error");
     },
     "completed", "completed", "sdp_error"},
    {"CalleeRejects", false,
     [](CallEndingTest& self, const QString& callId) {
       // One device declines for the whole user: the caller gets the reject, and the user's other
       // device stops ringing with a reason of its own.
       self.boris.devices[0].socket->send(callFrame("reject", {{"callId", s(callId)}}));
       const auto reject = waitCall(self.anna.devices[0], "reject");
       ASSERT_TRUE(reject);
       EXPECT_EQ((*reject)["reason"], "rejected");
       const auto elsewhere = waitCall(self.boris.devices[1], "ended");
       ASSERT_TRUE(elsewhere);
       EXPECT_EQ((*elsewhere)["reason"], "declined_elsewhere");
     },
     "rejected", "rejected", "rejected"},
    {"CalleeRejectsAsBusyOverHttp", false,
     [](CallEndingTest& self, const QString& callId) {
       // The same route as a plain decline; only the reason differs, and it turns the logged
       // status from rejected into busy on both sides.
       EXPECT_EQ(self.callRoute(callId, "reject", self.boris, 0, Json{{"reason", "busy"}}).status, 200);
       const auto reject = waitCall(self.anna.devices[0], "reject");
       ASSERT_TRUE(reject);
       EXPECT_EQ((*reject)["reason"], "busy");
     },
     "busy", "busy", "busy"},
    {"RingTimeout", false,
     [](CallEndingTest& self, const QString&) {
       // 46 seconds is one past the ring time of 45 set in the options. An unrelated request
       // follows the jump, and only then are the ended frames awaited, so the test needs no real
       // 45 seconds.
       self.server->advanceClock(46);
       EXPECT_EQ(self.get(QStringLiteral("/v1/auth/me"), self.anna.token()).status, 200);
       for (SignedInDevice* device :
            {&self.anna.devices[0], &self.boris.devices[0], &self.boris.devices[1]}) {
         const auto ended = waitCall(*device, "ended");
         ASSERT_TRUE(ended);
         EXPECT_EQ((*ended)["reason"], "timeout");
         EXPECT_EQ(stringValue((*ended)["chatId"]), self.chatId);
         EXPECT_EQ((*ended)["video"], true);
       }
       // The caller's second device neither placed the call nor rang, so it hears of the log
       // update but not of the end.
       EXPECT_FALSE(self.sawCall(self.anna.devices[1], "ended"));
     },
     "missed", "missed", "timeout"},
    {"CallerCancelsInvite", false,
     [](CallEndingTest& self, const QString&) {
       // The cancel names the chat instead of the call, so the server has to find the ringing call
       // by the chat. Boris's devices see it as a hangup. This is the one row where the sides
       // differ: cancelled for the caller, missed for the callee.
       self.anna.devices[0].socket->send(callFrame("cancel_invite", {{"chatId", s(self.chatId)}}));
       for (auto& device : self.boris.devices) {
         const auto hangup = waitCall(device, "hangup");
         ASSERT_TRUE(hangup);
         EXPECT_EQ((*hangup)["reason"], "hangup");
         EXPECT_EQ((*hangup)["fromDisplayName"], "Анна");
       }
     },
     "cancelled", "missed", "hangup"},
};

// The row's name becomes part of the test's name, so it must be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Endings, CallEndingTest, ::testing::ValuesIn(kEndings),
                         [](const auto& info) { return std::string(info.param.name); });

// Answered, but the media never connected: logged as a failed call without
// a duration on both sides; a device outside the pair cannot say otherwise.
TEST_F(CallTest, ACallWhoseMediaNeverConnectedIsLoggedAsFailed) {
  const QString callId = placeCall();
  answer(callId);
  boris.devices[0].socket->send(callFrame("connected", {{"callId", s(callId)}}));
  // Makes sure the bystander's report has been handled before time moves on; otherwise the hangup
  // could overtake it and the test would prove nothing.
  settle(boris.devices[0]);
  server->advanceClock(34);
  anna.devices[0].socket->send(callFrame("hangup", {{"callId", s(callId)}}));
  ASSERT_TRUE(waitCall(boris.devices[1], "hangup"));
  for (const SignedInUser* user : {&anna, &boris}) {
    const Json rows = history(*user);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["status"], "failed");
    EXPECT_FALSE(rows[0].contains("durationSec"));
    // The answer time is still kept. It tells this call from one nobody picked up.
    EXPECT_TRUE(rows[0].contains("answeredAt"));
  }
}

TEST_F(CallTest, RingTimeoutEndsTheCallWithoutAnyRequest) {
  // The ring timer fires on its own; the manual clock of the other tests is
  // not used here, so a short real timeout is set.
  server->core().options.ringTimeoutSec = 1;
  const QString callId = placeCall();
  const auto ended = anna.devices[0].socket->waitFor([](const Json& f) { return isCall(f, "ended"); }, 5000);
  ASSERT_TRUE(ended);
  EXPECT_EQ((*ended)["reason"], "timeout");
  EXPECT_EQ(stringValue((*ended)["callId"]), callId);
}

TEST_F(CallTest, CalleeInACallAnswersBusy) {
  const QString first = placeCall();
  answer(first);
  // A third user is needed, with a direct chat of his own to Boris: an invite in Anna's chat would
  // be a different case.
  SignedInUser carl = signIn(QStringLiteral("+79990000003"), QStringLiteral("Карл"), 1);
  const Reply opened =
      post(QStringLiteral("/v1/chats/direct"), Json{{"phone", s(boris.phone)}}, carl.token());
  ASSERT_EQ(opened.status, 200);
  const QString carlChat = stringValue(opened.json["chat"]["id"]);
  carl.devices[0].socket->send(callFrame("invite", {{"chatId", s(carlChat)}, {"video", false}}));
  const auto busy = waitCall(carl.devices[0], "busy");
  ASSERT_TRUE(busy);
  EXPECT_EQ((*busy)["message"], "Занято");
  // Busy counts for the user, not the device: Boris's idle device 0 does not ring either. The
  // invites of the first call were already taken, so one found here would be Carl's.
  EXPECT_FALSE(sawCall(boris.devices[0], "invite"));
  EXPECT_FALSE(sawCall(boris.devices[1], "invite"));
  // Read without the chat filter of the helper, which would look in Anna's chat. The refused
  // attempt is still logged for the one who made it.
  const Json rows = get(QStringLiteral("/v1/calls/history"), carl.token()).json["calls"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["status"], "busy");
  // The first call goes on.
  EXPECT_EQ(callState(first, anna), "active");
}

TEST_F(CallTest, SdpAndIceReachOnlyTheActivePair) {
  const QString callId = placeCall();
  // Nothing is relayed before the answer.
  anna.devices[0].socket->send(
      callFrame("sdp", {{"callId", s(callId)}, {"sdpType", "offer"}, {"sdp", "v=0\n"}}));
  EXPECT_FALSE(sawCall(boris.devices[0], "sdp"));
  EXPECT_FALSE(sawCall(boris.devices[1], "sdp"));
  answer(callId);

  const Json candidate{
      {"candidate", "candidate:1 1 udp 1 127.0.0.1 5000 typ host"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}};
  // The text differs from the offer sent before the answer. Had the server queued that one, it
  // would be taken first here and the comparison would fail. The mixed line endings must also
  // arrive unchanged.
  anna.devices[0].socket->send(
      callFrame("sdp", {{"callId", s(callId)}, {"sdpType", "offer"}, {"sdp", "v=0\r\no=- 1\n"}}));
  const auto offer = waitCall(boris.devices[1], "sdp");
  ASSERT_TRUE(offer);
  EXPECT_EQ((*offer)["sdpType"], "offer");
  EXPECT_EQ((*offer)["sdp"], "v=0\r\no=- 1\n");
  EXPECT_EQ(stringValue((*offer)["callId"]), callId);
  boris.devices[1].socket->send(callFrame("ice", {{"callId", s(callId)}, {"candidate", candidate}}));
  const auto ice = waitCall(anna.devices[0], "ice");
  ASSERT_TRUE(ice);
  EXPECT_EQ((*ice)["candidate"], candidate);

  // Devices outside the pair, and other users, reach nobody.
  SignedInUser carl = signIn(QStringLiteral("+79990000003"), QStringLiteral("Карл"), 1);
  // Three kinds of outsider: the caller's other device, the callee's device that did not answer,
  // and a user who is not in the chat.
  for (SignedInDevice* outsider : {&anna.devices[1], &boris.devices[0], &carl.devices[0]}) {
    outsider->socket->send(callFrame("sdp", {{"callId", s(callId)}, {"sdpType", "offer"}, {"sdp", "v=0\n"}}));
    outsider->socket->send(callFrame("ice", {{"callId", s(callId)}, {"candidate", candidate}}));
  }
  for (SignedInDevice* device : {&anna.devices[0], &anna.devices[1], &boris.devices[0], &boris.devices[1]}) {
    // The genuine offer and candidate were taken above, so one found now could only come from an
    // outsider.
    EXPECT_FALSE(sawCall(*device, "sdp"));
    EXPECT_FALSE(sawCall(*device, "ice"));
  }
  // A frame of another user cannot end or take over the call either.
  carl.devices[0].socket->send(callFrame("hangup", {{"callId", s(callId)}}));
  carl.devices[0].socket->send(callFrame("accept", {{"callId", s(callId)}}));
  const auto refused = waitCall(carl.devices[0], "error");
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["code"], "call_not_found");
  // A stranger gets the same 404 as for an unknown id, so the reply does not reveal that the call
  // exists.
  EXPECT_EQ(callRoute(callId, "hangup", carl).status, 404);
  EXPECT_EQ(get(QStringLiteral("/v1/calls/%1/status").arg(callId), carl.token()).status, 404);
  EXPECT_EQ(callState(callId, anna), "active");
  // Nor can the callee's device that did not answer.
  boris.devices[0].socket->send(callFrame("hangup", {{"callId", s(callId)}}));
  EXPECT_FALSE(sawCall(anna.devices[0], "hangup"));
  EXPECT_EQ(callState(callId, anna), "active");
}

TEST_F(CallTest, AcceptOnASecondDeviceEndsTheFirstAndIsNeverTakenTwice) {
  const QString callId = placeCall();
  answer(callId);
  // The device that lost the race is told again; the winner hears nothing.
  boris.devices[0].socket->send(callFrame("accept", {{"callId", s(callId)}}));
  const auto late = waitCall(boris.devices[0], "ended");
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)["reason"], "answered_elsewhere");
  // A repeated accept from the winner changes nothing: the caller already took the first accept,
  // so a second one would show up here.
  boris.devices[1].socket->send(callFrame("accept", {{"callId", s(callId)}}));
  EXPECT_FALSE(sawCall(anna.devices[0], "accept"));
  EXPECT_FALSE(sawCall(boris.devices[1], "accepted"));
  // Relay goes to the winner only.
  anna.devices[0].socket->send(
      callFrame("sdp", {{"callId", s(callId)}, {"sdpType", "offer"}, {"sdp", "v=0\n"}}));
  EXPECT_TRUE(waitCall(boris.devices[1], "sdp"));
  EXPECT_FALSE(sawCall(boris.devices[0], "sdp"));
}

TEST_F(CallTest, ReconnectWhileActiveAndAfterTheEnd) {
  const QString callId = placeCall();
  answer(callId);
  boris.devices[1].socket->send(callFrame("reconnect", {{"callId", s(callId)}}));
  auto reconnected = waitCall(boris.devices[1], "reconnected");
  ASSERT_TRUE(reconnected);
  // The answer depends on the device that asks: here active, while the bystander below is told
  // ended for the same running call.
  EXPECT_EQ((*reconnected)["state"], "active");
  EXPECT_EQ(stringValue((*reconnected)["callId"]), callId);
  const auto peer = waitCall(anna.devices[0], "peer_reconnect");
  ASSERT_TRUE(peer);
  EXPECT_EQ(stringValue((*peer)["callId"]), callId);
  // The callee's other device was not in the call.
  boris.devices[0].socket->send(callFrame("reconnect", {{"callId", s(callId)}}));
  reconnected = waitCall(boris.devices[0], "reconnected");
  ASSERT_TRUE(reconnected);
  EXPECT_EQ((*reconnected)["state"], "ended");

  ASSERT_EQ(callRoute(callId, "hangup", anna).status, 200);
  anna.devices[0].socket->send(callFrame("reconnect", {{"callId", s(callId)}}));
  reconnected = waitCall(anna.devices[0], "reconnected");
  ASSERT_TRUE(reconnected);
  EXPECT_EQ((*reconnected)["state"], "ended");
  // The ended call is still remembered, so a device that comes back late learns why it ended.
  EXPECT_EQ((*reconnected)["reason"], "hangup");
  EXPECT_FALSE(sawCall(boris.devices[1], "peer_reconnect"));
  // An unknown id.
  anna.devices[0].socket->send(callFrame("reconnect", {{"callId", "call_unknown"}}));
  reconnected = waitCall(anna.devices[0], "reconnected");
  ASSERT_TRUE(reconnected);
  // An unknown id is answered as ended and not as an error, so the client needs no separate case
  // to drop the call.
  EXPECT_EQ((*reconnected)["state"], "ended");
}

TEST_F(CallTest, CallsBothWaysAtOnceLeaveOneCall) {
  const QString callId = placeCall();
  // Boris's app had started its own call to Anna before the invite came: it
  // is dropped, and his app takes Anna's call.
  boris.devices[0].socket->send(callFrame("invite", {{"chatId", s(chatId)}, {"video", false}}));
  // Boris gets neither ringing nor busy nor an error. His invite from Anna was taken when the call
  // was placed, so his queue has to be empty.
  EXPECT_FALSE(sawAnyCallFrame(boris.devices[0]));
  EXPECT_FALSE(sawCall(anna.devices[0], "invite"));
  EXPECT_EQ(callState(callId, anna), "ringing");
}

TEST_F(CallTest, BadInvitesGetAnErrorFrame) {
  const Reply group =
      post(QStringLiteral("/v1/chats/groups"),
           Json{{"title", "Группа"}, {"memberPhones", Json::array({s(boris.phone)})}}, anna.token());
  ASSERT_EQ(group.status, 200) << group.body.toStdString();
  SignedInUser carl = signIn(QStringLiteral("+79990000003"), QStringLiteral("Карл"), 1);
  struct Case {
    SignedInDevice* device;
    Json fields;
    const char* code;
  };
  // The rows cover a group chat, a missing and a numeric chat id, a video flag that is not a
  // boolean, an unknown chat, and a real chat the sender is not in. The last two share a code, so
  // a stranger cannot tell them apart.
  const std::vector<Case> cases = {
      {&anna.devices[0], Json{{"chatId", s(stringValue(group.json["chat"]["id"]))}},
       "group_calls_unsupported"},
      {&anna.devices[0], Json::object(), "bad_request"},
      {&anna.devices[0], Json{{"chatId", 7}}, "bad_request"},
      {&anna.devices[0], Json{{"chatId", s(chatId)}, {"video", "yes"}}, "bad_request"},
      {&anna.devices[0], Json{{"chatId", "direct_unknown"}}, "chat_not_found"},
      {&carl.devices[0], Json{{"chatId", s(chatId)}}, "chat_not_found"},
  };
  for (const Case& c : cases) {
    c.device->socket->send(callFrame("invite", c.fields));
    // Each error is taken before the next invite goes out, which ties every code to its own case.
    const auto error = waitCall(*c.device, "error");
    ASSERT_TRUE(error) << c.fields.dump();
    EXPECT_EQ((*error)["code"], c.code) << c.fields.dump();
    EXPECT_TRUE((*error)["message"].is_string());
  }
  EXPECT_FALSE(sawCall(boris.devices[0], "invite"));
  // Refused invites leave no trace in the history, unlike a call refused as busy.
  EXPECT_EQ(history(anna).size(), 0u);
  // Bad HTTP input.
  EXPECT_EQ(get(QStringLiteral("/v1/calls/history?limit=abc"), anna.token()).status, 400);
  EXPECT_EQ(get(QStringLiteral("/v1/calls/history?limit=0"), anna.token()).status, 400);
  EXPECT_EQ(get(QStringLiteral("/v1/calls/call_unknown/status"), anna.token()).status, 404);
  const QString callId = placeCall();
  EXPECT_EQ(callRoute(callId, "reject", boris, 0, Json{{"reason", 5}}).status, 400);
  // The body is valid JSON but an array, so parsing succeeds and it is the shape that must be
  // refused.
  EXPECT_EQ(client
                ->sendRaw("POST", QStringLiteral("/v1/calls/%1/reject").arg(callId), "[1]",
                          "application/json", boris.token())
                .status,
            400);
  EXPECT_EQ(callState(callId, anna), "ringing");
  // The caller cannot decline its own call.
  EXPECT_EQ(callRoute(callId, "reject", anna).status, 404);
}

TEST_F(CallTest, ANewInviteFromTheSameDeviceEndsItsStaleCall) {
  const QString first = placeCall();
  answer(first);
  // Anna's app was killed mid-call and calls again.
  const QString second = placeCall();
  EXPECT_NE(first, second);
  const auto hangup = waitCall(boris.devices[1], "hangup");
  ASSERT_TRUE(hangup);
  EXPECT_EQ(stringValue((*hangup)["callId"]), first);
  EXPECT_EQ(callState(first, anna), "ended");
  EXPECT_EQ(callState(second, anna), "ringing");
}

// A device's socket closes mid-call (crash, kill, lost network) and it does
// not come back: after the grace time the server ends the call and tells the
// other side; a device back in time keeps its call.
TEST_F(CallTest, ACallWhoseDeviceIsGoneEndsAfterAShortGrace) {
  const int grace = server->core().options.callLostGraceSec;
  const QString kept = placeCall();
  answer(kept);
  connectMedia(kept);
  anna.devices[0].socket.reset();
  // Four sockets were open, so three means the server has noticed the loss. Moving the clock
  // earlier would let the grace time start after the jump.
  ASSERT_TRUE(lumex::test::waitUntil([&] { return server->connectedSockets() == 3; }));
  server->advanceClock(grace - 1);
  anna.devices[0].socket = std::make_unique<FrameSocket>(server->baseUrl(), anna.token(0));
  ASSERT_TRUE(anna.devices[0].socket->waitOpen());
  // Together with the jump before it this is twice the grace time since the loss, so a call that
  // survives shows that coming back cancelled the deadline. Opening the socket was enough; no
  // reconnect frame was sent.
  server->advanceClock(grace + 1);
  EXPECT_EQ(callState(kept, boris), "active");
  EXPECT_FALSE(sawCall(boris.devices[1], "ended"));

  boris.devices[1].socket.reset();
  ASSERT_TRUE(lumex::test::waitUntil([&] { return server->connectedSockets() == 3; }));
  server->advanceClock(grace + 1);
  EXPECT_EQ(callState(kept, anna), "ended");
  const auto lost = waitCall(anna.devices[0], "ended");
  ASSERT_TRUE(lost);
  EXPECT_EQ(stringValue((*lost)["callId"]), kept);
  EXPECT_EQ((*lost)["reason"], "connection_lost");
  EXPECT_EQ(history(anna)[0]["status"], "completed");
  // The talk ended when Борис's device went, not when the server gave up
  // waiting for it.
  EXPECT_EQ(history(anna)[0]["durationSec"], 2 * grace);
}

TEST_F(CallTest, ACallWhoseDevicesAreBothGoneEndsAndNobodyStaysBusy) {
  const QString callId = placeCall();
  answer(callId);
  // The server's timer ends it without any request (a grace of none here).
  server->core().options.callLostGraceSec = 0;
  anna.devices[0].socket.reset();
  boris.devices[1].socket.reset();
  // Reads the store directly, because an HTTP status request would itself be a request and the
  // timer alone has to end the call.
  ASSERT_TRUE(lumex::test::waitUntil([&] { return server->core().store.calls.at(callId).ended(); }));

  // Anna calls again from her other device: Борис's device that is left rings.
  anna.devices[1].socket->send(callFrame("invite", {{"chatId", s(chatId)}, {"video", false}}));
  EXPECT_TRUE(waitCall(anna.devices[1], "ringing"));
  EXPECT_TRUE(waitCall(boris.devices[0], "invite"));
  EXPECT_FALSE(sawCall(anna.devices[1], "busy"));
}

TEST_F(CallTest, ACallerGoneWhileItRingsIsAMissedCall) {
  const QString callId = placeCall();
  anna.devices[0].socket.reset();
  ASSERT_TRUE(lumex::test::waitUntil([&] { return server->connectedSockets() == 3; }));
  server->advanceClock(server->core().options.callLostGraceSec + 1);
  EXPECT_EQ(callState(callId, boris), "ended");
  for (auto& device : boris.devices) {
    const auto ended = waitCall(device, "ended");
    ASSERT_TRUE(ended);
    // While it still rings, the loss reaches the callee as an ordinary hangup, not as
    // connection_lost, which is the reason for an answered call.
    EXPECT_EQ((*ended)["reason"], "hangup");
  }
  EXPECT_EQ(history(boris)[0]["status"], "missed");
}

TEST_F(CallTest, AFloodOfCandidatesStopsAtTheRelayLimit) {
  server->core().options.maxRelayedIcePerDevice = 3;
  const QString callId = placeCall();
  answer(callId);
  for (int port = 1; port <= 5; ++port) {
    const Json candidate{{"candidate", "candidate:1 1 udp 1 127.0.0.1 " + std::to_string(port) + " typ host"},
                         {"sdpMLineIndex", 0}};
    anna.devices[0].socket->send(callFrame("ice", {{"callId", s(callId)}, {"candidate", candidate}}));
  }
  // The SDP after the flood still goes through.
  anna.devices[0].socket->send(
      callFrame("sdp", {{"callId", s(callId)}, {"sdpType", "offer"}, {"sdp", "v=0\n"}}));
  // The SDP was sent last on the same socket, so once it has arrived the relayed candidates are
  // already in the queue and the count below is final.
  ASSERT_TRUE(waitCall(boris.devices[1], "sdp"));
  QList<Json> relayed;
  // Waiting for the SDP took only that frame, so the candidates are still here to be counted.
  for (const Json& frame : boris.devices[1].socket->frames()) {
    if (isCall(frame, "ice")) relayed.append(frame["candidate"]["candidate"]);
  }
  ASSERT_EQ(relayed.size(), 3);
  // Ports 1 to 5 were sent under a limit of 3, so the first three pass and 4 and 5 are dropped:
  // the last one relayed names port 3.
  EXPECT_EQ(relayed.last(), "candidate:1 1 udp 1 127.0.0.1 3 typ host");
  // The other device's own candidates still pass.
  boris.devices[1].socket->send(callFrame(
      "ice",
      {{"callId", s(callId)}, {"candidate", {{"candidate", "candidate:2 1 udp 1 127.0.0.1 9 typ host"}}}}));
  EXPECT_TRUE(waitCall(anna.devices[0], "ice"));
}

TEST_F(CallTest, TurnCredentialsNameOnlyLoopbackByDefault) {
  const Reply reply = post(QStringLiteral("/v1/calls/turn-credentials"), Json::object(), anna.token());
  ASSERT_EQ(reply.status, 200);
  ASSERT_EQ(reply.json["iceServers"].size(), 1u);
  EXPECT_EQ(reply.json["iceServers"][0]["urls"], Json::array({"stun:127.0.0.1:3478"}));
  // An entry is an address, optionally followed by a user name and a credential after commas. Only
  // the first two commas separate, so the rest, with a further comma in it, stays whole as the
  // credential. An entry without commas yields an address and nothing else.
  server->core().options.iceServers = {QStringLiteral("stun:stun.example.test:3478"),
                                       QStringLiteral("turn:127.0.0.1:3478?transport=udp,user,se,cret")};
  const Json servers =
      post(QStringLiteral("/v1/calls/turn-credentials"), Json::object(), anna.token()).json["iceServers"];
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0], Json({{"urls", "stun:stun.example.test:3478"}}));
  EXPECT_EQ(
      servers[1],
      Json({{"urls", "turn:127.0.0.1:3478?transport=udp"}, {"username", "user"}, {"credential", "se,cret"}}));
}

// Calls survive a restart of a server with a data folder.
class CallPersistenceTest : public LoopbackFixture {
 protected:
  TestServerOptions options() override {
    TestServerOptions o = LoopbackFixture::options();
    o.codeRequestsPerHour = 20;
    // The folder belongs to the fixture, so the options built again for a restart point to the
    // same data.
    o.dataDir = dir.path();
    return o;
  }
  void restart() {
    // The old server is destroyed before the new one opens the same folder. The client is rebuilt
    // for the new address, and the devices' sockets are dead until they are reopened.
    server.reset();
    server = std::make_unique<TestServer>(options());
    ASSERT_TRUE(server->start()) << server->errorText().toStdString();
    client = std::make_unique<LoopbackClient>(server->baseUrl());
  }
  void reopen(SignedInDevice& device) {
    // The token from before the restart is used again, so this also requires that sign-ins were
    // kept.
    device.socket = std::make_unique<FrameSocket>(server->baseUrl(), device.token);
    ASSERT_TRUE(device.socket->waitOpen());
    // This is the greeting of the socket, a frame whose type is connected. It is not the call
    // event of the same name, which reports media.
    ASSERT_TRUE(device.socket->waitFor([](const Json& f) { return f.value("type", Json()) == "connected"; }));
  }
  QTemporaryDir dir;
};

TEST_F(CallPersistenceTest, ARestartEndsEveryCallItHeld) {
  SignedInUser anna = signIn(QStringLiteral("+79990000001"), QStringLiteral("Анна"), 1);
  SignedInUser boris = signIn(QStringLiteral("+79990000002"), QStringLiteral("Борис"), 1);
  const QString chatId =
      stringValue(post(QStringLiteral("/v1/chats/direct"), Json{{"phone", s(boris.phone)}}, anna.token())
                      .json["chat"]["id"]);
  anna.devices[0].socket->send(callFrame("invite", {{"chatId", s(chatId)}, {"video", false}}));
  const auto ringing = waitCall(anna.devices[0], "ringing");
  ASSERT_TRUE(ringing);
  const QString callId = stringValue((*ringing)["callId"]);
  ASSERT_TRUE(waitCall(boris.devices[0], "invite"));
  boris.devices[0].socket->send(callFrame("accept", {{"callId", s(callId)}}));
  ASSERT_TRUE(waitCall(anna.devices[0], "accept"));
  boris.devices[0].socket->send(callFrame("connected", {{"callId", s(callId)}}));
  ASSERT_TRUE(
      lumex::test::waitUntil([&] { return server->core().store.calls.at(callId).connectedMicros != 0; }));
  // The frames wrote what they changed.
  ASSERT_TRUE(server->core().database->save(server->core().store, true));
  // Saving again finds nothing to write, so the answered and connected call is already stored and
  // the restart does not depend on a last save at shutdown.
  EXPECT_EQ(server->core().database->lastRecordWrites(), 0);
  server->advanceClock(30);

  // The server stops while the call runs: after the restart it is over, for
  // a device that asks and in both histories, and nobody is busy.
  restart();
  reopen(anna.devices[0]);
  reopen(boris.devices[0]);
  anna.devices[0].socket->send(callFrame("reconnect", {{"callId", s(callId)}}));
  const auto reconnected = waitCall(anna.devices[0], "reconnected");
  ASSERT_TRUE(reconnected);
  EXPECT_EQ((*reconnected)["state"], "ended");
  EXPECT_EQ((*reconnected)["reason"], "server_restart");
  for (const SignedInUser* user : {&anna, &boris}) {
    const Json rows = get(QStringLiteral("/v1/calls/history"), user->token()).json["calls"];
    ASSERT_EQ(rows.size(), 1u);
    // The media had connected, so the call counts as completed although the recorded reason is the
    // restart.
    EXPECT_EQ(rows[0]["status"], "completed");
  }

  // So is a call still ringing when the server stops: missed for the callee.
  anna.devices[0].socket->send(callFrame("invite", {{"chatId", s(chatId)}, {"video", false}}));
  // That this rings shows the call cut off by the restart no longer keeps either side busy.
  const auto second = waitCall(anna.devices[0], "ringing");
  ASSERT_TRUE(second);
  ASSERT_TRUE(waitCall(boris.devices[0], "invite"));
  restart();
  const Json rows = get(QStringLiteral("/v1/calls/history"), boris.token()).json["calls"];
  ASSERT_EQ(rows.size(), 2u);
  // The newest call comes first, so row 0 is the one that was still ringing.
  EXPECT_EQ(stringValue(rows[0]["id"]), stringValue((*second)["callId"]));
  EXPECT_EQ(rows[0]["status"], "missed");
  reopen(anna.devices[0]);
  reopen(boris.devices[0]);
  anna.devices[0].socket->send(callFrame("invite", {{"chatId", s(chatId)}, {"video", false}}));
  // The call that was ringing at the second restart must not block a new one either.
  EXPECT_TRUE(waitCall(anna.devices[0], "ringing"));
  EXPECT_TRUE(waitCall(boris.devices[0], "invite"));
}

}  // namespace
}  // namespace lumex::testserver::test
