/*
 * Drives the API object through a scripted HTTP server and a manual clock, so that both the bytes
 * it sends and its reading of the answers can be checked without a real backend or real waiting.
 * Tests queue an answer or set a handler, run the returned coroutine to its end with runTask, then
 * look at the result and at the server's request log. That log grows through a test, so later
 * counts either include the earlier requests or follow a clearRequests call. Expiry and timeout
 * checks move the shared clock by hand and depend on the order of advancing and calling.
 */
#include "core/api/korvo_api.h"

#include <gtest/gtest.h>

#include <QSysInfo>

#include "core/errors/argument_error.h"
#include "platform/platform_name.h"
#include "scripted_http_server.h"
#include "support/run_task.h"

using namespace std::chrono_literals;
using lumex::ApiClient;
using lumex::ApiException;
using lumex::Json;
using lumex::KorvoApi;
using lumex::test::RecordedRequest;
using lumex::test::runTask;
using lumex::test::ScriptedHttpServer;
using lumex::test::ScriptedResponse;

namespace {

// Wires a client and the API under test to one server and one clock. GoogleTest builds a new
// fixture for each test, so no cache, queued answer or clock position passes from one test to the
// next.
class KorvoApiTest : public ::testing::Test {
 protected:
  KorvoApiTest()
      : client(
            server.baseUrl(),
            []() -> QCoro::Task<std::optional<QString>> {
              // The token that requests carry unless a method uses its own or none; the table of
              // wire cases expects it as "Bearer active".
              co_return std::optional<QString>(QStringLiteral("active"));
            },
            clock),
        api(client, clock) {}

  // Answers every request with `body` under status 200.
  void answerAll(const Json& body) {
    // The body is captured by value because the handler runs after this function has returned,
    // when the reference may no longer be valid.
    server.handler = [body](const RecordedRequest&) { return ScriptedResponse::json(200, body); };
  }
  // Queues one answer for one request, unlike answerAll. A test therefore pairs a fail() with the
  // call that follows it; a call that sends nothing would leave the answer to the next one.
  void fail(int status, const Json& body = Json{{"error", "x"}}) {
    server.enqueue(ScriptedResponse::json(status, body));
  }

  // Declaration order matters: members are built top to bottom, and the client needs the server's
  // address and the clock, while the API needs the client and the clock. Destruction runs in
  // reverse, so the objects in use outlive their users.
  ScriptedHttpServer server;
  lumex::ManualClock clock;
  ApiClient client;
  KorvoApi api;
};

// Numbers are padded to seven digits, so index 42 gives +79000000042. The entries are distinct and
// in order, which lets a test tell from a phone which position it came from.
QStringList phones(int count) {
  QStringList list;
  for (int i = 0; i < count; ++i) list.append(QStringLiteral("+7900%1").arg(i, 7, 10, QLatin1Char('0')));
  return list;
}

// 801 phones is the smallest count that gives two full slices and a remainder: 400 + 400 + 1. The
// merged result has to keep slice order and survive an answer without matches.
TEST_F(KorvoApiTest, ContactLookupGoesInSlicesOf400OneAfterTheOther) {
  const QStringList all = phones(801);
  int slice = 0;
  // The counter is captured by reference, so it must outlive the last request made with this
  // handler; the import at the end of the test still uses it.
  server.handler = [&slice](const RecordedRequest& request) {
    const Json sent = request.json()["phones"];
    ++slice;
    // The middle answer has no match list; the others match their first phone.
    if (slice == 2) return ScriptedResponse::json(200, Json{{"matched", 0}});
    // The bare string beside the object checks that entries which are not objects are dropped:
    // slices 1 and 3 bring two entries each, yet two matches remain in all.
    return ScriptedResponse::json(200, Json{{"matches", {{{"phone", sent.front()}}, "not an object"}}});
  };
  const QList<Json> matches = runTask(api.lookupRegisteredContacts(all));

  ASSERT_EQ(server.requests().size(), 3);
  const std::vector<size_t> sizes{400, 400, 1};
  for (int i = 0; i < 3; ++i) {
    const Json sent = server.requests()[i].json()["phones"];
    EXPECT_EQ(sent.size(), sizes[size_t(i)]);
    // Slice i has to start at index i * 400, so the first phones are those at 0, 400 and 800. This
    // catches overlaps and gaps that the sizes alone would not show.
    EXPECT_EQ(QString::fromStdString(sent.front().get<std::string>()), all[i * 400]);
  }
  ASSERT_EQ(matches.size(), 2);
  EXPECT_EQ(matches[0], Json({{"phone", all[0].toStdString()}}));
  EXPECT_EQ(matches[1], Json({{"phone", all[800].toStdString()}}));

  // Empties the log so that the checks below count from zero.
  server.clearRequests();
  EXPECT_TRUE(runTask(api.lookupRegisteredContacts({})).isEmpty());
  runTask(api.importContacts({}));
  EXPECT_TRUE(server.requests().isEmpty()) << "empty lists send nothing";
  runTask(api.importContacts(phones(2)));
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests()[0].json()["phones"].size(), 2u);
}

