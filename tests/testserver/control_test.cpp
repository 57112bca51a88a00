// The control surface: fault injection, reset and its absence by default.

#include "loopback_client.h"

namespace lumex::testserver::test {
namespace {

// The base fixture's options() already sets enableControl, so the /__test routes answer here
// without an override. GoogleTest builds a fresh fixture for each test, so fault rules and users
// do not carry over.
class ControlTest : public LoopbackFixture {};

TEST_F(ControlTest, FaultsAnswerTheNextRequestsThenStop) {
  SignedInUser anna = signIn(QStringLiteral("+79990000001"), QStringLiteral("Анна"), 1);
  struct Case {
    Json rule;
    int status;
    QByteArray body;
    QByteArray contentType;
  };
  // The cases cover an object body returned as JSON text, a path ending in * combined with a
  // method, a string body sent as it is with text/plain, and a rule without a body, which gives an
  // empty one still typed application/json.
  const Case cases[] = {
      {{{"path", "/v1/auth/me"},
        {"status", 429},
        {"body", {{"error", "rate_limited"}, {"retryAfterSec", 2}}}},
       429,
       R"({"error":"rate_limited","retryAfterSec":2})",
       "application/json"},
      {{{"path", "/v1/auth/*"}, {"method", "GET"}, {"status", 401}, {"body", {{"error", "device_revoked"}}}},
       401,
       R"({"error":"device_revoked"})",
       "application/json"},
      {{{"path", "/v1/auth/me"}, {"status", 200}, {"body", "plain words"}}, 200, "plain words", "text/plain"},
      {{{"path", "/v1/auth/me"}, {"status", 413}}, 413, "", "application/json"},
  };
  // A rule without a count serves one request. The second GET checks this, and it also lets the
  // cases share one server and token, because no rule is left armed for the next case.
  for (const Case& c : cases) {
    ASSERT_EQ(control("POST", QStringLiteral("/__test/faults"), c.rule).status, 200);
    const Reply faulty = get(QStringLiteral("/v1/auth/me"), anna.token());
    EXPECT_EQ(faulty.status, c.status) << c.rule.dump();
    EXPECT_EQ(faulty.body, c.body);
    // A prefix check, so a parameter after the media type, such as a charset, does not fail it.
    EXPECT_TRUE(faulty.contentType.startsWith(c.contentType)) << faulty.contentType.toStdString();
    EXPECT_EQ(get(QStringLiteral("/v1/auth/me"), anna.token()).status, 200) << "fault used up";
  }

  // A count covers that many requests; other paths are untouched.
  ASSERT_EQ(control("POST", QStringLiteral("/__test/faults"),
                    Json{{"path", "/v1/devices"}, {"count", 2}, {"status", 500}})
                .status,
            200);
  // This request goes before the /v1/devices ones: had it used up one of the two counts, the
  // second device request would answer 200 instead of 500.
  EXPECT_EQ(get(QStringLiteral("/v1/auth/me"), anna.token()).status, 200);
  EXPECT_EQ(get(QStringLiteral("/v1/devices"), anna.token()).status, 500);
  EXPECT_EQ(get(QStringLiteral("/v1/devices"), anna.token()).status, 500);
  EXPECT_EQ(get(QStringLiteral("/v1/devices"), anna.token()).status, 200);
}

TEST_F(ControlTest, SilentFaultNeverAnswersAndDelayedOneDoes) {
  SignedInUser anna = signIn(QStringLiteral("+79990000001"), QStringLiteral("Анна"), 1);
  ASSERT_EQ(control("POST", QStringLiteral("/__test/faults"), Json{{"path", "/v1/devices"}, {"silent", true}})
                .status,
            200);
  // The 300 ms transfer timeout ends the wait. The reply then has no HTTP status, which sendRaw()
  // turns into 0.
  const Reply silent = client->send("GET", QStringLiteral("/v1/devices"), std::nullopt, anna.token(), 300);
  EXPECT_EQ(silent.status, 0);

  ASSERT_EQ(control("POST", QStringLiteral("/__test/faults"), Json{{"path", "/v1/devices"}, {"delayMs", 50}})
                .status,
            200);
  // A rule with just delayMs holds the answer back but leaves its content alone, hence the
  // ordinary 200.
  EXPECT_EQ(get(QStringLiteral("/v1/devices"), anna.token()).status, 200);
}

TEST_F(ControlTest, BadFaultRulesAreRefused) {
  // In order: no path, a path without its leading slash, a path with no effect to apply, a status
  // that is not a three-digit HTTP code, and a count that would cover no request.
  for (const Json& rule :
       {Json{{"status", 500}}, Json{{"path", "v1/x"}, {"status", 500}}, Json{{"path", "/v1/x"}},
        Json{{"path", "/v1/x"}, {"status", 42}}, Json{{"path", "/v1/x"}, {"status", 500}, {"count", 0}}}) {
    EXPECT_EQ(control("POST", QStringLiteral("/__test/faults"), rule).status, 400) << rule.dump();
  }
}

TEST_F(ControlTest, ResetForgetsUsersAndClosesSockets) {
  SignedInUser anna = signIn(QStringLiteral("+79990000001"), QStringLiteral("Анна"), 1);
  ASSERT_EQ(control("POST", QStringLiteral("/__test/reset")).status, 200);
  // The server has to close this socket itself; the wait is needed because the close may arrive
  // after the HTTP reply to the reset.
  EXPECT_TRUE(anna.devices[0].socket->waitClosed());
  EXPECT_EQ(get(QStringLiteral("/v1/auth/me"), anna.token()).status, 401);
  // %2B is the encoded plus sign, since a bare + in a query can be read as a space. signIn() had a
  // code issued for this phone, so 404 means the reset left none behind.
  EXPECT_EQ(control("GET", QStringLiteral("/__test/auth/last-code?phone=%2B79990000001")).status, 404);
}

TEST_F(ControlTest, SeededUserHasWorkingDevices) {
  const Reply seeded = control("POST", QStringLiteral("/__test/users"),
                               Json{{"phone", "+79990000003"}, {"displayName", "Вера"}, {"devices", 2}});
  ASSERT_EQ(seeded.status, 200) << seeded.body.toStdString();
  ASSERT_EQ(seeded.json["devices"].size(), 2u);
  // The token and the id revoked below belong to the same device, so device_revoked at the end is
  // the answer to a token that worked a moment before.
  const QString token = stringValue(seeded.json["devices"][1]["accessToken"]);
  const Reply me = get(QStringLiteral("/v1/auth/me"), token);
  EXPECT_EQ(me.json["user"]["displayName"], "Вера");
  // The phone is taken by now, so seeding it again is a conflict and does not hand back the
  // existing account.
  EXPECT_EQ(control("POST", QStringLiteral("/__test/users"), Json{{"phone", "+79990000003"}}).status, 409);

  // The control surface can revoke a device as the account's owner would.
  EXPECT_EQ(
      control("POST", QStringLiteral("/__test/revoke"), Json{{"deviceId", seeded.json["devices"][1]["id"]}})
          .status,
      200);
  EXPECT_EQ(errorCode(get(QStringLiteral("/v1/auth/me"), token)), "device_revoked");
  EXPECT_EQ(control("POST", QStringLiteral("/__test/revoke"), Json{{"deviceId", "d_none"}}).status, 404);
}

class ControlOffTest : public LoopbackFixture {
 protected:
  // SetUp() calls options() virtually, so this replaces the version that sets enableControl and
  // leaves the default in force.
  TestServerOptions options() override { return TestServerOptions{}; }
};

TEST_F(ControlOffTest, ControlSurfaceIsAbsentByDefault) {
  EXPECT_EQ(control("POST", QStringLiteral("/__test/reset")).status, 404);
  const Reply ask = post(QStringLiteral("/v1/auth/request-code"), Json{{"phone", "+79990000001"}});
  EXPECT_EQ(ask.status, 200);
  // The ordinary sign-in route still works with the control surface off, but its reply must not
  // carry debugCode.
  EXPECT_FALSE(ask.json.contains("debugCode"));
}

}  // namespace
}  // namespace lumex::testserver::test
