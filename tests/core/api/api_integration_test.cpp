// The API client and typed endpoints against the loopback test server.
#include <gtest/gtest.h>

#include "core/api/korvo_api.h"
#include "support/run_task.h"
#include "testserver/test_server.h"

using namespace std::chrono_literals;
using lumex::ApiClient;
using lumex::ApiException;
using lumex::Json;
using lumex::KorvoApi;
using lumex::test::runTask;
using lumex::test::waitUntil;

namespace {

// Drives the API client and its typed endpoints over a real loopback connection, with a new server
// for each test. A second client without a token uses the server's /__test/ addresses to seed
// users, plan faults and revoke devices. The client being tested reads the `token` field whenever
// it needs a token, so a test changes account by assigning that field. Its retry waits and
// timeouts run on a manual clock and pass only when the test advances it.
class ApiIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lumex::testserver::TestServerOptions options;
    options.enableControl = true;
    server = std::make_unique<lumex::testserver::TestServer>(options);
    ASSERT_TRUE(server->start(0));
    const QString base = server->baseUrl().toString();
    control = std::make_unique<ApiClient>(base, nullptr);
    // The user is seeded with two devices, and the loop below keeps both lists in step:
    // deviceIds[i] and tokens[i] belong to the same device.
    const Json seeded = runTask(control->postJson(
        "/__test/users", Json{{"phone", "+79000000001"}, {"displayName", "Анна"}, {"devices", 2}}));
    userId = lumex::textForm(seeded["user"], "id");
    for (const Json& device : seeded["devices"]) {
      deviceIds.append(lumex::textForm(device, "id"));
      tokens.append(lumex::textForm(device, "accessToken"));
    }
    token = tokens.value(0);
    client = std::make_unique<ApiClient>(
        base, [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
        clock);
    api = std::make_unique<KorvoApi>(*client, clock);
  }
  // The hook is static and may hold references to a test's locals, so it is cleared here, which
  // also happens after a failed ASSERT.
  void TearDown() override { ApiClient::onDeviceRevoked = nullptr; }

  void fault(const Json& rule) { runTask(control->postJson("/__test/faults", rule)); }
  // Runs the task and hands back its ApiException. An exception of another type passes through and
  // fails the test. If the task succeeds, a failure is recorded and status 0 is returned, so the
  // caller's comparisons still have an object to read.
  template <typename T>
  ApiException failureOf(QCoro::Task<T> task) {
    try {
      runTask(std::move(task));
    } catch (const ApiException& error) {
      return error;
    }
    ADD_FAILURE() << "the request did not fail";
    return ApiException(0, std::nullopt);
  }

  // Members are destroyed from the last to the first, so the api goes before its client, and the
  // client before the clock and the server.
  std::unique_ptr<lumex::testserver::TestServer> server;
  std::unique_ptr<ApiClient> control;
  lumex::ManualClock clock;
  QString userId;
  QStringList deviceIds;
  QStringList tokens;
  std::optional<QString> token;
  std::unique_ptr<ApiClient> client;
  std::unique_ptr<KorvoApi> api;
};

TEST_F(ApiIntegrationTest, SignsInAndCallsAuthenticatedEndpoints) {
  const QString phone = QStringLiteral("+79000000002");
  const auto code = runTask(api->requestCode(phone));
  EXPECT_FALSE(code.isRegistered);
  const auto sentCode = server->lastSignInCode(phone);
  ASSERT_TRUE(sentCode);
  const auto verified =
      runTask(api->verify(phone, *sentCode, QStringLiteral(" Борис "), std::nullopt, false));
  EXPECT_TRUE(verified.isNewUser);
  EXPECT_FALSE(verified.accessToken.isEmpty());
  EXPECT_FALSE(verified.deviceId.isEmpty());

  // From here on the requests run as the new user. The name sent with spaces around it comes back
  // trimmed.
  token = verified.accessToken;
  EXPECT_EQ(lumex::textForm(runTask(api->fetchMe()), "displayName"), "Борис");
  EXPECT_EQ(runTask(api->listDevices()).size(), 1);
  EXPECT_TRUE(runTask(api->isUserRegistered(" +79000000001 ")));
  EXPECT_FALSE(runTask(api->isUserRegistered("+79009999999")));
  EXPECT_FALSE(runTask(api->fetchDeviceIdentity(userId, deviceIds[0])));
}

TEST_F(ApiIntegrationTest, LogoutCarriesTheSignedOutAccountsToken) {
  // The client's own token is still tokens[0], so the logout has to carry the one passed in, or
  // the wrong device would be signed out.
  runTask(api->logout(tokens[1]));
  EXPECT_EQ(lumex::textForm(runTask(api->fetchMe()), "displayName"), "Анна")
      << "the active device stays signed in";
  token = tokens[1];
  EXPECT_EQ(failureOf(api->fetchMe()).statusCode(), 401) << "the other device's token is gone";
}

