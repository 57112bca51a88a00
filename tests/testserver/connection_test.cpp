// The server's own HTTP handling: host check, limits before bodies, content
// types, connection hygiene, the WebSocket bearer check before the upgrade,
// and the request log.

#include "loopback_client.h"

namespace lumex::testserver::test {
namespace {

// Starts the server with a short timeout, a small head limit and a log callback, so the tests can
// run into the limits quickly and read back what was logged.
class ConnectionTest : public LoopbackFixture {
 protected:
  // Takes the base fixture's options and changes three of them, so the other settings stay as the
  // base has them.
  TestServerOptions options() override {
    TestServerOptions o = LoopbackFixture::options();
    // The stalled cases wait this long for their 408, so a larger value slows the suite directly.
    o.idleTimeoutMs = 300;
    // Must stay below the 5000 byte X-Pad header of the "huge head" case and above the size of an
    // ordinary head.
    o.maxHeaderBytes = 4096;
    // The lambda holds a pointer to this fixture and appends to its list, so it must not run once
    // the fixture is gone.
    o.onRequestLogged = [this](const QString& line) { logged << line; };
    return o;
  }

  QByteArray head(const QByteArray& method, const QByteArray& path, const QList<QByteArray>& headers = {}) {
    return RawConnection::head(method, path, server->port(), headers);
  }

  QStringList logged;
};

// The path asked for does not exist, which separates the outcomes: 404 means the request got past
// the host check to routing, 421 means it was stopped before that.
TEST_F(ConnectionTest, OnlyTheServersOwnHostIsServed) {
  const QByteArray port = QByteArray::number(server->port());
  struct Case {
    QList<QByteArray> headers;
    int status;
  };
  // The match is on address and port together: the name localhost and the address without a port
  // both fail. The last case puts a second Host after a valid one, so a correct first header does
  // not excuse a duplicate.
  const Case cases[] = {
      {{"Host: 127.0.0.1:" + port}, 404},
      {{"Host: evil.example:" + port}, 421},
      {{"Host: localhost:" + port}, 421},
      {{"Host: 127.0.0.1"}, 421},
      {{"Host: 127.0.0.1:" + port, "Host: evil.example"}, 421},
  };
  for (const Case& c : cases) {
    RawConnection raw(server->port());
    raw.send(head("GET", "/v1/nothing-here", c.headers));
    const auto response = raw.readResponse();
    // A fatal check, because the response is dereferenced on the next line. The header text tells
    // which case failed.
    ASSERT_TRUE(response) << c.headers.join(", ").toStdString();
    EXPECT_EQ(response->status, c.status) << c.headers.join(", ").toStdString();
  }
  // A request without any Host is refused too.
  RawConnection bare(server->port());
  bare.send("GET /v1/auth/me HTTP/1.1\r\n\r\n");
  const auto response = bare.readResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 421);
  EXPECT_TRUE(bare.waitClosed());
}

// The same valid body goes out in each case, so the content type alone decides between 200 and
// 415.
TEST_F(ConnectionTest, WritesMustBeJson) {
  const QByteArray body = R"({"phone":"+79990000001"})";
  struct Case {
    QByteArray contentType;
    int status;
  };
  // A charset parameter after the JSON type is accepted. The three refused types are the ones a
  // browser form can post across sites without a CORS preflight.
  const Case cases[] = {
      {"application/json", 200},
      {"application/json; charset=utf-8", 200},
      {"text/plain", 415},
      {"application/x-www-form-urlencoded", 415},
      {"multipart/form-data; boundary=x", 415},
  };
  for (const Case& c : cases) {
    const Reply reply = client->sendRaw("POST", QStringLiteral("/v1/auth/request-code"), body, c.contentType);
    EXPECT_EQ(reply.status, c.status) << c.contentType.toStdString();
  }
  // A page on another site cannot reset the server with a plain-text post.
  RawConnection raw(server->port());
  raw.send(head("POST", "/__test/reset", {"Content-Length: 0"}));
  const auto reset = raw.readResponse();
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->status, 415);
  // The accepted requests above issued a code for this phone. Finding it still there shows that
  // the refused reset wiped nothing.
  EXPECT_TRUE(server->lastSignInCode(QStringLiteral("+79990000001")).has_value());
}