// One row of the request table: a call and the exact request it must produce. The target includes
// the query string, and the body is compared as text, so member order counts too.
struct WireCase {
  const char* name;
  std::function<QCoro::Task<>(KorvoApi&)> call;
  QByteArray method;
  QByteArray target;
  // Not owned: the text must live as long as the row. String literals do; a built string needs a
  // variable that outlives the table.
  const char* body;                  // compact JSON text; nullptr for none
  std::optional<QByteArray> bearer;  // nullopt: no Authorization header
};

// Awaits a task and throws its value away, so calls with different result types fit the single
// function type in WireCase. The task is taken by value, which keeps it alive in this coroutine's
// frame while it is awaited; exceptions still reach the caller.
template <typename T>
QCoro::Task<> dropResult(QCoro::Task<T> task) {
  co_await std::move(task);
}

TEST(DeviceName, IsTheHostNameCleanedAndBoundedOrThePlatform) {
  // An inner tab becomes a space and outer blanks go, while the escaped characters around the last
  // name vanish altogether. An empty host or a localhost name says nothing about the machine and
  // gives way to the platform name.
  const struct {
    const char* host;
    const char* name;
  } cases[] = {{"anna-laptop", "anna-laptop"},
               {"  work\tpc\n", "work pc"},
               {"", "Linux"},
               {"localhost", "Linux"},
               {"localhost.localdomain", "Linux"},
               {"\xE2\x80\xAEgpj.exe\x07", "gpj.exe"}};
  for (const auto& c : cases)
    EXPECT_EQ(lumex::deviceNameFromHost(QString::fromUtf8(c.host)), c.name) << c.host;
  // 100 characters are cut to 64, the upper bound for a name.
  EXPECT_EQ(lumex::deviceNameFromHost(QString(100, 'x')), QString(64, 'x'));
  // The real host name differs between machines, so the expectation is computed with the same
  // cleaning function instead of being written out.
  EXPECT_EQ(lumex::thisDeviceName(), lumex::deviceNameFromHost(QSysInfo::machineHostName()));
}

