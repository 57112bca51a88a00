// The realtime socket: bearer on the upgrade, greeting, one socket per
// device, injected frames and revocation.

#include "loopback_client.h"
#include "support/run_task.h"

namespace lumex::testserver::test {
namespace {

// Each test starts from the fixture's running server, opens client sockets with good, bad or
// revoked tokens, and then checks both ends: what the client received and what the server counts
// or answers over HTTP. Users come from signIn, whose last argument is the number of devices, each
// with its own token and open socket. The control calls under /__test change server settings or
// push frames from outside. Socket traffic is asynchronous, so the tests wait for a frame or a
// close.
class RealtimeTest : public LoopbackFixture {};

TEST_F(RealtimeTest, UnauthorisedSocketsAreClosed) {
  for (const QString& token : {QString(), QStringLiteral("not-a-token")}) {
    FrameSocket socket(server->baseUrl(), token);
    EXPECT_TRUE(socket.waitClosed());
    // A frame without a type yields the null default, which is unequal to "connected", so it does
    // not count as a greeting.
    EXPECT_FALSE(socket.saw([](const Json& f) { return f.value("type", Json()) == "connected"; }));
  }
  EXPECT_EQ(server->connectedSockets(), 0);
}

TEST_F(RealtimeTest, NewSocketReplacesTheDevicesOldOne) {
  SignedInUser anna = signIn(QStringLiteral("+79990000001"), QStringLiteral("Анна"), 1);
  FrameSocket second(server->baseUrl(), anna.token());
  ASSERT_TRUE(second.waitOpen());
  // The greeting shows that the server has accepted the second socket, and only then is the first
  // one expected to close.
  ASSERT_TRUE(second.waitFor([](const Json& f) { return f.value("type", Json()) == "connected"; }));
  EXPECT_TRUE(anna.devices[0].socket->waitClosed());
  // Polled, since the server may drop the old socket from its count a moment after the client sees
  // the close.
  EXPECT_TRUE(lumex::test::waitUntil([&] { return server->connectedSockets() == 1; }));
}

TEST_F(RealtimeTest, InjectedFramesReachTheNamedUserOrDevice) {
  ASSERT_EQ(control("POST", QStringLiteral("/__test/settings"), Json{{"codeRequestsPerHour", 10}}).status,
            200);
  // Two devices need two sign-ins, hence the raised code limit set just before.
  SignedInUser anna = signIn(QStringLiteral("+79990000001"), QStringLiteral("Анна"), 2);
  const Json frame{{"type", "call"}, {"event", "invite"}, {"callId", "c1"}};
  Reply reply = control("POST", QStringLiteral("/__test/frames"),
                        Json{{"userId", anna.id.toStdString()}, {"frame", frame}});
  // A userId addresses all of the user's sockets, so two devices give 2; the deviceId below gives
  // 1.
  EXPECT_EQ(reply.json["sent"], 2);
  for (auto& device : anna.devices) {
    // The whole frame is compared, so a field added or dropped on the way would fail.
    EXPECT_TRUE(device.socket->waitFor([&](const Json& f) { return f == frame; }));
  }
  reply = control("POST", QStringLiteral("/__test/frames"),
                  Json{{"deviceId", anna.devices[1].id.toStdString()}, {"text", "not json"}});
  EXPECT_EQ(reply.json["sent"], 1);
}

TEST_F(RealtimeTest, NonObjectFramesFromClientsAreIgnored) {
  SignedInUser anna = signIn(QStringLiteral("+79990000001"), QStringLiteral("Анна"), 1);
  // An array, a string, broken JSON and a number, then an object whose event is a number where a
  // name is expected.
  for (const char* text : {"[1,2]", "\"text\"", "{broken", "42", "{\"type\":\"call\",\"event\":7}"}) {
    anna.devices[0].socket->sendText(QString::fromUtf8(text));
  }
  // The socket stays up and the server keeps answering.
  settle(anna.devices[0]);
  EXPECT_TRUE(anna.devices[0].socket->isOpen());
  EXPECT_EQ(get(QStringLiteral("/v1/auth/me"), anna.token()).status, 200);
}

TEST_F(RealtimeTest, RevocationTurnsTokenInto401AndClosesTheSocket) {
  ASSERT_EQ(control("POST", QStringLiteral("/__test/settings"), Json{{"codeRequestsPerHour", 10}}).status,
            200);
  SignedInUser anna = signIn(QStringLiteral("+79990000001"), QStringLiteral("Анна"), 2);
  const QString victim = anna.devices[1].id;
  // Device 0 signs the request, so its own token must go on working for the list read at the end.
  ASSERT_EQ(
      client->send("DELETE", QStringLiteral("/v1/devices/") + victim, std::nullopt, anna.token(0)).status,
      200);

  // Both devices are told, the revoked one included, so its frame has to go out before its socket
  // closes.
  for (auto& device : anna.devices) {
    auto frame =
        device.socket->waitFor([](const Json& f) { return f.value("event", Json()) == "device_revoked"; });
    ASSERT_TRUE(frame);
    EXPECT_EQ(stringValue((*frame)["deviceId"]), victim);
  }
  EXPECT_TRUE(anna.devices[1].socket->waitClosed());
  const Reply revoked = get(QStringLiteral("/v1/devices"), anna.token(1));
  EXPECT_EQ(revoked.status, 401);
  EXPECT_EQ(errorCode(revoked), "device_revoked");
  // A new socket with the revoked token is refused.
  FrameSocket again(server->baseUrl(), anna.token(1));
  EXPECT_TRUE(again.waitClosed());
  // The device is gone from the list.
  const Reply list = get(QStringLiteral("/v1/devices"), anna.token(0));
  // Stops the test here if the list is empty, because the next line reads element 0.
  ASSERT_EQ(list.json["devices"].size(), 1u);
  EXPECT_EQ(stringValue(list.json["devices"][0]["id"]), anna.devices[0].id);
}

}  // namespace
}  // namespace lumex::testserver::test
