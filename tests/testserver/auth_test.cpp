// Sign-in, sessions and device limits over real HTTP and sockets.

#include "loopback_client.h"

namespace lumex::testserver::test {
namespace {

// Numbers are in full international form; where a URL carries one, its plus is written %2B.
const QString kAnna = QStringLiteral("+79990000001");
const QString kBoris = QStringLiteral("+79990000002");

class AuthTest : public LoopbackFixture {};

// Follows a number without an account from request to token. The answer to the request already
// says that the number is not registered, which is why `verify` then sends a display name.
TEST_F(AuthTest, NewUserSignsInWithFiveDigitCode) {
  const Reply ask = post(QStringLiteral("/v1/auth/request-code"), Json{{"phone", kAnna.toStdString()}});
  ASSERT_EQ(ask.status, 200);
  EXPECT_EQ(ask.json["isRegistered"], false);
  EXPECT_EQ(ask.json["emailRequired"], false);
  const QString code = server->lastSignInCode(kAnna).value();
  EXPECT_EQ(code.size(), 5);

  // The control route reads the same code.
  const Reply read = control("GET", QStringLiteral("/__test/auth/last-code?phone=%2B79990000001"));
  ASSERT_EQ(read.status, 200);
  EXPECT_EQ(stringValue(read.json["code"]), code);

  const Reply ok = verify(kAnna, code, Json{{"displayName", "Анна"}});
  ASSERT_EQ(ok.status, 200) << ok.body.toStdString();
  EXPECT_EQ(ok.json["isNewUser"], true);
  EXPECT_EQ(ok.json["user"]["displayName"], "Анна");
  EXPECT_FALSE(stringValue(ok.json["accessToken"]).isEmpty());
  EXPECT_FALSE(stringValue(ok.json["device"]["id"]).isEmpty());
  EXPECT_TRUE(ok.contentType.startsWith("application/json"));

  // The code is single-use.
  EXPECT_EQ(errorCode(verify(kAnna, code)), "invalid_or_expired_code");
}

// The missing name is refused before the code is spent, so the same code works once the name is
// added. The body has to mention "displayName", so the caller can tell this refusal from a wrong
// code.
TEST_F(AuthTest, NewUserWithoutNameKeepsTheCode) {
  const QString code = requestCode(kAnna);
  const Reply noName = verify(kAnna, code);
  EXPECT_EQ(noName.status, 400);
  EXPECT_NE(noName.body.indexOf("displayName"), -1);
  EXPECT_EQ(verify(kAnna, code, Json{{"displayName", "Анна"}}).status, 200);
}

// The rows share one server and run in order, as the wrong tries on Anna's code count down from
// row to row. Moving or removing a row changes the numbers expected after it.
TEST_F(AuthTest, VerifyFailuresAnswerAsTheClientReadsThem) {
  // Answers a code that is sure to differ from the given one: "00000", or "11111" when the real
  // code is "00000".
  const auto wrongFor = [](const QString& code) {
    return code == QLatin1String("00000") ? QStringLiteral("11111") : QStringLiteral("00000");
  };
  const QString kVera = QStringLiteral("+79990000003");
  // The order gives one expired and one live code at the same time: Boris's is requested before
  // the clock moves 1201 seconds, Anna's after it. Vera's number never asks for a code.
  const QString expiredCode = requestCode(kBoris);
  server->advanceClock(20 * 60 + 1);
  const QString liveCode = requestCode(kAnna);

  struct Case {
    const char* name;
    QString phone;
    QString code;
    int status;
    const char* error;
    std::optional<int> attemptsRemaining;  // absent: the member must be missing
    bool blockedNow;
  };
  // Five tries are allowed. The wrong ones leave 4, 3, 2, 1 and 0, and the fifth also starts the
  // block, so after it even the right code gets 429. Where there is no live code to count against,
  // `attemptsRemaining` is left out.
  const Case cases[] = {
      {"never requested", kVera, QStringLiteral("12345"), 400, "invalid_or_expired_code", std::nullopt,
       false},
      {"expired", kBoris, expiredCode, 400, "invalid_or_expired_code", std::nullopt, false},
      {"wrong 1", kAnna, wrongFor(liveCode), 400, "invalid_or_expired_code", 4, false},
      {"wrong 2", kAnna, wrongFor(liveCode), 400, "invalid_or_expired_code", 3, false},
      {"wrong 3", kAnna, wrongFor(liveCode), 400, "invalid_or_expired_code", 2, false},
      {"wrong 4", kAnna, wrongFor(liveCode), 400, "invalid_or_expired_code", 1, false},
      {"last wrong", kAnna, wrongFor(liveCode), 400, "invalid_or_expired_code", 0, true},
      {"after the block", kAnna, liveCode, 429, "auth_blocked", std::nullopt, true},
  };
  for (const Case& c : cases) {
    const Reply reply = verify(c.phone, c.code, Json{{"displayName", "Анна"}});
    EXPECT_EQ(reply.status, c.status) << c.name;
    EXPECT_EQ(errorCode(reply), c.error) << c.name;
    EXPECT_EQ(reply.json["maxAttempts"], 5) << c.name;
    // A missing member and a zero mean different things here, so its absence is checked as
    // strictly as its value.
    if (c.attemptsRemaining) {
      EXPECT_EQ(reply.json["attemptsRemaining"], *c.attemptsRemaining) << c.name;
    } else {
      EXPECT_FALSE(reply.json.contains("attemptsRemaining")) << c.name;
    }
    // The waiting time is there exactly when the phone is blocked, from the try that caused the
    // block onwards.
    EXPECT_EQ(reply.json.contains("retryAfterSec"), c.blockedNow) << c.name;
  }
  // Blocked phones get no new code either, until the block ends.
  EXPECT_EQ(errorCode(post(QStringLiteral("/v1/auth/request-code"), Json{{"phone", kAnna.toStdString()}})),
            "auth_blocked");
  // 24 * 3600 + 1 = 86401 seconds, one past a full day.
  server->advanceClock(24 * 3600 + 1);
  EXPECT_EQ(post(QStringLiteral("/v1/auth/request-code"), Json{{"phone", kAnna.toStdString()}}).status, 200);
}

// The limit is three requests within an hour. The first code is asked for at 0 seconds and the
// next two at 1201, still inside the 3600 of the hour, so all three count and the fourth request
// is refused. An expired code does not give its request back.
TEST_F(AuthTest, CodesExpireAndRequestsAreRateLimited) {
  const QString code = requestCode(kAnna);
  server->advanceClock(20 * 60 + 1);
  EXPECT_EQ(errorCode(verify(kAnna, code, Json{{"displayName", "Анна"}})), "invalid_or_expired_code");

  requestCode(kAnna);
  requestCode(kAnna);
  const Reply limited = post(QStringLiteral("/v1/auth/request-code"), Json{{"phone", kAnna.toStdString()}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(errorCode(limited), "rate_limited");
  EXPECT_EQ(limited.json["limitPerHour"], 3);
  EXPECT_GT(limited.json["retryAfterSec"].get<int>(), 0);
}

// With the setting on, the first request only reports that an e-mail is needed and makes no code.
// The second names the address and gets one, and the address ends up on the new account.
TEST_F(AuthTest, EmailRequiredFlowWhenSwitchedOn) {
  ASSERT_EQ(
      control("POST", QStringLiteral("/__test/settings"), Json{{"emailRequiredForNewUsers", true}}).status,
      200);
  const Reply first = post(QStringLiteral("/v1/auth/request-code"), Json{{"phone", kAnna.toStdString()}});
  EXPECT_EQ(first.json["emailRequired"], true);
  EXPECT_FALSE(server->lastSignInCode(kAnna).has_value());
  const Reply second = post(QStringLiteral("/v1/auth/request-code"),
                            Json{{"phone", kAnna.toStdString()}, {"email", "anna@example.org"}});
  EXPECT_EQ(second.json["emailSent"], true);
  EXPECT_EQ(second.json["emailMasked"], "a***@example.org");
  const Reply ok = verify(kAnna, server->lastSignInCode(kAnna).value(), Json{{"displayName", "Анна"}});
  EXPECT_EQ(ok.json["user"]["email"], "anna@example.org");
}

// The first device hears twice of a second sign-in: the code when it is requested, and the new
// device once it is in.
TEST_F(AuthTest, SecondDeviceGetsAlertsOnTheFirst) {
  SignedInUser anna = signIn(kAnna, QStringLiteral("Анна"), 1);
  const QString code = requestCode(kAnna);
  // These events carry their name at the top of the frame, not inside a payload. The null default
  // makes frames without an event compare unequal instead of throwing.
  auto loginCode =
      anna.devices[0].socket->waitFor([](const Json& f) { return f.value("event", Json()) == "login_code"; });
  ASSERT_TRUE(loginCode);
  EXPECT_EQ(stringValue((*loginCode)["code"]), code);
  EXPECT_EQ((*loginCode)["type"], "security");

  // No display name this time: the account exists, so the code alone is enough.
  const Reply second = verify(kAnna, code);
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.json["isNewUser"], false);
  auto alert =
      anna.devices[0].socket->waitFor([](const Json& f) { return f.value("event", Json()) == "new_device"; });
  ASSERT_TRUE(alert);
  EXPECT_EQ((*alert)["deviceId"], second.json["device"]["id"]);

  // The alert token revokes the new device once, without a bearer.
  const Json revoke{{"token", (*alert)["alertToken"]}};
  // No bearer is passed; the alert token in the body is the whole authority. It works once, so the
  // same body is refused at the end.
  const Reply revoked = post(QStringLiteral("/v1/devices/login-alert/revoke"), revoke);
  EXPECT_EQ(revoked.json["ok"], true);
  EXPECT_EQ(errorCode(get(QStringLiteral("/v1/auth/me"), stringValue(second.json["accessToken"]))),
            "device_revoked");
  EXPECT_NE(post(QStringLiteral("/v1/devices/login-alert/revoke"), revoke).status, 200);
}

// A code is single-use, so three sign-ins and the fourth try take four requests, one more than the
// usual three per hour. The limit is raised first so that the test meets the device limit and not
// the rate limit.
TEST_F(AuthTest, FourthDeviceNeedsReplacingTheOldest) {
  ASSERT_EQ(control("POST", QStringLiteral("/__test/settings"), Json{{"codeRequestsPerHour", 10}}).status,
            200);
  SignedInUser anna = signIn(kAnna, QStringLiteral("Анна"), 3);
  const QString code = requestCode(kAnna);
  const Reply refused = verify(kAnna, code);
  EXPECT_EQ(errorCode(refused), "device_limit_exceeded");
  EXPECT_EQ(refused.json["maxDevices"], 3);

  // The refusal above did not use up the code, so the same one is sent again, now with consent to
  // drop the oldest device.
  const Reply replaced = verify(kAnna, code, Json{{"replaceOldestDevice", true}});
  ASSERT_EQ(replaced.status, 200) << replaced.body.toStdString();
  // The oldest device is out: 401 "device_revoked", its socket told and closed.
  const Reply oldest = get(QStringLiteral("/v1/auth/me"), anna.token(0));
  EXPECT_EQ(oldest.status, 401);
  EXPECT_EQ(errorCode(oldest), "device_revoked");
  // The revoked device gets the event first and the close after it, so its client can learn why
  // the connection ended.
  EXPECT_TRUE(anna.devices[0].socket->waitForEvent(QStringLiteral("device_revoked")));
  EXPECT_TRUE(anna.devices[0].socket->waitClosed());
  // Only the oldest device gives way; the next one keeps its session.
  EXPECT_EQ(get(QStringLiteral("/v1/auth/me"), anna.token(1)).status, 200);
}

// A missing token and an unknown one get the same error. So does a token after logout, unlike one
// that was revoked, which answers "device_revoked".
TEST_F(AuthTest, BearerIsRequiredAndChecked) {
  SignedInUser anna = signIn(kAnna, QStringLiteral("Анна"), 1);
  EXPECT_EQ(errorCode(get(QStringLiteral("/v1/auth/me"), {})), "unauthorized");
  EXPECT_EQ(errorCode(get(QStringLiteral("/v1/auth/me"), QStringLiteral("nope"))), "unauthorized");
  EXPECT_EQ(get(QStringLiteral("/v1/auth/me"), anna.token()).status, 200);

  // After logout the token is dead but the other devices are not told it was revoked.
  EXPECT_EQ(post(QStringLiteral("/v1/auth/logout"), Json::object(), anna.token()).status, 200);
  EXPECT_EQ(errorCode(get(QStringLiteral("/v1/auth/me"), anna.token())), "unauthorized");
}

// Two kinds of refusal are told apart: "invalid_json" for a body that is no JSON object, be it
// broken text or an array, and "bad_request" for an object whose fields are missing, of the wrong
// type or badly formed.
TEST_F(AuthTest, MalformedSignInInputIsRefused) {
  struct Case {
    const char* path;
    QByteArray body;
    int status;
    const char* error;
  };
  // The last row is well formed and gets past those checks; it fails only because no code was ever
  // requested for the number.
  const Case cases[] = {
      {"/v1/auth/request-code", "{not json", 400, "invalid_json"},
      {"/v1/auth/request-code", "[1,2]", 400, "invalid_json"},
      {"/v1/auth/request-code", "{}", 400, "bad_request"},
      {"/v1/auth/request-code", R"({"phone": 79990000001})", 400, "bad_request"},
      {"/v1/auth/request-code", R"({"phone": "+7 999 abc"})", 400, "bad_request"},
      {"/v1/auth/verify", R"({"phone": "+79990000001"})", 400, "bad_request"},
      {"/v1/auth/verify", R"({"phone": "+79990000001", "code": "12345"})", 400, "invalid_or_expired_code"},
  };
  for (const Case& c : cases) {
    // Sent raw, because some of these bodies could not be built as a JSON value.
    const Reply reply = client->sendRaw("POST", QString::fromLatin1(c.path), c.body, "application/json");
    EXPECT_EQ(reply.status, c.status) << c.path << " " << c.body.toStdString();
    EXPECT_EQ(errorCode(reply), c.error) << c.body.toStdString();
  }
  // A body beyond the JSON limit is refused before it is read.
  const QByteArray huge = "{\"phone\":\"" + QByteArray(2 << 20, 'x') + "\"}";
  // 2 << 20 is 2097152 filler bytes, and the JSON around them adds 12. The status is 413 and not
  // the 400 that such a phone would otherwise get, so the size is judged before the content.
  EXPECT_EQ(client->sendRaw("POST", QStringLiteral("/v1/auth/request-code"), huge, "application/json").status,
            413);
}

}  // namespace
}  // namespace lumex::testserver::test