TEST_F(KorvoApiTest, RequestsAsTheServerExpectsThem) {
  // Rows with this value use the token from the fixture's provider. The sign-in calls and the
  // login alert revoke expect no header, and logout expects the token it was handed.
  const QByteArray active = "Bearer active";
  // Sign-in names the device after the computer.
  const std::string verifyBody = R"({"phone":"+79001","code":"12345","deviceName":)" +
                                 Json(lumex::thisDeviceName().toStdString()).dump() +
                                 R"(,"displayName":"Иван","replaceOldestDevice":true})";
  // Ids are percent-encoded as single path segments, so a slash becomes %2F and a space %20. Query
  // values follow form rules: the space in "c 1" becomes a plus sign, and a real plus in a sync
  // cursor becomes %2B so that it is not read as a space. Absent optional values are usually left
  // out of the body, but group creation sends them as null. verifyBody is a named variable because
  // its row keeps only a pointer into it.
  const std::vector<WireCase> cases = {
      {"code request without a blank e-mail",
       [](KorvoApi& a) { return dropResult(a.requestCode("+79001", "  ")); }, "POST", "/v1/auth/request-code",
       R"({"phone":"+79001"})", std::nullopt},
      {"code request with e-mail", [](KorvoApi& a) { return dropResult(a.requestCode("+79001", " a@b.c ")); },
       "POST", "/v1/auth/request-code", R"({"phone":"+79001","email":"a@b.c"})", std::nullopt},
      {"verify",
       [](KorvoApi& a) {
         // The name is trimmed before sending, and the blank argument after it leaves no member in
         // the body.
         return dropResult(a.verify("+79001", "12345", QString(" Иван "), QString("  "), true));
       },
       "POST", "/v1/auth/verify", verifyBody.c_str(), std::nullopt},
      {"logout with the account's own token", [](KorvoApi& a) { return a.logout("signed-out-account"); },
       "POST", "/v1/auth/logout", "{}", QByteArray("Bearer signed-out-account")},
      {"login alert revoke", [](KorvoApi& a) { return dropResult(a.revokeDeviceByLoginAlert("t1")); }, "POST",
       "/v1/devices/login-alert/revoke", R"({"token":"t1"})", std::nullopt},
      {"profile patch keeps member order",
       [](KorvoApi& a) { return dropResult(a.patchProfile(QString("A"), std::nullopt, QString(""))); },
       "PATCH", "/v1/auth/profile", R"({"displayName":"A","avatarUrl":""})", active},
      {"phone trimmed and encoded", [](KorvoApi& a) { return dropResult(a.fetchUserByPhone(" +7 900 ")); },
       "GET", "/v1/auth/users/by-phone/%2B7%20900", nullptr, active},
      {"ids stay inside their segment", [](KorvoApi& a) { return a.revokeDevice("../x?y#z"); }, "DELETE",
       "/v1/devices/..%2Fx%3Fy%23z", nullptr, active},
      {"message deletion", [](KorvoApi& a) { return a.deleteMessage("c 1", "m/1", "all"); }, "DELETE",
       "/v1/chats/c%201/messages/m%2F1?mode=all", nullptr, active},
      {"history clearing", [](KorvoApi& a) { return dropResult(a.clearChatHistory("c1")); }, "DELETE",
       "/v1/chats/c1/history?mode=me", nullptr, active},
      {"messages with a limit only",
       [](KorvoApi& a) { return dropResult(a.getMessages("c1", std::nullopt, {}, 50)); }, "GET",
       "/v1/chats/c1/messages?limit=50", nullptr, active},
      {"messages without a query", [](KorvoApi& a) { return dropResult(a.getMessages("c1", QString(""))); },
       "GET", "/v1/chats/c1/messages", nullptr, active},
      {"messages with every parameter",
       [](KorvoApi& a) {
         // The order in the target is fixed by the API and not by the arguments: limit, before,
         // since, ids. The two ids are joined with a comma into one value, and the comma is
         // encoded as %2C.
         return dropResult(a.getMessages("c1", QString("b"), {"m1", "m2"}, 5, QString("s")));
       },
       "GET", "/v1/chats/c1/messages?limit=5&before=b&since=s&ids=m1%2Cm2", nullptr, active},
      {"sync without a cursor", [](KorvoApi& a) { return dropResult(a.syncPull("")); }, "GET",
       "/v1/chats/sync/pull", nullptr, active},
      {"sync cursor is a query value",
       [](KorvoApi& a) { return dropResult(a.syncPull("2025-01-01T10:00:00+03:00&x=1")); }, "GET",
       "/v1/chats/sync/pull?since=2025-01-01T10%3A00%3A00%2B03%3A00%26x%3D1", nullptr, active},
      {"message without a blank id",
       [](KorvoApi& a) {
         // The blank last argument leaves no member, while messageType is filled in as "text"
         // without being passed.
         return dropResult(a.sendMessage("c1", "CT", "signal-ratchet-v1", "k", "iv", "  "));
       },
       "POST", "/v1/chats/c1/messages",
       R"({"ciphertext":"CT","algorithm":"signal-ratchet-v1","keyId":"k","iv":"iv","messageType":"text"})",
       active},
      {"group with absent title and policy",
       [](KorvoApi& a) { return dropResult(a.createGroupChat(std::nullopt, {"+1"}, std::nullopt)); }, "POST",
       "/v1/chats/groups", R"({"title":null,"memberPhones":["+1"],"addMembersPolicy":null})", active},
      {"typing", [](KorvoApi& a) { return a.reportTyping("c1", true); }, "POST", "/v1/presence/typing",
       R"({"chatId":"c1","isTyping":true,"timeoutMs":3000})", active},
      {"sync push",
       [](KorvoApi& a) {
         // The caller hands over only the payload; the API wraps it in an object with kind
         // "state".
         return a.syncPush(Json{{"event", "client_sync"}});
       },
       "POST", "/v1/chats/sync/push", R"({"kind":"state","payload":{"event":"client_sync"}})", active},
      {"story upload address without a chat",
       [](KorvoApi& a) { return dropResult(a.presignUpload("c1", "image", "image/jpeg", "story", 10)); },
       "POST", "/v1/files/presign-upload",
       R"({"purpose":"story","fileType":"image","sizeBytes":10,"mimeType":"image/jpeg","albumCount":1})",
       active},
      {"chat upload address",
       [](KorvoApi& a) { return dropResult(a.presignUpload("c1", "voice", "audio/ogg", "chat", 3)); }, "POST",
       "/v1/files/presign-upload",
       R"({"chatId":"c1","purpose":"chat","fileType":"voice","sizeBytes":3,"mimeType":"audio/ogg","albumCount":1})",
       active},
      {"image story without text",
       [](KorvoApi& a) {
         return dropResult(
             a.createStory("image", std::nullopt, QString("f1"), std::nullopt, std::nullopt, "oneDay"));
       },
       "POST", "/v1/stories", R"({"contentType":"image","mediaFileId":"f1","visibilityDuration":"oneDay"})",
       active},
      {"story view with the id as one segment", [](KorvoApi& a) { return a.markStoryViewed("s/1?x"); },
       "POST", "/v1/stories/s%2F1%3Fx/view", "{}", active},
      {"story viewers", [](KorvoApi& a) { return dropResult(a.listStoryViewers("s 1")); }, "GET",
       "/v1/stories/s%201/viewers", nullptr, active},
      {"story deletion", [](KorvoApi& a) { return a.deleteStory("../s#1"); }, "DELETE",
       "/v1/stories/..%2Fs%231", nullptr, active},
      {"call log of everything", [](KorvoApi& a) { return dropResult(a.fetchCallHistory(50, QString())); },
       "GET", "/v1/calls/history?limit=50", nullptr, active},
      {"call log of one chat", [](KorvoApi& a) { return dropResult(a.fetchCallHistory(50, QString("c 1"))); },
       "GET", "/v1/calls/history?limit=50&chatId=c+1", nullptr, active},
      {"reject without a reason", [](KorvoApi& a) { return dropResult(a.rejectCall("k1", QString())); },
       "POST", "/v1/calls/k1/reject", "{}", active},
      {"reject as busy", [](KorvoApi& a) { return dropResult(a.rejectCall("k1", QString("busy"))); }, "POST",
       "/v1/calls/k1/reject", R"({"reason":"busy"})", active},
      {"pre-key upload",
       [](KorvoApi& a) {
         // Only one field is set, so the row pins down how untouched ones are sent: as empty
         // strings, zeros and an empty list, not left out.
         return dropResult(a.uploadPreKeyBundle(lumex::PreKeyBundleUpload{.registrationId = 7}));
       },
       "PUT", "/v1/crypto/prekeys/bundle",
       R"({"registrationId":7,"identityKeyPublic":"","identitySignKeyPublic":"","signedPreKey":{"keyId":0,"publicKey":"","signature":""},"oneTimePreKeys":[]})",
       active},
  };
  // All rows share one server and one API object, so the log is cleared before each call. The
  // count is asserted, not just expected, because reading requests()[0] from an empty log would be
  // invalid.
  for (const WireCase& c : cases) {
    SCOPED_TRACE(c.name);
    server.clearRequests();
    runTask(c.call(api));
    ASSERT_EQ(server.requests().size(), 1);
    const RecordedRequest& sent = server.requests()[0];
    EXPECT_EQ(sent.method, c.method);
    EXPECT_EQ(sent.target, c.target);
    // Rows without a body leave the sent body unchecked.
    if (c.body) {
      EXPECT_EQ(sent.body, QByteArray(c.body));
    }
    // Comparing optionals keeps a missing header apart from one that is present but empty.
    EXPECT_EQ(sent.hasHeader("Authorization") ? std::optional(sent.header("Authorization")) : std::nullopt,
              c.bearer);
  }
}