TEST_F(ApiIntegrationTest, GetRetriesRateLimitsThroughTheClockAndPostDoesNot) {
  // Four faults cover the first try and three retries. The answer asks for 45 seconds, yet each
  // wait below is 5.
  fault(Json{{"path", "/v1/chats"},
             {"method", "GET"},
             {"count", 4},
             {"status", 429},
             {"body", {{"error", "rate_limited"}, {"retryAfterSec", 45}}}});
  auto list = api->listChats();
  for (int wait = 0; wait < 3; ++wait) {
    // The timer must exist before the clock moves. Advanced too early, the clock would have
    // nothing to fire and the retry would still be waiting.
    ASSERT_TRUE(waitUntil([&] { return clock.nextTimerIn() == std::chrono::milliseconds(5s); }));
    clock.advance(5s);
  }
  const ApiException error = failureOf(std::move(list));
  EXPECT_EQ(error.statusCode(), 429);
  EXPECT_EQ(error.message(), QStringLiteral("rate_limited"));
  EXPECT_EQ(clock.pendingTimers(), 0);
  runTask(api->listChats());  // the four faults are used up

  fault(Json{{"path", "/v1/presence/online"}, {"status", 429}, {"body", {{"error", "rate_limited"}}}});
  EXPECT_EQ(failureOf(api->setOnlinePresence(true)).statusCode(), 429);
  EXPECT_EQ(clock.pendingTimers(), 0) << "failed at once, without a retry wait";
  runTask(api->setOnlinePresence(true));
}

TEST_F(ApiIntegrationTest, PlainTextAnswersAndSilenceBecomeClearErrors) {
  fault(Json{{"path", "/v1/auth/me"}, {"status", 200}, {"body", "<html>oops</html>"}});
  const ApiException plain = failureOf(api->fetchMe());
  EXPECT_EQ(plain.statusCode(), 200);
  EXPECT_EQ(plain.message(), QStringLiteral("invalid_server_response"));
  EXPECT_EQ(plain.details(), Json({{"rawBody", "<html>oops</html>"}}));

  fault(Json{{"path", "/v1/devices"}, {"silent", true}});
  auto devices = api->listDevices();
  // The silent fault leaves the request open, so only its 30 second deadline can end it.
  ASSERT_TRUE(waitUntil([&] { return clock.nextTimerIn() == std::chrono::milliseconds(30s); }));
  clock.advance(30s);
  EXPECT_THROW(runTask(std::move(devices)), lumex::RequestTimeoutError);
}

TEST_F(ApiIntegrationTest, RevokedDeviceCallsTheHookOnceAndStillFails) {
  int calls = 0;
  ApiClient::onDeviceRevoked = [&calls]() { ++calls; };
  // deviceIds[0] is the device whose token the client is using.
  runTask(control->postJson("/__test/revoke", Json{{"deviceId", deviceIds[0].toStdString()}}));
  const ApiException error = failureOf(api->fetchMe());
  EXPECT_EQ(error.statusCode(), 401);
  EXPECT_EQ(error.message(), QStringLiteral("device_revoked"));
  EXPECT_EQ(calls, 1);
}

TEST_F(ApiIntegrationTest, UploadsAndDownloadsBytesThroughPresignedAddresses) {
  const QByteArray bytes("\x89PNG\r\n\x1a\n-avatar", 15);
  auto upload = runTask(api->presignUpload(QString(), "image", "image/png", "profile_avatar", bytes.size()));
  ASSERT_FALSE(upload.fileId.isEmpty());
  ASSERT_FALSE(upload.url.isEmpty());

  // This fault is used up by the refused upload, so the second one to the same address goes
  // through.
  fault(Json{{"path", "/local-upload/*"}, {"status", 413}, {"body", {{"error", "payload_too_large"}}}});
  const ApiException refused =
      failureOf(client->putBytes(upload.url, upload.requiresAuth, bytes, "image/png"));
  EXPECT_EQ(refused.statusCode(), 413);
  EXPECT_EQ(refused.message(), QStringLiteral("payload_too_large"));
  EXPECT_FALSE(refused.details());

  runTask(client->putBytes(upload.url, upload.requiresAuth, bytes, "image/png"));
  const auto download = runTask(api->presignDownload(upload.fileId));
  EXPECT_EQ(download.mimeType, "image/png");
  EXPECT_EQ(runTask(client->getBytes(download.url, download.requiresAuth, bytes.size())), bytes);
}

}  // namespace