TEST_F(ConnectionTest, OversizedBodiesAreRefusedBeforeTheyAreSent) {
  SignedInUser anna = signIn(QStringLiteral("+79990000001"), QStringLiteral("Анна"), 1);
  // The 10 bytes declared here become the limit for the PUT: 11 is refused below, and exactly 10
  // goes through at the end.
  const Reply presign =
      post(QStringLiteral("/v1/files/presign-upload"),
           Json{{"purpose", "profile_avatar"}, {"fileType", "image"}, {"sizeBytes", 10}}, anna.token());
  ASSERT_EQ(presign.status, 200);
  const QByteArray uploadPath = QUrl(stringValue(presign.json["upload"]["url"])).path().toLatin1();
  const QByteArray bearer = "Authorization: Bearer " + anna.token().toLatin1();

  struct Case {
    const char* name;
    QByteArray head;
    int status;
  };
  // 1 MiB is 1024 * 1024 = 1048576 bytes, so 1048577 is one byte over. The missing bearer and the
  // unknown address are refused although their 5 bytes would fit. A chunked body announces no
  // length to check in advance, hence 411.
  const Case cases[] = {
      {"JSON over 1 MiB",
       head("POST", "/v1/auth/request-code", {"Content-Type: application/json", "Content-Length: 1048577"}),
       413},
      {"upload over its presigned size", head("PUT", uploadPath, {bearer, "Content-Length: 11"}), 413},
      {"upload without a bearer", head("PUT", uploadPath, {"Content-Length: 5"}), 401},
      {"upload to an unknown address", head("PUT", "/local-upload/nope", {bearer, "Content-Length: 5"}), 404},
      {"body of unknown length",
       head("POST", "/v1/auth/request-code",
            {"Content-Type: application/json", "Transfer-Encoding: chunked"}),
       411},
  };
  for (const Case& c : cases) {
    // Only the head is sent: the answer must not wait for the body.
    RawConnection raw(server->port());
    raw.send(c.head);
    const auto response = raw.readResponse();
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;
    // The announced body was never read. On a connection kept open, its bytes would be taken for
    // the start of the next request.
    EXPECT_EQ(response->header("Connection"), "close") << c.name;
    EXPECT_TRUE(raw.waitClosed()) << c.name;
  }

  // Within its size the upload goes through and comes back whole.
  const Reply put =
      client->sendRaw("PUT", QString::fromLatin1(uploadPath), "0123456789", "image/png", anna.token());
  // The refused attempts on this same path did not use the address up, and a body of exactly the
  // declared size is accepted.
  EXPECT_EQ(put.status, 200) << put.body.toStdString();
  const Reply grant = post(QStringLiteral("/v1/files/presign-download"),
                           Json{{"fileId", presign.json["fileId"]}}, anna.token());
  const Reply bytes =
      client->send("GET", stringValue(grant.json["download"]["url"]), std::nullopt, anna.token());
  EXPECT_EQ(bytes.body, "0123456789");
  EXPECT_EQ(bytes.contentType, "image/png");
}

// Malformed heads are answered from the bytes alone, while the two stalled cases get their 408
// only after the idle timeout.
TEST_F(ConnectionTest, BadOrSlowRequestsAreAnsweredAndClosed) {
  struct Case {
    const char* name;
    QByteArray bytes;
    int status;
  };
  // "No version" and "bare LF" carry a foreign Host and still expect 400 instead of 421, so syntax
  // is judged before the host. The stalled head breaks off inside a header line; the stalled body
  // announces 10 bytes and sends 1.
  const Case cases[] = {
      {"not HTTP", "HELLO\r\n\r\n", 400},
      {"no version", "GET /v1/auth/me\r\nHost: x\r\n\r\n", 400},
      {"folded header", head("GET", "/v1/auth/me", {"X-A: 1", " folded"}), 400},
      {"bare LF", "GET /v1/auth/me HTTP/1.1\nHost: x\r\n\r\n", 400},
      {"two lengths", head("POST", "/v1/auth/logout", {"Content-Length: 1", "Content-Length: 2"}), 400},
      {"bad length", head("POST", "/v1/auth/logout", {"Content-Length: -1"}), 400},
      {"huge head", head("GET", "/v1/auth/me", {"X-Pad: " + QByteArray(5000, 'a')}), 431},
      {"stalled head", "GET /v1/auth/me HTTP/1.1\r\nHost: ", 408},
      {"stalled body",
       head("POST", "/v1/auth/request-code", {"Content-Type: application/json", "Content-Length: 10"}) + "{",
       408},
  };
  for (const Case& c : cases) {
    RawConnection raw(server->port());
    raw.send(c.bytes);
    const auto response = raw.readResponse();
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;
    EXPECT_TRUE(raw.waitClosed()) << c.name;
  }
  // A client that connects and says nothing is let go.
  RawConnection idle(server->port());
  // No response is read here; the check is just that the server closes the connection.
  EXPECT_TRUE(idle.waitClosed());
}

TEST_F(ConnectionTest, ConnectionsAreKeptAliveUnlessClosed) {
  RawConnection raw(server->port());
  // Both requests go out in one write, so the server has to keep the second while it answers the
  // first.
  raw.send(head("GET", "/__test/sockets") + head("GET", "/__test/faults"));
  const auto first = raw.readResponse();
  const auto second = raw.readResponse();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(second->status, 200);
  EXPECT_EQ(first->header("Connection"), "keep-alive");
  EXPECT_TRUE(raw.isOpen());

  // Reuses the connection that has already served two requests. The client's wish to close is
  // honoured after the answer, not instead of it.
  raw.send(head("GET", "/__test/sockets", {"Connection: close"}));
  const auto last = raw.readResponse();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200);
  EXPECT_EQ(last->header("Connection"), "close");
  EXPECT_TRUE(raw.waitClosed());
}