// Each queued answer is incomplete or oddly typed in one way, and the call after it must still
// give a usable result. Answers and calls have to stay paired in this order.
TEST_F(KorvoApiTest, ReadsResultRecordsTolerantly) {
  // There is no user member at all, so the id falls back to empty and the name to a default, while
  // the numeric device id 5 is turned into text.
  server.enqueue(ScriptedResponse::json(200, Json{{"accessToken", "t"}, {"device", {{"id", 5}}}}));
  const auto verified = runTask(api.verify("+7", "11111", std::nullopt, std::nullopt, false));
  EXPECT_EQ(verified.userId, "");
  EXPECT_EQ(verified.displayName, "Пользователь");
  EXPECT_EQ(verified.deviceId, "5");
  EXPECT_EQ(verified.accessToken, "t");

  // Only a real boolean counts as success; the string "true" does not.
  server.enqueue(ScriptedResponse::json(200, Json{{"ok", "true"}}));
  EXPECT_FALSE(runTask(api.revokeDeviceByLoginAlert("t")));
  // A whole number sent as floating point, 2.0, is read as 2, and a missing count is read as 0.
  server.enqueue(ScriptedResponse::json(200, Json{{"revokedCount", 2.0}}));
  EXPECT_EQ(runTask(api.revokeAllOtherDevices()), 2);
  server.enqueue(ScriptedResponse::json(200, Json::object()));
  EXPECT_EQ(runTask(api.revokeAllOtherDevices()), 0);

  // Of the four entries, the one with an empty phone and the bare 7 are dropped, leaving two. An
  // entry without a name takes its phone as the name, and a missing isInApp reads as false.
  server.enqueue(
      ScriptedResponse::json(200, Json{{"source", "first_device"},
                                       {"contacts",
                                        {{{"phone", "+71"}},
                                         {{"phone", ""}, {"name", "skipped"}},
                                         7,
                                         {{"phone", "+72"}, {"isInApp", true}, {"userId", "u2"}}}}}));
  const auto book = runTask(api.fetchContactBook());
  EXPECT_EQ(book.source, lumex::ContactBookSource::firstDevice);
  EXPECT_FALSE(book.sourceDeviceName);
  ASSERT_EQ(book.contacts.size(), 2);
  EXPECT_EQ(book.contacts[0].name, "+71");
  EXPECT_FALSE(book.contacts[0].isInApp);
  EXPECT_TRUE(book.contacts[1].isInApp);
  EXPECT_EQ(book.contacts[1].userId, QStringLiteral("u2"));

  // The number 2 inside a list becomes the text "2", but a reaction whose value is not a list is
  // dropped whole.
  server.enqueue(ScriptedResponse::json(200, Json{{"reactions", {{"👍", {"u1", 2}}, {"🔥", 3}}}}));
  EXPECT_EQ(runTask(api.toggleMessageReaction("c1", "m1", "👍")), Json({{"👍", {"u1", "2"}}}));

  // With no upload member the address stays empty and requiresAuth defaults to true; an explicit
  // false, as in the download answer below, overrides that default.
  server.enqueue(ScriptedResponse::json(200, Json{{"fileId", "f1"}}));
  const auto upload = runTask(api.presignUpload("c1", "image", "image/png", "chat", 1));
  EXPECT_EQ(upload.fileId, "f1");
  EXPECT_EQ(upload.url, "");
  EXPECT_TRUE(upload.requiresAuth);
  server.enqueue(ScriptedResponse::json(200, Json{{"download", {{"url", "u"}, {"requiresAuth", false}}}}));
  const auto download = runTask(api.presignDownload("f1"));
  EXPECT_EQ(download.mimeType, "application/octet-stream");
  EXPECT_FALSE(download.requiresAuth);

  // The id counts only inside a message object, so one at the top level gives no value. A numeric
  // id is converted to text.
  server.enqueue(ScriptedResponse::json(200, Json{{"id", "m1"}}));
  EXPECT_FALSE(runTask(api.sendMessage("c1", "x", "a", "k", "n", "m1")));
  server.enqueue(ScriptedResponse::json(200, Json{{"message", {{"id", 42}}}}));
  EXPECT_EQ(runTask(api.sendMessage("c1", "x", "a", "k", "n", "m1")), QStringLiteral("42"));

  // The user member is unwrapped when it is an object; otherwise the whole answer is returned as
  // it came.
  server.enqueue(ScriptedResponse::json(200, Json{{"user", {{"id", "u1"}}}, {"x", 1}}));
  EXPECT_EQ(runTask(api.fetchUserById("u1")), Json({{"id", "u1"}}));
  server.enqueue(ScriptedResponse::json(200, Json{{"user", "u1"}}));
  EXPECT_EQ(runTask(api.fetchUserById("u1")), Json({{"user", "u1"}})) << "member or whole";
  // Only the object survives; the string and the null in the list are dropped.
  server.enqueue(ScriptedResponse::json(200, Json{{"chats", {{{"id", "c1"}}, "x", nullptr}}}));
  EXPECT_EQ(runTask(api.listChats()).size(), 1);
}

