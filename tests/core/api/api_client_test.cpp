/*
 * Runs ApiClient against a scripted HTTP server and checks both sides of each exchange: what the
 * server received, and the data or exception the caller got. The fixture shares a server, a manual
 * clock and the current token with the client under test. Answers are queued before the request
 * that consumes them. Tests about time start a request, wait until the server has seen it or its
 * timer is pending, advance the clock, and then run the task to its end. Decoding and the retry
 * hint are static functions and are tested without a connection.
 */
#include "core/api/api_client.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "scripted_http_server.h"
#include "support/run_task.h"

using namespace std::chrono_literals;
using lumex::ApiClient;
using lumex::ApiException;
using lumex::Json;
using lumex::test::RecordedRequest;
using lumex::test::runTask;
using lumex::test::ScriptedHttpServer;
using lumex::test::ScriptedResponse;
using lumex::test::waitUntil;

namespace {

// Byte downloads always name a cap; most tests need it out of the way.
constexpr qint64 kCap = 1 << 20;

// The members' order matters: the client is built from the server's address and the clock, so it
// is declared last, and it is destroyed first, while what its requests use still exists.
class ApiClientTest : public ::testing::Test {
 protected:
  // The hook is static and outlives a test, while the tests set it to lambdas that hold references
  // to their local counters. Left in place, it would refer to a dead variable in the next test.
  void TearDown() override { ApiClient::onDeviceRevoked = nullptr; }

  // The token provider reads the fixture's token whenever it is called, so assigning the member
  // changes what later requests carry, even those of a client already built.
  ApiClient makeClient(const QString& baseUrl) {
    // A copy: QCoro moves from a non-const lvalue given to co_return.
    return ApiClient(
        baseUrl, [this]() -> QCoro::Task<std::optional<QString>> { co_return std::optional<QString>(token); },
        clock);
  }

  // Lets the running request reach its retry wait, then moves time past it.
  void passRetryWait(std::chrono::milliseconds expected) {
    // The exact match tells the retry wait from the request's own time-out, which is a timer on
    // the same clock. Advancing before the wait is registered would move time past nothing and
    // leave the request waiting.
    ASSERT_TRUE(waitUntil([&] { return clock.nextTimerIn() == expected; }))
        << "no wait of " << expected.count();
    clock.advance(expected);
  }

  ScriptedHttpServer server;
  lumex::ManualClock clock;
  // Three states matter to the tests: a value, an empty string, and no value at all, which stands
  // for no signed-in account.
  std::optional<QString> token = QStringLiteral("token-a");
  // The two trailing slashes are there to be trimmed: baseUrl() must equal the server's address
  // without them, or paths such as "/v1/a" would be joined with extra slashes.
  ApiClient api = makeClient(server.baseUrl() + "//");
};

TEST_F(ApiClientTest, JsonRequestsCarryJsonTypeAndTheTokenReadForEachRequest) {
  EXPECT_EQ(api.baseUrl(), server.baseUrl());
  // Nothing is queued here; the server's answer to an unscripted request decodes as a success, so
  // tests that look just at what was sent need no script.
  runTask(api.getJson("/v1/a"));
  token = QStringLiteral("token-b");  // an account switch between requests
  runTask(api.patchJson("/v1/b", Json{{"x", 1}}));
  runTask(api.putJson("/v1/c", Json{{"y", "ж"}}));
  runTask(api.deleteJson("/v1/d?mode=me"));

  const auto& sent = server.requests();
  ASSERT_EQ(sent.size(), 4);
  const QList<QByteArray> methods{"GET", "PATCH", "PUT", "DELETE"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(sent[i].method, methods[i]);
    // GET and DELETE send no body here, yet they carry the JSON type as well.
    EXPECT_EQ(sent[i].header("Content-Type"), "application/json") << methods[i].constData();
  }
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer token-a");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer token-b");
  EXPECT_EQ(sent[1].body, R"({"x":1})");
  EXPECT_EQ(sent[2].body, QByteArray(R"({"y":"ж"})"));
  // A query written into the path reaches the server unchanged.
  EXPECT_EQ(sent[3].target, "/v1/d?mode=me");
}

// The third argument asks for the bearer and is off by default, since sign-in calls have no token
// yet. The fourth names a token to use instead of the provider's.
TEST_F(ApiClientTest, PostSendsTheBearerOnlyWhenAskedOrOverridden) {
  runTask(api.postJson("/v1/auth/verify", Json{{"phone", "+7"}}));
  runTask(api.postJson("/v1/x", Json::object(), true));
  // The override wins even though the bearer flag is false and the fixture's token is still
  // "token-a". This lets an account that is no longer the current one be logged out.
  runTask(api.postJson("/v1/auth/logout", Json::object(), false, QStringLiteral("other-account")));
  token = QString();
  runTask(api.postJson("/v1/x", Json::object(), true));
  token.reset();
  runTask(api.getJson("/v1/y"));

  const auto& sent = server.requests();
  ASSERT_EQ(sent.size(), 5);
  EXPECT_FALSE(sent[0].hasHeader("Authorization"));
  EXPECT_EQ(sent[0].body, R"({"phone":"+7"})");
  EXPECT_EQ(sent[1].header("Authorization"), "Bearer token-a");
  EXPECT_EQ(sent[2].header("Authorization"), "Bearer other-account");
  EXPECT_FALSE(sent[3].hasHeader("Authorization")) << "an empty token sends no header";
  EXPECT_FALSE(sent[4].hasHeader("Authorization")) << "no signed-in account sends no header";
}