TEST_F(ConnectionTest, RefusedUpgradeAnswers401BeforeTheHandshake) {
  // Two devices, so that one can be revoked while the other's token stays good for the last case.
  SignedInUser anna = signIn(QStringLiteral("+79990000001"), QStringLiteral("Анна"), 2);
  ASSERT_EQ(
      control("POST", QStringLiteral("/__test/revoke"), Json{{"deviceId", anna.devices[1].id.toStdString()}})
          .status,
      200);
  // A complete set of handshake headers, which leaves the bearer as the one thing that varies
  // between cases.
  const QList<QByteArray> upgrade{"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
                                  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="};
  struct Case {
    const char* name;
    QByteArray bearer;
    int status;
    const char* error;
  };
  // A null error marks the case that should be upgraded, and the loop branches on it. A revoked
  // device gets its own error code, which lets a client tell it from an unknown token.
  const Case cases[] = {
      {"no bearer", {}, 401, "unauthorized"},
      {"unknown token", "Authorization: Bearer nope", 401, "unauthorized"},
      {"revoked device", "Authorization: Bearer " + anna.token(1).toLatin1(), 401, "device_revoked"},
      {"good token", "Authorization: Bearer " + anna.token(0).toLatin1(), 101, nullptr},
  };
  for (const Case& c : cases) {
    QList<QByteArray> headers = upgrade;
    // An empty bearer means no Authorization header at all, not one with an empty value.
    if (!c.bearer.isEmpty()) headers << c.bearer;
    RawConnection raw(server->port());
    raw.send(head("GET", "/v1/ws", headers));
    const auto response = raw.readResponse();
    ASSERT_TRUE(response) << c.name;
    EXPECT_EQ(response->status, c.status) << c.name;
    if (c.error) {
      // A body that does not parse turns into a null Json, so the comparison fails with the case
      // name instead of throwing.
      EXPECT_EQ(parseJson(response->body).value_or(Json())["error"], c.error) << c.name;
      EXPECT_TRUE(raw.waitClosed()) << c.name;
    } else {
      EXPECT_EQ(response->header("Upgrade").toLower(), "websocket");
    }
  }
}

TEST_F(ConnectionTest, EveryRequestIsLoggedWithoutSecrets) {
  // Signing in is what produces the request-code, verify and WebSocket lines looked for below.
  SignedInUser anna = signIn(QStringLiteral("+79990000001"), QStringLiteral("Анна"), 1);
  const Reply presign =
      post(QStringLiteral("/v1/files/presign-upload"),
           Json{{"purpose", "profile_avatar"}, {"fileType", "image"}, {"sizeBytes", 3}}, anna.token());
  const QString uploadUrl = stringValue(presign.json["upload"]["url"]);
  ASSERT_EQ(client->sendRaw("PUT", uploadUrl, "abc", "image/png", anna.token()).status, 200);
  // The expected log line has a space right after the path, so it matches only if the query was
  // dropped.
  ASSERT_EQ(get(QStringLiteral("/v1/auth/me?x=secret"), anna.token()).status, 200);

  const QString all = logged.join(QLatin1Char('\n'));
  EXPECT_TRUE(all.contains(QStringLiteral(" POST /v1/auth/request-code 200 ")));
  EXPECT_TRUE(all.contains(QStringLiteral(" POST /v1/auth/verify 200 ")));
  EXPECT_TRUE(all.contains(QStringLiteral(" GET /v1/ws 101 ")));
  EXPECT_TRUE(all.contains(QStringLiteral(" PUT /local-upload/* 200 ")));
  EXPECT_TRUE(all.contains(QStringLiteral(" GET /v1/auth/me 200 ")));
  // The secrets are the token, the last path segment of the upload address (logged as *), the
  // sign-in code and the query value.
  for (const QString& secret : {anna.token(), QUrl(uploadUrl).path().section(QLatin1Char('/'), -1),
                                server->lastSignInCode(anna.phone).value(), QStringLiteral("secret")}) {
    EXPECT_FALSE(all.contains(secret)) << secret.toStdString();
  }
  for (const QString& line : logged) EXPECT_TRUE(line.endsWith(QStringLiteral(" ms"))) << line.toStdString();
}

TEST_F(ConnectionTest, DotSegmentsAreNotIds) {
  SignedInUser anna = signIn(QStringLiteral("+79990000001"), QStringLiteral("Анна"), 1);
  // %2E%2E decodes to ".." and %2e to ".", so the check has to hold for the decoded segment as
  // well as for a literal dot.
  for (const QByteArray path : {"/v1/chats/%2E%2E/messages", "/v1/chats/./messages", "/v1/auth/users/%2e"}) {
    RawConnection raw(server->port());
    raw.send(head("GET", path, {"Authorization: Bearer " + anna.token().toLatin1()}));
    const auto response = raw.readResponse();
    ASSERT_TRUE(response) << path.toStdString();
    EXPECT_EQ(response->status, 400) << path.toStdString();
  }
  // The same rule applies when the id arrives in a JSON body instead of the path.
  const Reply bot = control("POST", QStringLiteral("/__test/bots"), Json{{"id", ".."}});
  EXPECT_EQ(bot.status, 400);
}

}  // namespace
}  // namespace lumex::testserver::test