// The counterpart to tolerant reading: a member that is present with the wrong type throws instead
// of taking a default. The string user that fetchUserById lets through is an error for fetchMe.
TEST_F(KorvoApiTest, MalformedMembersFailWithATypeError) {
  server.enqueue(ScriptedResponse::json(200, Json{{"user", "u1"}}));
  EXPECT_THROW(runTask(api.fetchMe()), lumex::ApiTypeError);
  server.enqueue(ScriptedResponse::json(200, Json{{"user", {1}}}));
  EXPECT_THROW(runTask(api.verify("+7", "1", std::nullopt, std::nullopt, false)), lumex::ApiTypeError);
  server.enqueue(ScriptedResponse::json(200, Json{{"upload", {{"url", "u"}, {"requiresAuth", "yes"}}}}));
  EXPECT_THROW(runTask(api.presignUpload("c", "image", "m", "chat", 1)), lumex::ApiTypeError);
  server.enqueue(ScriptedResponse::json(200, Json{{"file", 1}}));
  EXPECT_THROW(runTask(api.presignDownload("f")), lumex::ApiTypeError);
  // Null is treated as absent, not as a wrong type, so the result is an empty object.
  server.enqueue(ScriptedResponse::json(200, Json{{"user", nullptr}}));
  EXPECT_EQ(runTask(api.fetchMe()), Json::object());
}

