// The realtime client against the loopback test server.
#include <gtest/gtest.h>

#include "core/api/api_client.h"
#include "core/realtime/realtime_client.h"
#include "support/run_task.h"
#include "testserver/server_core.h"
#include "testserver/test_server.h"

using namespace std::chrono_literals;
using lumex::ApiClient;
using lumex::Json;
using lumex::RealtimeClient;
using lumex::test::runTask;
using lumex::test::waitUntil;

namespace {

// Each test gets its own loopback server, one seeded device and a client that is built but not
// started, so a test can still change the token first. The client runs on a manual clock, so its
// reconnection waits until the test advances the time.
class RealtimeIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lumex::testserver::TestServerOptions options;
    options.enableControl = true;
    server = std::make_unique<lumex::testserver::TestServer>(options);
    // A fatal failure in SetUp keeps the test body from running against a server that did not
    // start.
    ASSERT_TRUE(server->start(0));
    control = std::make_unique<ApiClient>(server->baseUrl().toString(), nullptr);
    const Json seeded =
        runTask(control->postJson("/__test/users", Json{{"phone", "+79000000011"}, {"devices", 1}}));
    deviceId = lumex::textForm(seeded["devices"][0], "id");
    token = lumex::textForm(seeded["devices"][0], "accessToken");
    // The callback reads the token member when it is called, not now, so a value set before
    // start() is the one used.
    client = std::make_unique<RealtimeClient>(
        server->baseUrl().toString(),
        [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); }, clock);
    QObject::connect(client.get(), &RealtimeClient::events,
                     [this](const Json& event) { events.append(event); });
  }

  // Has the server send raw text to the device, valid JSON or not, and returns how many sends it
  // reports, or 0 when the answer has no such number.
  int injectText(const QString& text) {
    const Json answer = runTask(control->postJson(
        "/__test/frames", Json{{"deviceId", deviceId.toStdString()}, {"text", text.toStdString()}}));
    return static_cast<int>(lumex::integerValue(answer, "sent").value_or(0));
  }

  // Members are destroyed in reverse order, so the server, declared first, outlives both clients
  // that talk to it.
  std::unique_ptr<lumex::testserver::TestServer> server;
  std::unique_ptr<ApiClient> control;
  lumex::ManualClock clock;
  QString deviceId;
  std::optional<QString> token;
  std::unique_ptr<RealtimeClient> client;
  QList<Json> events;
};

TEST_F(RealtimeIntegrationTest, ConnectsWithTheBearerAndPublishesOnlyObjects) {
  runTask(client->start());
  ASSERT_TRUE(client->isConnected());
  ASSERT_TRUE(waitUntil([&] { return server->connectedSockets() == 1; }));

  // A count of 1 shows that the text went out, so its absence from events later is the client's
  // doing.
  EXPECT_EQ(injectText("[1,2]"), 1);
  EXPECT_EQ(injectText("plain"), 1);
  // This goes last on purpose: a socket keeps messages in order, so once it arrives the two before
  // it have been handled.
  EXPECT_EQ(injectText(R"({"type":"sync","payload":{"event":"client_sync"}})"), 1);
  ASSERT_TRUE(waitUntil([&] {
    for (const Json& event : events) {
      if (lumex::textForm(event, "type") == "sync") return true;
    }
    return false;
  }));
  for (const Json& event : events) EXPECT_TRUE(event.is_object());
  EXPECT_TRUE(client->isConnected());
  EXPECT_EQ(server->connectedSockets(), 1);
}

// A message the client would never read is not held in memory whole: the
// socket closes as it grows past the bound, and the client comes back.
TEST_F(RealtimeIntegrationTest, AMessageFarBeyondAnyFrameClosesTheSocket) {
  runTask(client->start());
  ASSERT_TRUE(client->isConnected());
  const std::string huge(4 * lumex::realtime::maxFrameChars, 'x');
  server->core().hub.sendToDevice(deviceId, Json{{"type", "sync"}, {"pad", huge}});
  // The manual clock holds the retry back, so the disconnected state can be checked below without
  // a race.
  ASSERT_TRUE(waitUntil([&] { return client->isReconnectScheduled(); }));
  EXPECT_FALSE(client->isConnected());
  clock.advance(1s);
  ASSERT_TRUE(waitUntil([&] { return client->isConnected(); }));
  // A delivered event shows that the new connection carries data and does not merely report itself
  // as open.
  EXPECT_EQ(injectText(R"({"type":"sync","payload":{"event":"client_sync"}})"), 1);
  ASSERT_TRUE(waitUntil([&] { return !events.isEmpty(); }));
}

TEST_F(RealtimeIntegrationTest, ARevokedDeviceLosesTheSocketAndReconnectsAfterOneSecond) {
  runTask(client->start());
  ASSERT_TRUE(client->isConnected());
  runTask(control->postJson("/__test/revoke", Json{{"deviceId", deviceId.toStdString()}}));
  ASSERT_TRUE(waitUntil([&] { return client->isReconnectScheduled(); }));
  EXPECT_FALSE(client->isConnected());
  EXPECT_EQ(clock.pendingTimers(), 1) << "one loss, one reconnection";
  EXPECT_EQ(clock.nextTimerIn(), std::chrono::milliseconds(1s));
}

TEST_F(RealtimeIntegrationTest, ARefusedTokenIsRetriedOnTheBackOffLadder) {
  token = QStringLiteral("refused");
  runTask(client->start());
  for (const auto delay : {1s, 2s, 4s}) {
    // Waiting for the attempt to end, as well as for a timer, ties the delay read below to the
    // latest failure.
    ASSERT_TRUE(waitUntil([&] { return client->isReconnectScheduled() && !client->isConnecting(); }));
    EXPECT_EQ(clock.nextTimerIn(), std::chrono::milliseconds(delay));
    clock.advance(delay);
  }
  ASSERT_TRUE(waitUntil([&] { return client->isReconnectScheduled() && !client->isConnecting(); }));
  // The fourth failure doubles the delay once more: 1, 2, 4, then 8 seconds.
  EXPECT_EQ(clock.nextTimerIn(), std::chrono::milliseconds(8s));
}

}  // namespace