// A map given next to the path takes the place of the path's own query, so "old=1" disappears.
// Without a map the path's query stays.
TEST_F(ApiClientTest, QueryMapReplacesThePathQueryAndEncodesFormComponents) {
  runTask(api.getJson("/v1/m?old=1", lumex::QueryParameters{{"limit", "50"}, {"since", "a b+c&d"}}));
  runTask(api.getJson("/v1/m?keep=1"));
  ASSERT_EQ(server.requests().size(), 2);
  // Form encoding turns the space into "+", and therefore a real "+" must become %2B and "&" must
  // become %26: "a b+c&d" is sent as "a+b%2Bc%26d".
  EXPECT_EQ(server.requests()[0].target, "/v1/m?limit=50&since=a+b%2Bc%26d");
  EXPECT_EQ(server.requests()[1].target, "/v1/m?keep=1");
}

// One answer and its expected outcome. When data is set, decoding must succeed and the two failure
// fields are not looked at; otherwise message and details are compared with the exception's.
struct DecodeCase {
  const char* name;
  int status;
  QByteArray contentType;
  QByteArray body;
  std::optional<Json> data;        // success: the decoded map
  std::optional<QString> message;  // failure: the exception's message
  std::optional<Json> details;     // failure: the exception's details
};

TEST_F(ApiClientTest, DecodesAnswersByStatusBodyAndCharset) {
  const QByteArray longText(201, 'x');
  // One character more than the 200 that rawBody keeps, so the expected details hold 200.
  const std::vector<DecodeCase> cases = {
      {"empty 2xx", 204, "application/json", "", Json::object(), {}, {}},
      {"array 2xx", 200, "application/json", "[1,2]", Json::object(), {}, {}},
      {"object 2xx", 201, "application/json", R"({"a":{"b":[1]}})", Json{{"a", {{"b", {1}}}}}, {}, {}},
      {"utf-8 by default for json", 200, "application/json", R"({"n":"Иван"})", Json{{"n", "Иван"}}, {}, {}},
      {"utf-8 after a byte order mark",
       200,
       "application/json; charset=utf-8",
       "\xEF\xBB\xBF{\"n\":1}",
       Json{{"n", 1}},
       {},
       {}},
      {"latin-1 for other types", 200, "text/plain", "{\"n\":\"\xc3\xa9\"}", Json{{"n", "Ã©"}}, {}, {}},
      {"named charset",
       200,
       "text/plain; charset=\"UTF-8\"",
       "{\"n\":\"\xc3\xa9\"}",
       Json{{"n", "é"}},
       {},
       {}},
      {"plain text 2xx",
       200,
       "text/plain",
       "hello",
       {},
       "invalid_server_response",
       Json{{"rawBody", "hello"}}},
      {"long plain text cut",
       502,
       "text/html",
       longText,
       {},
       "invalid_server_response",
       Json{{"rawBody", std::string(200, 'x')}}},
      {"blank body is not json",
       200,
       "application/json",
       "  ",
       {},
       "invalid_server_response",
       Json{{"rawBody", "  "}}},
      {"message first",
       400,
       "application/json",
       R"({"error":"e","message":"m"})",
       {},
       "m",
       Json{{"error", "e"}, {"message", "m"}}},
      {"numeric message in text form",
       400,
       "application/json",
       R"({"message":5})",
       {},
       "5",
       Json{{"message", 5}}},
      {"null message falls to error",
       409,
       "application/json",
       R"({"message":null,"error":"taken"})",
       {},
       "taken",
       Json{{"message", nullptr}, {"error", "taken"}}},
      {"reason phrase without a code", 503, "application/json", "", {}, "Error", std::nullopt},
      {"array error body", 404, "application/json", "[]", {}, "Error", std::nullopt},
  };
  // An empty successful body gives an empty object, while a body of two blanks is a failure. The
  // same two bytes C3 A9 read as "é" under a named UTF-8 charset and as "Ã©" for text/plain
  // without one, because the default depends on the content type. A JSON array counts as an empty
  // object on success and as no details on failure.
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The reason phrase "Error" is the last resort for the message, after the body's "message" and
    // then its "error". A null message is passed over; a number is turned into text.
    const ApiClient::Answer answer{c.status, "Error", c.contentType, c.body};
    if (c.data) {
      EXPECT_EQ(ApiClient::decode(answer), *c.data);
      continue;
    }
    try {
      ApiClient::decode(answer);
      ADD_FAILURE() << "no exception";
    } catch (const ApiException& error) {
      // The exception keeps the answer's own status even when the body is at fault, so a 200 with
      // the body "hello" fails with status code 200.
      EXPECT_EQ(error.statusCode(), c.status);
      EXPECT_EQ(error.message(), c.message);
      EXPECT_EQ(error.details(), c.details);
    }
  }
}