// Turns a thrown ApiException into its status so a test can compare numbers. 0 means nothing was
// thrown, and any other exception type passes through and fails the test.
int statusOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ApiException& error) {
    return error.statusCode();
  }
  return 0;
}

// The same status has different meanings by endpoint: 404 is a plain "no" for the lookups below
// but an exception for fetchUserById.
TEST_F(KorvoApiTest, NotFoundMeansNoneWhereTheEndpointSaysSoAndOtherStatusesThrow) {
  fail(404);
  EXPECT_FALSE(runTask(api.isUserRegistered("+7")));
  fail(404);
  EXPECT_FALSE(runTask(api.fetchPreKeyBundle("u1", "d1")));
  fail(404);
  EXPECT_FALSE(runTask(api.fetchDeviceIdentity("u1", "d1")));
  fail(404);
  EXPECT_FALSE(runTask(api.fetchCallStatus("k1")));
  fail(404);
  // A call the server no longer knows counts as ended, so 404 is a success here, whereas 409
  // further down gives false.
  EXPECT_TRUE(runTask(api.hangupCall("k1")));

  // The lookups that accept 404 must not swallow other failures, or a server error would look like
  // an unregistered user or a missing key.
  fail(500);
  EXPECT_EQ(statusOf([&] { runTask(api.isUserRegistered("+7")); }), 500);
  fail(500);
  EXPECT_EQ(statusOf([&] { runTask(api.fetchPreKeyBundle("u1", "d1")); }), 500);
  fail(500);
  EXPECT_EQ(statusOf([&] { runTask(api.fetchDeviceIdentity("u1", "d1")); }), 500);
  fail(401);
  EXPECT_EQ(statusOf([&] { runTask(api.fetchCallStatus("k1")); }), 401);
  fail(404);
  EXPECT_EQ(statusOf([&] { runTask(api.fetchUserById("u1")); }), 404);
  // Ending a call reports refusals through its result, so these statuses give false where the
  // lookups would throw.
  fail(409);
  EXPECT_FALSE(runTask(api.hangupCall("k1")));
  fail(429);
  EXPECT_FALSE(runTask(api.rejectCall("k1")));

  server.enqueue(ScriptedResponse::json(200, Json::object()));
  EXPECT_TRUE(runTask(api.isUserRegistered("+7")));
  // The log already holds the requests made above, so the check compares with this count instead
  // of with zero.
  const auto sent = server.requests().size();
  EXPECT_FALSE(runTask(api.hangupCall("")));
  EXPECT_FALSE(runTask(api.rejectCall("")));
  EXPECT_FALSE(runTask(api.fetchCallStatus("")));
  EXPECT_EQ(server.requests().size(), sent) << "empty call ids send nothing";
}

// Percent-encoding cannot protect these ids: dots are not escaped, so ".." as a segment can be
// resolved away and lead to another path, and an empty id leaves its segment blank. They have to
// be refused before a target is built.
TEST_F(KorvoApiTest, IdsThatAreDotSegmentsOrEmptyAreRefusedBeforeAnyRequest) {
  // Any request that slipped through would be answered with success, so a missing check shows up
  // as a missing exception and not as some HTTP error.
  answerAll(Json::object());
  using Call = std::function<void(const QString&)>;
  // For the methods that take two ids, the other one is valid, so the exception can only come from
  // the id being varied.
  const std::vector<std::pair<const char*, Call>> calls = {
      {"revokeDevice", [&](const QString& id) { runTask(api.revokeDevice(id)); }},
      {"updateDeviceName", [&](const QString& id) { runTask(api.updateDeviceName(id, "n")); }},
      {"fetchUserById", [&](const QString& id) { runTask(api.fetchUserById(id)); }},
      {"unblockUserById", [&](const QString& id) { runTask(api.unblockUserById(id)); }},
      {"fetchChat", [&](const QString& id) { runTask(api.fetchChat(id)); }},
      {"deleteMessage", [&](const QString& id) { runTask(api.deleteMessage("c1", id, "all")); }},
      {"fetchDeviceIdentity", [&](const QString& id) { runTask(api.fetchDeviceIdentity("u1", id)); }},
      {"fetchUserDeviceIds", [&](const QString& id) { runTask(api.fetchUserDeviceIds(id)); }},
      {"markStoryViewed", [&](const QString& id) { runTask(api.markStoryViewed(id)); }},
      {"listStoryViewers", [&](const QString& id) { runTask(api.listStoryViewers(id)); }},
      {"deleteStory", [&](const QString& id) { runTask(api.deleteStory(id)); }},
  };
  for (const auto& [name, call] : calls) {
    for (const QString id : {"..", ".", ""}) {
      // The id is quoted in the trace so that the empty one can be seen in a failure message.
      SCOPED_TRACE(std::string(name) + " \"" + id.toStdString() + "\"");
      EXPECT_THROW(call(id), lumex::ArgumentError);
    }
  }
  EXPECT_TRUE(server.requests().isEmpty());
  // Dots inside an id are ordinary characters.
  runTask(api.revokeDevice("..d"));
  ASSERT_EQ(server.requests().size(), 1);
  EXPECT_EQ(server.requests()[0].target, "/v1/devices/..d");
}

// Covers the case where no answer arrives at all: the timeout becomes a false result, not an
// exception.
TEST_F(KorvoApiTest, EndingACallThatTimesOutYieldsFalse) {
  ScriptedResponse silence;
  silence.silent = true;
  server.enqueue(silence);
  // The task is kept in a variable instead of being run to its end, because it cannot finish until
  // the clock is moved further down.
  auto hangup = api.hangupCall("k1");
  // The request has to be out before the clock is touched; only then is the timer looked up below
  // known to belong to a call in flight.
  ASSERT_TRUE(lumex::test::waitUntil([&] { return server.requests().size() == 1; }));
  EXPECT_EQ(clock.nextTimerIn(), std::chrono::milliseconds(12s));
  clock.advance(12s);
  // Running the task after the deadline has passed lets it finish; it is moved because runTask
  // takes it over.
  EXPECT_FALSE(runTask(std::move(hangup)));
}