TEST_F(ApiClientTest, AnswerNestedTooDeeplyIsNotJson) {
  // The brackets and braces of the whole body balance, so the nesting is the one reason to refuse
  // it. The outcome must be the ordinary failure for a body that is not JSON, rather than a crash
  // from recursion 100,000 levels deep.
  const QByteArray deep = QByteArray(100'000, '[') + QByteArray(100'000, ']');
  const QByteArray body = R"({"message":{"id":"m1","reactions":{"👍":[)" + deep + "]}}}";
  try {
    ApiClient::decode(ApiClient::Answer{200, "OK", "application/json", body});
    FAIL() << "no exception";
  } catch (const ApiException& error) {
    EXPECT_EQ(error.statusCode(), 200);
    EXPECT_EQ(error.message(), "invalid_server_response");
    ASSERT_TRUE(error.details());
    // The details still show how the refused body began, cut as for other unreadable bodies.
    EXPECT_TRUE(lumex::textForm(*error.details(), "rawBody").startsWith(R"({"message":{"id":"m1")"));
  }
}

TEST_F(ApiClientTest, LongAnswersOfGetsDecodeAsShortOnes) {
  // Long successful answers are parsed on a worker; what the caller gets,
  // data or failure, is the same as for the short ones.
  Json many = Json::array();
  // An entry takes up to 24 bytes with its comma, so 2000 of them come to more than 40,000 bytes.
  for (int i = 0; i < 2000; ++i)
    many.push_back(Json{{"id", QStringLiteral("m%1").arg(i).toStdString()}, {"n", i}});
  const Json longObject{{"messages", many}};
  const QByteArray longObjectBody = lumex::dumpJsonBytes(longObject);
  // Guards the test's own premise: if the list were shortened below 32768 bytes, the cases built
  // from it would no longer count as long.
  ASSERT_GT(longObjectBody.size(), 32 * 1024);
  const QByteArray notJson = "<html>" + QByteArray(40'000, 'x');
  // The lone byte E9 is "é" in Latin-1 but malformed in UTF-8, so decoding on the long path with
  // the wrong charset cannot go unnoticed.
  const QByteArray latin1 = "{\"n\":\"\xe9\",\"pad\":\"" + QByteArray(40'000, 'y') + "\"}";
  struct Case {
    const char* name;
    ScriptedResponse answer;
    std::optional<Json> data;
    QString message;
  };
  ScriptedResponse html = ScriptedResponse::json(200, Json::object());
  html.contentType = "text/html";
  html.body = notJson;
  ScriptedResponse text = ScriptedResponse::json(200, Json::object());
  text.contentType = "text/plain";
  text.body = latin1;
  // A refusal's message must be found in a long body too, and its status reported as usual.
  ScriptedResponse longRefusal =
      ScriptedResponse::json(403, Json{{"message", "no"}, {"pad", std::string(40'000, 'z')}});
  // Compressed, the answer's bytes come out of the reply as they are
  // inflated rather than as they were received.
  ScriptedResponse deflated = ScriptedResponse::json(200, longObject);
  // qCompress puts a four-byte length before the zlib stream. HTTP's deflate coding is the zlib
  // stream alone, so those four bytes are cut off.
  deflated.body = qCompress(longObjectBody).mid(4);
  deflated.headers.append(std::pair<QByteArray, QByteArray>("Content-Encoding", "deflate"));
  const std::vector<Case> cases = {
      {"long object", ScriptedResponse::json(200, longObject), longObject, {}},
      {"long object, deflated", deflated, longObject, {}},
      {"long array", ScriptedResponse::json(200, many), Json::object(), {}},
      {"long text in Latin-1", text, Json{{"n", "é"}, {"pad", std::string(40'000, 'y')}}, {}},
      {"long body that is not JSON", html, std::nullopt, QStringLiteral("invalid_server_response")},
      {"long refusal", longRefusal, std::nullopt, QStringLiteral("no")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.enqueue(c.answer);
    if (c.data) {
      EXPECT_EQ(runTask(api.getJson("/v1/chats/c/messages")), *c.data);
      continue;
    }
    try {
      runTask(api.getJson("/v1/chats/c/messages"));
      ADD_FAILURE() << "no exception";
    } catch (const ApiException& error) {
      EXPECT_EQ(error.statusCode(), c.answer.status);
      EXPECT_EQ(error.message(), c.message);
    }
  }
}

TEST_F(ApiClientTest, BodyThatIsNotTextInItsCharsetFailsWithAFormatError) {
  // FF and FE cannot occur in UTF-8, which is the default for application/json. This fails with
  // its own exception type, apart from the ApiException used for text that is readable but not
  // JSON.
  const ApiClient::Answer answer{200, "OK", "application/json", "{\"a\":\"\xff\xfe\"}"};
  EXPECT_THROW(ApiClient::decode(answer), lumex::ApiDecodingError);
}

TEST_F(ApiClientTest, TextFormOfApiException) {
  EXPECT_STREQ(ApiException(401, QStringLiteral("device_revoked")).what(),
               "ApiException(401): device_revoked");
  // A missing message is printed as the word null, so the text form keeps its shape.
  EXPECT_EQ(ApiException(404, std::nullopt).toString(), "ApiException(404): null");
}

// Both conditions are needed for the hook: status 401 and the error "device_revoked". The second
// answer has the wrong error and the third the wrong status, so three failures lead to one call.
TEST_F(ApiClientTest, DeviceRevokedCallsTheHookOnceAndStillThrows) {
  int calls = 0;
  ApiClient::onDeviceRevoked = [&calls]() { ++calls; };
  server.enqueue(ScriptedResponse::json(401, Json{{"error", "device_revoked"}}));
  server.enqueue(ScriptedResponse::json(401, Json{{"error", "unauthorized"}}));
  server.enqueue(ScriptedResponse::json(403, Json{{"error", "device_revoked"}}));

  for (int i = 0; i < 3; ++i) {
    try {
      runTask(api.getJson("/v1/auth/me"));
      ADD_FAILURE() << "request " << i << " did not fail";
    } catch (const ApiException& error) {
      // Answers are served in the order they were queued, so the last of the three is the 403.
      EXPECT_EQ(error.statusCode(), i == 2 ? 403 : 401);
    }
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(server.requests().size(), 3) << "a 401 is not retried";
}

TEST_F(ApiClientTest, RetryWaitFollowsTheServerHint) {
  // A numeric hint is rounded to whole seconds and held between 1 and 5: 2.5 gives 3, 1.4 gives 1,
  // -3 gives 1 and 45 gives 5. Without a usable number the wait is 2 seconds, which covers the
  // string "4" and missing details. Integers are usable up to 2^63 - 1, which is held to 5
  // seconds; from 2^63 on they count as no hint.
  const std::vector<std::pair<std::optional<Json>, std::chrono::milliseconds>> cases = {
      {Json{{"retryAfterSec", 45}}, 5000ms},
      {Json{{"retryAfterSec", 0}}, 1000ms},
      {Json{{"retryAfterSec", -3}}, 1000ms},
      {Json{{"retryAfterSec", 3}}, 3000ms},
      {Json{{"retryAfterSec", 2.5}}, 3000ms},
      {Json{{"retryAfterSec", 1.4}}, 1000ms},
      {Json{{"retryAfterSec", 1e300}}, 5000ms},
      {Json{{"retryAfterSec", 9223372036854775807ull}}, 5000ms},
      {Json{{"retryAfterSec", 9223372036854775808ull}}, 2000ms},
      {Json{{"retryAfterSec", 18446744073709551615ull}}, 2000ms},
      {Json{{"retryAfterSec", "4"}}, 2000ms},
      {Json::object(), 2000ms},
      {std::nullopt, 2000ms},
  };
  for (const auto& [details, wait] : cases) {
    SCOPED_TRACE(details ? lumex::dumpJson(*details) : "no details");
    EXPECT_EQ(ApiClient::retryAfter(ApiException(429, QStringLiteral("rate_limited"), details)), wait);
  }
}

TEST_F(ApiClientTest, GetRetries429ThreeTimesThenFailsWithTheFourthAnswer) {
  // One answer for the first attempt and one for each of the three retries.
  for (int i = 0; i < 4; ++i) server.enqueue(ScriptedResponse::json(429, Json{{"retryAfterSec", 45}}));
  // The request starts running at this call, before the task is awaited, so the test can follow it
  // from outside.
  auto task = api.getJson("/v1/chats");
  for (int i = 0; i < 3; ++i) {
    // The count must be reached first, so that each pass of the loop deals with the wait after its
    // own attempt and not with an earlier one.
    ASSERT_TRUE(waitUntil([&] { return server.requests().size() == i + 1; }));
    // At i == 1 two requests have been sent with the old token, and the change comes before the
    // clock moves. The third request, at index 2, is therefore the first to carry "token-b".
    if (i == 1) token = QStringLiteral("token-b");  // every retry reads the token again
    // The hint of 45 seconds is held to the upper limit of 5.
    passRetryWait(5000ms);
  }
  try {
    runTask(std::move(task));
    ADD_FAILURE() << "no failure";
  } catch (const ApiException& error) {
    EXPECT_EQ(error.statusCode(), 429);
  }
  ASSERT_EQ(server.requests().size(), 4);
  EXPECT_EQ(server.requests()[1].header("Authorization"), "Bearer token-a");
  EXPECT_EQ(server.requests()[2].header("Authorization"), "Bearer token-b");
  // Neither a retry wait nor a time-out of one of the four attempts may be left on the clock.
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(ApiClientTest, GetSucceedsAfterA429) {
  server.enqueue(ScriptedResponse::json(429, Json::object()));
  server.enqueue(ScriptedResponse::json(200, Json{{"chats", Json::array()}}));
  auto task = api.getJson("/v1/chats");
  // The empty body gives no hint, so the default of 2 seconds applies.
  passRetryWait(2000ms);
  EXPECT_EQ(runTask(std::move(task)), Json({{"chats", Json::array()}}));
  EXPECT_EQ(server.requests().size(), 2);
}

TEST_F(ApiClientTest, OtherMethodsFailAtOnceOn429) {
  for (int i = 0; i < 4; ++i) server.enqueue(ScriptedResponse::json(429, Json{{"retryAfterSec", 1}}));
  EXPECT_THROW(runTask(api.postJson("/v1/x", Json::object(), true)), ApiException);
  EXPECT_THROW(runTask(api.patchJson("/v1/x", Json::object())), ApiException);
  EXPECT_THROW(runTask(api.putJson("/v1/x", Json::object())), ApiException);
  EXPECT_THROW(runTask(api.deleteJson("/v1/x")), ApiException);
  // Four calls and four requests: each call used up exactly one queued 429 and reported it to its
  // caller.
  EXPECT_EQ(server.requests().size(), 4);
}

TEST_F(ApiClientTest, UnansweredRequestTimesOutWithTheRussianTextAndIsNotRetried) {
  ScriptedResponse silence;
  // The server takes the request and never answers, so nothing but the clock can end it.
  silence.silent = true;
  server.enqueue(silence);
  server.enqueue(silence);

  auto get = api.getJson("/v1/chats");
  // Time may move only once the request is under way; otherwise its time-out would be counted from
  // the moved clock.
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 1; }));
  clock.advance(29'999ms);
  lumex::test::processEvents();
  // Completes the default limit of 30 seconds: 29,999 ms and then 1 ms.
  clock.advance(1ms);
  try {
    runTask(std::move(get));
    ADD_FAILURE() << "no time-out";
  } catch (const lumex::RequestTimeoutError& error) {
    EXPECT_STREQ(error.what(), "Запрос к серверу превысил время ожидания (30 с)");
  }

  // The last argument replaces the default limit, and the exception's seconds and text must follow
  // it.
  auto post = api.postJson("/v1/calls/c1/hangup", Json::object(), true, std::nullopt, 12s);
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));
  clock.advance(12s);
  try {
    runTask(std::move(post));
    ADD_FAILURE() << "no time-out";
  } catch (const lumex::RequestTimeoutError& error) {
    EXPECT_EQ(error.seconds(), 12);
    EXPECT_EQ(error.message(), QStringLiteral("Запрос к серверу превысил время ожидания (12 с)"));
  }
  // Gives a wrongly repeated request the chance to arrive before the requests are counted.
  lumex::test::processEvents();
  EXPECT_EQ(server.requests().size(), 2);
}

// What a caller saw of its request.
struct Seen {
  bool done = false;
  bool cancelled = false;
};

// Both parameters are taken by value so that they live in the coroutine's frame for as long as it
// is suspended. An exception of another kind is swallowed with cancelled left false, so a wrong
// ending shows up in the test's expectations.
template <typename T>
QCoro::Task<> awaitAndRecord(QCoro::Task<T> request, std::shared_ptr<Seen> seen) {
  try {
    co_await std::move(request);
  } catch (const lumex::RequestCancelledError&) {
    seen->cancelled = true;
  } catch (...) {
  }
  seen->done = true;
}

TEST_F(ApiClientTest, AClientThatGoesAwayEndsEveryRequestItsCallersAwait) {
  QTemporaryDir temp;
  const QString download = temp.filePath(QStringLiteral("file"));
  ScriptedResponse silence;
  silence.silent = true;
  struct Case {
    const char* name;
    ScriptedResponse answer;
    // The timer the request waits on once it is under way.
    std::chrono::milliseconds pendingWait;
    // Starts the request on the given client and returns the recording task, which the test must
    // hold until the client is gone.
    std::function<QCoro::Task<>(ApiClient&, std::shared_ptr<Seen>)> start;
  };
  const std::vector<Case> cases = {
      {"unanswered GET", silence, 30s,
       [](ApiClient& client, auto seen) { return awaitAndRecord(client.getJson("/v1/chats"), seen); }},
      {"unanswered POST", silence, 30s,
       [](ApiClient& client, auto seen) {
         return awaitAndRecord(client.postJson("/v1/x", Json::object(), true), seen);
       }},
      {"GET in its retry wait", ScriptedResponse::json(429, Json{{"retryAfterSec", 5}}), 5s,
       [](ApiClient& client, auto seen) { return awaitAndRecord(client.getJson("/v1/chats"), seen); }},
      {"unanswered download", silence, 120s,
       [&download](ApiClient& client, auto seen) {
         return awaitAndRecord(client.downloadToFile("/v1/files/f", true, download, 1000), seen);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wait below expects exactly one request, so those of the case before must not count.
    server.clearRequests();
    server.enqueue(c.answer);
    // A client of the case's own, since the test has to destroy it while its request is still
    // running.
    auto client = std::make_unique<ApiClient>(
        server.baseUrl(), []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("t"); },
        clock);
    auto seen = std::make_shared<Seen>();
    auto task = c.start(*client, seen);
    // The pending timer shows which stage the request is in: 30 seconds for an unanswered call, 5
    // for the retry wait, 120 for a download. The 429 case has also sent one request by then, so
    // the count alone would not tell.
    ASSERT_TRUE(
        waitUntil([&] { return server.requests().size() == 1 && clock.nextTimerIn() == c.pendingWait; }));
    EXPECT_FALSE(seen->done);

    // No events are processed between this and the checks below: destroying the client must itself
    // resume the waiting callers with the cancellation and take its timers off the clock.
    client.reset();
    EXPECT_TRUE(seen->done);
    EXPECT_TRUE(seen->cancelled);
    EXPECT_EQ(clock.pendingTimers(), 0);
    // A download's file goes on its own thread.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(download); }));
  }
}

TEST_F(ApiClientTest, RequestsAfterCancellingFailAtOnceWithoutReachingTheServer) {
  // Cancelling is lasting: it also refuses requests made afterwards, for JSON and bytes alike.
  api.cancelRequests();
  EXPECT_THROW(runTask(api.getJson("/v1/chats")), lumex::RequestCancelledError);
  EXPECT_THROW(runTask(api.deleteJson("/v1/x")), lumex::RequestCancelledError);
  EXPECT_THROW(runTask(api.getBytes("/v1/files/f", true, kCap)), lumex::RequestCancelledError);
  lumex::test::processEvents();
  EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(ApiClientTest, TransportFailurePassesThroughAsSuch) {
  QTcpServer closed;
  closed.listen(QHostAddress::LocalHost, 0);
  // The port is read while the server still listens, because a closed one reports 0. Port 0 in
  // listen() lets the system choose a free port, and closing it makes connections there be
  // refused.
  const quint16 port = closed.serverPort();
  closed.close();
  ApiClient unreachable = makeClient(QStringLiteral("http://127.0.0.1:%1").arg(port));
  try {
    runTask(unreachable.getJson("/v1/chats"));
    ADD_FAILURE() << "no failure";
  } catch (const lumex::ApiTransportError& error) {
    EXPECT_NE(QString::fromUtf8(error.what()).toLower().indexOf("connection refused"), -1) << error.what();
  }
}

TEST_F(ApiClientTest, ByteTransferAddresses) {
  const QString base = server.baseUrl();
  // Addresses with a local-download or local-upload segment are moved to the API server: scheme,
  // host, port, query and fragment go, and the path stays whole, as with "/store/local-upload/f2".
  // Other absolute addresses keep everything, signature included, and a bare path is put after the
  // base address.
  const std::vector<std::pair<QString, QString>> cases = {
      {"https://files.example:8443/local-download/f1?sig=abc#frag", base + "/local-download/f1"},
      {"http://10.0.0.5/store/local-upload/f2?token=t", base + "/store/local-upload/f2"},
      {"https://cdn.example/files/f3?sig=abc", "https://cdn.example/files/f3?sig=abc"},
      {"/v1/auth/users/u1/avatar", base + "/v1/auth/users/u1/avatar"},
  };
  for (const auto& [given, expected] : cases) {
    EXPECT_EQ(api.resolveMediaUri(given).toString(), expected) << given.toStdString();
  }
}

TEST_F(ApiClientTest, ByteDownloadReturnsRawBytesWithoutJsonType) {
  ScriptedResponse file;
  file.contentType = "application/octet-stream";
  // The length is given because the first byte is zero; without it the array would end there and
  // be empty.
  file.body = QByteArray("\x00\xff{not json", 11);
  server.enqueue(file);
  EXPECT_EQ(runTask(api.getBytes("/v1/auth/users/u1/avatar", true, kCap)), file.body);
  // An absolute address on the API server still goes without the token when the caller does not
  // ask for it.
  runTask(api.getBytes(server.baseUrl() + "/local-download/f1", false, kCap));

  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_FALSE(server.requests()[0].hasHeader("Content-Type"));
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer token-a");
  EXPECT_FALSE(server.requests()[1].hasHeader("Authorization"));
}

// The same status and body would call the hook on a JSON request. A byte download does not read
// the refusal's body as JSON, so the message is the reason phrase, the details are missing and the
// hook stays silent.
TEST_F(ApiClientTest, ByteDownloadFailureCarriesTheReasonPhraseOnly) {
  int calls = 0;
  ApiClient::onDeviceRevoked = [&calls]() { ++calls; };
  server.enqueue(ScriptedResponse::json(401, Json{{"error", "device_revoked"}}, "Unauthorized"));
  try {
    runTask(api.getBytes("/v1/auth/users/u1/avatar", true, kCap));
    ADD_FAILURE() << "no failure";
  } catch (const ApiException& error) {
    EXPECT_EQ(error.statusCode(), 401);
    EXPECT_EQ(error.message(), QStringLiteral("Unauthorized"));
    EXPECT_FALSE(error.details());
  }
  EXPECT_EQ(calls, 0);
}

TEST_F(ApiClientTest, ByteUploadSendsItsTypeAndReadsRefusals) {
  runTask(api.putBytes("/local-upload/f1", true, QByteArray("blob"), "application/x-tavrel-attachment-v1"));
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests()[0].method, "PUT");
  EXPECT_EQ(server.requests()[0].header("Content-Type"), "application/x-tavrel-attachment-v1");
  EXPECT_EQ(server.requests()[0].body, "blob");

  // Uploads do read a refusal's body, but just for the message. An empty "message" is not passed
  // over in favour of "error": the first case ends with the reason phrase, not with "too_large".
  // Bodies that are not a JSON object also give the reason phrase.
  const std::vector<std::pair<QByteArray, QString>> refusals = {
      {R"({"message":"","error":"too_large"})", "Payload Too Large"},
      {R"({"error":"too_large"})", "too_large"},
      {R"({"message":"quota"})", "quota"},
      {"not json", "Payload Too Large"},
      {"[\"x\"]", "Payload Too Large"},
  };
  for (const auto& [body, message] : refusals) {
    ScriptedResponse refusal;
    refusal.status = 413;
    refusal.reason = "Payload Too Large";
    refusal.body = body;
    server.enqueue(refusal);
    try {
      runTask(api.putBytes("/local-upload/f1", true, QByteArray("blob"), "image/jpeg"));
      ADD_FAILURE() << "no failure for " << body.constData();
    } catch (const ApiException& error) {
      EXPECT_EQ(error.statusCode(), 413);
      EXPECT_EQ(error.message(), message) << body.constData();
      EXPECT_FALSE(error.details());
    }
  }
}

TEST_F(ApiClientTest, TheTokenGoesOnlyToTheApiServer) {
  // The bearer flag is true in the calls below, so it is the address that decides: a different
  // port is enough to withhold the token.
  ScriptedHttpServer elsewhere;  // same host, other port: another origin
  runTask(api.getBytes(elsewhere.baseUrl() + "/avatars/u1.png", true, kCap));
  runTask(api.putBytes(elsewhere.baseUrl() + "/upload/f1", true, QByteArray("x"), "image/png"));
  runTask(api.getBytes(server.baseUrl() + "/avatars/u1.png", true, kCap));

  ASSERT_EQ(elsewhere.requests().size(), 2);
  EXPECT_FALSE(elsewhere.requests()[0].hasHeader("Authorization"));
  EXPECT_FALSE(elsewhere.requests()[1].hasHeader("Authorization"));
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer token-a");
}

TEST_F(ApiClientTest, RedirectsToAnotherServerAreNotFollowedWithTheToken) {
  ScriptedHttpServer elsewhere;
  ScriptedResponse file;
  file.contentType = "image/png";
  file.body = "png";
  elsewhere.handler = [file](const RecordedRequest&) { return file; };
  // Each request to the API server is answered with a redirect to the other one, whose own handler
  // serves the picture.
  server.handler = [&elsewhere](const RecordedRequest&) {
    ScriptedResponse moved;
    moved.status = 302;
    moved.reason = "Found";
    moved.headers.append({"Location", elsewhere.baseUrl().toUtf8() + "/f.png"});
    moved.body = "";
    return moved;
  };

  // Qt refuses the redirect as insecure: a transport failure, not an answer.
  EXPECT_THROW(runTask(api.getBytes("/v1/files/f1", true, kCap)), lumex::ApiTransportError);
  EXPECT_TRUE(elsewhere.requests().isEmpty());

  // Without the token there is nothing to leak, so the same redirect is followed to its end.
  EXPECT_EQ(runTask(api.getBytes("/v1/files/f1", false, kCap)), QByteArray("png"));
  ASSERT_EQ(elsewhere.requests().size(), 1);
  EXPECT_FALSE(elsewhere.requests()[0].hasHeader("Authorization"));
}

TEST_F(ApiClientTest, DownloadsIntoAFileKeepOnlyAWholeSuccessfulAnswer) {
  QTemporaryDir dir;
  const QString path = dir.filePath("f.download");
  // Leaves 43 bytes at the target path. They are longer than the small answers, so a download that
  // overwrote without truncating would leave a tail behind.
  auto writeOld = [&path]() {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("an older, longer file that must not survive");
  };
  // Larger than the pieces the download thread reads at a time.
  QByteArray large(3 * 1024 * 1024 + 17, Qt::Uninitialized);
  // The pattern repeats after 251 bytes, which does not divide a power of two, so a piece lost,
  // doubled or put in the wrong place changes the content.
  for (qsizetype i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);

  struct Case {
    const char* name;
    int status;
    QByteArray body;
    // The limit is inclusive: three bytes pass a limit of 3, and an empty body passes a limit of
    // 0.
    qint64 maxBytes;
    const char* failure;  // empty: the file holds the body
  };
  const std::vector<Case> cases = {
      {"small", 200, "abc", 3, ""},
      {"empty", 200, "", 0, ""},
      {"large in pieces", 200, large, large.size(), ""},
      {"one byte over the limit", 200, large, large.size() - 1, "download larger than"},
      {"refused status", 404, "not here", 100, "Not Found"},
  };
  for (const Case& c : cases) {
    writeOld();
    ScriptedResponse answer;
    answer.status = c.status;
    answer.reason = c.status == 200 ? "OK" : "Not Found";
    answer.contentType = "application/octet-stream";
    answer.body = c.body;
    server.enqueue(answer);
    std::string failure;
    try {
      runTask(api.downloadToFile("/local-download/f1", true, path, c.maxBytes));
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (std::string(c.failure).empty()) {
      EXPECT_EQ(failure, "") << c.name;
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both values on a mismatch, and
      // these run to 3 MiB.
      EXPECT_TRUE(file.readAll() == c.body) << c.name;
    } else {
      EXPECT_NE(failure.find(c.failure), std::string::npos) << c.name << ": " << failure;
      // After a failure even the older file is gone, so a caller that finds a file at the path can
      // take it for a complete answer.
      EXPECT_FALSE(QFileInfo::exists(path)) << c.name;
    }
  }
  EXPECT_EQ(server.requests().at(0).header("Authorization"), "Bearer token-a");

  // An unanswered download times out after two minutes and leaves no file.
  writeOld();
  ScriptedResponse silence;
  silence.silent = true;
  server.enqueue(silence);
  auto download = api.downloadToFile("/local-download/f2", true, path, 100);
  // The server has counted one request per case above, and this one comes on top.
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == qsizetype(cases.size()) + 1; }));
  clock.advance(119'999ms);
  lumex::test::processEvents();
  // One millisecond before the limit the download is still running, with its file in place.
  EXPECT_TRUE(QFileInfo::exists(path));
  clock.advance(1ms);
  EXPECT_THROW(runTask(std::move(download)), lumex::RequestTimeoutError);
  EXPECT_FALSE(QFileInfo::exists(path));

  // A file that cannot be created fails before anything is sent.
  const auto sent = server.requests().size();
  // The directory "none" does not exist, so opening the file fails, and the unchanged request
  // count shows that this happens before the connection is used.
  EXPECT_THROW(runTask(api.downloadToFile("/local-download/f3", true, dir.filePath("none/f"), 100)),
               std::runtime_error);
  EXPECT_EQ(server.requests().size(), sent);
}

// A server that answers one GET with `head` and `body`, then keeps the
// connection open without another byte: a client that waited for the whole
// answer would wait until its time-out.
class StallingServer {
 public:
  StallingServer() { server.listen(QHostAddress::LocalHost); }
  QString baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
  // To be called before the client connects, since the handler is attached here. Head and body are
  // copied into the lambdas, which run later from the event loop.
  void answer(QByteArray head, QByteArray body) {
    QObject::connect(&server, &QTcpServer::newConnection, &server, [this, head, body]() {
      QTcpSocket* socket = server.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, head, body]() {
        // The blank line marks the end of the request's head; a GET has nothing after it.
        if (!socket->readAll().contains("\r\n\r\n")) return;
        // The given head already ends its last header with a line break, so this one adds the
        // blank line that starts the body. The socket is then left open, which is what makes the
        // answer stall.
        socket->write(QByteArray(head + "\r\n" + body));
      });
    });
  }
  QTcpServer server;
};

TEST_F(ApiClientTest, ByteDownloadsStopAtTheCapWhileTheAnswerArrives) {
  constexpr qint64 cap = 64 * 1024;
  // Half the cap, so one piece alone cannot pass it: in the announced and refusal cases the
  // Content-Length must do it. Three pieces make 98304 bytes, past the cap of 65536, for the case
  // without a length.
  const QByteArray piece(cap / 2, 'x');
  struct Case {
    const char* name;
    QByteArray head;
    QByteArray body;
  };
  const Case cases[] = {
      // The announced length is enough: nothing more is waited for.
      {"announced", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: 1073741824\r\n", piece},
      // No length announced: the bytes received pass the cap.
      {"streamed", "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n",
       QByteArray(piece).repeated(3)},
      // A refusal's body is capped too.
      {"refusal", "HTTP/1.1 500 Oops\r\nContent-Length: 1073741824\r\n", piece},
  };
  for (const Case& c : cases) {
    StallingServer stalling;
    stalling.answer(c.head, c.body);
    ApiClient client = makeClient(stalling.baseUrl());
    std::string failure;
    try {
      // The client's own time-outs run on the manual clock, which stands still here, so they
      // cannot be what ends the request.
      runTask(client.getBytes(stalling.baseUrl() + "/avatars/a.png", false, cap), 5s);
    } catch (const lumex::ResponseTooLargeError& error) {
      failure = error.what();
      EXPECT_EQ(error.maxBytes(), cap) << c.name;
    } catch (const std::exception& error) {
      failure = std::string("other: ") + error.what();
    }
    // The refusal must give this text as well: passing the cap takes precedence over reporting
    // status 500.
    EXPECT_EQ(failure, "answer larger than 65536 bytes") << c.name;
  }

  // A download into a file stops on the announced length too, and leaves no file.
  {
    QTemporaryDir dir;
    const QString path = dir.filePath("a.download");
    StallingServer stalling;
    stalling.answer(cases[0].head, cases[0].body);
    ApiClient client = makeClient(stalling.baseUrl());
    std::string failure;
    try {
      runTask(client.downloadToFile(stalling.baseUrl() + "/files/a", false, path, cap), 5s);
    } catch (const std::exception& error) {
      failure = error.what();
    }
    // The wording differs from that of getBytes, which says "answer" where this says "download".
    EXPECT_EQ(failure, "download larger than 65536 bytes");
    EXPECT_FALSE(QFileInfo::exists(path));
  }

  // Exactly the cap is whole.
  ScriptedResponse whole;
  whole.contentType = "application/octet-stream";
  whole.body = QByteArray(cap, 'y');
  server.enqueue(whole);
  EXPECT_EQ(runTask(api.getBytes("/v1/files/f", false, cap)), whole.body);
  // With one byte more, 65537 in all, the same request must fail.
  whole.body.append('z');
  server.enqueue(whole);
  EXPECT_THROW(runTask(api.getBytes("/v1/files/f", false, cap)), lumex::ResponseTooLargeError);
}

}  // namespace