// Pins both sides of the expiry: at 119.999 s the list still comes from the cache, and at exactly
// 120 s it is fetched again.
TEST_F(KorvoApiTest, DeviceIdsAreCachedFor120Seconds) {
  answerAll(Json{{"deviceIds", {"d1", 5, ""}}});
  QStringList first = runTask(api.fetchUserDeviceIds("u1"));
  EXPECT_EQ(first, QStringList({"d1", "5"}));
  // Changing the returned list must not reach the cached one, which the next call checks.
  first.append("changed by the caller");
  clock.advance(119'999ms);
  EXPECT_EQ(runTask(api.fetchUserDeviceIds("u1")), QStringList({"d1", "5"}));
  EXPECT_EQ(server.requests().size(), 1);
  clock.advance(1ms);
  runTask(api.fetchUserDeviceIds("u1"));
  EXPECT_EQ(server.requests().size(), 2);

  // The list sits under another member name, so it is not recognised. Both calls for u2 go to the
  // server, taking the total from 2 to 4.
  answerAll(Json{{"devices", {"d1"}}});
  EXPECT_TRUE(runTask(api.fetchUserDeviceIds("u2")).isEmpty());
  EXPECT_TRUE(runTask(api.fetchUserDeviceIds("u2")).isEmpty());
  EXPECT_EQ(server.requests().size(), 4) << "an answer without a list is not cached";
}

TEST_F(KorvoApiTest, IdentitiesAreCachedFor300SecondsWhenTheyRead) {
  // The padded key shows that values are trimmed on reading, and the sign key is left out on
  // purpose: it reads as empty without making the identity unreadable.
  const Json identity{
      {"userId", "u1"}, {"deviceId", "d1"}, {"registrationId", 7}, {"identityKeyPublic", " K "}};
  answerAll(Json{{"identity", identity}});
  const auto first = runTask(api.fetchDeviceIdentity("u1", "d1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->identityKeyPublic, "K");
  EXPECT_EQ(first->identitySignKeyPublic, "");
  // 299,999 ms after the fetch the entry is still served; one more millisecond makes it 300 s old
  // and forces a second request.
  clock.advance(299'999ms);
  EXPECT_EQ(runTask(api.fetchDeviceIdentity("u1", "d1")), first);
  EXPECT_EQ(server.requests().size(), 1);
  clock.advance(1ms);
  runTask(api.fetchDeviceIdentity("u1", "d1"));
  EXPECT_EQ(server.requests().size(), 2);

  // A registration id of 0 makes the reader refuse the identity. The calls below use d2, because
  // d1 was cached just now and would be answered without a request.
  Json unreadable = identity;
  unreadable["registrationId"] = 0;
  answerAll(Json{{"identity", unreadable}});
  EXPECT_FALSE(runTask(api.fetchDeviceIdentity("u1", "d2")));
  EXPECT_FALSE(runTask(api.fetchDeviceIdentity("u1", "d2")));
  EXPECT_EQ(server.requests().size(), 4) << "an identity the reader refuses is not cached";
}

// "u1" is also the beginning of "u10", so matching cache keys by bare prefix would drop both
// users' entries.
TEST_F(KorvoApiTest, InvalidatingOneUserSparesUsersWhoseIdItBegins) {
  server.handler = [](const RecordedRequest& request) {
    // The path starts with a slash, so part 0 is empty and the user and device are parts 4 and 5.
    // Echoing them back gives each identity the ids that were asked for.
    const QStringList parts = QString::fromUtf8(request.path()).split('/');  // /v1/crypto/identity/<u>/<d>
    if (request.path().endsWith("/device-ids"))
      return ScriptedResponse::json(200, Json{{"deviceIds", {"d1"}}});
    return ScriptedResponse::json(200, Json{{"identity",
                                             {{"userId", parts[4].toStdString()},
                                              {"deviceId", parts[5].toStdString()},
                                              {"registrationId", 1},
                                              {"identityKeyPublic", "K"}}}});
  };
  // With cold caches this sends four requests, two for each user; entries still cached send none.
  // The number of requests after a refill therefore shows what was invalidated.
  auto fillCaches = [this] {
    for (const QString user : {"u1", "u10"}) {
      runTask(api.fetchUserDeviceIds(user));
      runTask(api.fetchDeviceIdentity(user, "d1"));
    }
  };
  fillCaches();
  ASSERT_EQ(server.requests().size(), 4);

  // An empty id must clear nothing. If it matched all entries, the refill below would send four
  // requests instead of two.
  api.invalidateCryptoCacheForUser("");
  api.invalidateCryptoCacheForUser("u1");
  server.clearRequests();
  fillCaches();
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_EQ(server.requests()[0].path(), "/v1/crypto/users/u1/device-ids");
  EXPECT_EQ(server.requests()[1].path(), "/v1/crypto/identity/u1/d1");

  // Without a user both caches are dropped for everyone, so the refill is back to four requests.
  api.invalidateCryptoCache();
  server.clearRequests();
  fillCaches();
  EXPECT_EQ(server.requests().size(), 4);
}

}  // namespace
