// The server probed as a hostile client would: oversized WebSocket frames,
// trickled bodies, half-closed connections, bare-LF heads, hidden phones
// reached through groups, groups with people who blocked the creator, and
// app settings of the wrong shape.

#include <QElapsedTimer>
#include <QTcpSocket>

#include "loopback_client.h"
#include "support/run_task.h"

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

namespace lumex::testserver::test {
namespace {

// Adds short time limits and two helpers to the two-user setup. The control surface has to stay
// on, because listedDevices() reads one of its routes.
class HostileClientTest : public TwoUsersFixture {
 protected:
  TestServerOptions options() override {
    // Starting from the parent's options keeps enableControl and the limit on code requests that
    // the sign-ins in SetUp() run under.
    TestServerOptions o = TwoUsersFixture::options();
    o.idleTimeoutMs = 2000;
    // The body deadline is shorter than the idle limit, so a request that keeps sending a little
    // at a time is cut by the deadline and not for silence.
    o.bodyDeadlineMs = 1000;
    return o;
  }
  // Asks the server which devices it holds a socket for, so a test can see the server's own view
  // and not just the client's end of the connection.
  QStringList listedDevices() {
    QStringList out;
    const Reply reply = control("GET", QStringLiteral("/__test/sockets"));
    for (const Json& socket : reply.json["sockets"]) {
      out << stringValue(socket["deviceId"]);
    }
    return out;
  }
  // The filler is plain x, one byte each in UTF-8 and free of JSON escapes, so the frame is
  // `bytes` long plus the few dozen bytes of JSON around it.
  static QByteArray padded(qsizetype bytes) {
    // An unknown call event: the server answers it with an error frame.
    return R"({"type":"call","event":"nope","pad":")" + QByteArray(bytes, 'x') + R"("})";
  }
};

TEST_F(HostileClientTest, LargeWebSocketFramesAreReadAndTooLargeOnesClose) {
  SignedInDevice& device = anna.devices[0];
  // Well above the HTTP read buffer, well below the hub's limit.
  device.socket->sendText(QString::fromLatin1(padded(300 * 1024)));
  // The error answer shows that the whole frame, 300 * 1024 = 307200 bytes of filler, was read and
  // parsed, and the open socket that it was not treated as too large.
  const auto answer =
      device.socket->waitFor([](const Json& f) { return f.value("event", Json()) == "error"; });
  ASSERT_TRUE(answer);
  EXPECT_TRUE(device.socket->isOpen());

  // Past the limit: the server closes the socket and forgets the device.
  SignedInDevice& other = anna.devices[1];
  other.socket->sendText(QString::fromLatin1(padded(1100 * 1024)));
  EXPECT_TRUE(other.socket->waitClosed());
  // The client may see the close before the server has updated its list, so this polls. The next
  // check makes sure that the user's other device was not dropped along with it.
  EXPECT_TRUE(lumex::test::waitUntil([&] { return !listedDevices().contains(other.id); }));
  EXPECT_TRUE(listedDevices().contains(device.id));
}

TEST_F(HostileClientTest, AClientThatLeavesMidFrameIsForgotten) {
  SignedInDevice& device = boris.devices[0];
  const QString leaving = boris.devices[1].id;
  // A raw upgrade (replacing the device's socket), then part of a large
  // frame, then gone.
  RawConnection raw(server->port());
  raw.send(RawConnection::head(
      "GET", "/v1/ws", server->port(),
      {"Upgrade: websocket", "Connection: Upgrade", "Sec-WebSocket-Version: 13",
       "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Authorization: Bearer " + boris.token(1).toUtf8()}));
  // The old socket's close shows that the upgrade was accepted, so the id still listed belongs to
  // the raw connection. Without both checks the final "no longer listed" could hold simply because
  // the upgrade had failed.
  ASSERT_TRUE(boris.devices[1].socket->waitClosed());
  ASSERT_TRUE(listedDevices().contains(leaving));
  // Masked text frame head announcing 200 000 bytes, then 150 000 of them.
  QByteArray frame("\x81\xFF", 2);
  const quint64 length = 200'000;
  // Writes the length in network order, highest byte first: 200000 is 0x030D40, so the bytes are
  // 00 00 00 00 00 03 0D 40.
  for (int shift = 56; shift >= 0; shift -= 8) frame.append(char((length >> shift) & 0xff));
  // WebSocket clients must mask their frames, so four mask bytes stand between the length and the
  // payload.
  frame.append(QByteArray(4, '\0'));
  frame.append(QByteArray(150'000, 'x'));
  raw.send(frame);
  // abort() throws away data still waiting in Qt's write buffer, so the partial frame has to leave
  // it first.
  ASSERT_TRUE(lumex::test::waitUntil([&] { return raw.socket().bytesToWrite() == 0; }));
  // Ends the connection without a WebSocket close frame, with the server still 50 000 bytes short
  // of the announced length.
  raw.socket().abort();
  EXPECT_TRUE(lumex::test::waitUntil([&] { return !listedDevices().contains(leaving); }));
  EXPECT_TRUE(listedDevices().contains(device.id));
}

TEST_F(HostileClientTest, ATrickledBodyIsCutAtItsDeadline) {
  RawConnection raw(server->port());
  const QByteArray body = R"({"phone":"+79990000009"})";
  raw.send(RawConnection::head(
      "POST", "/v1/auth/request-code", server->port(),
      {"Content-Type: application/json", "Content-Length: " + QByteArray::number(body.size())}));
  QElapsedTimer timer;
  timer.start();
  // One byte every 200 ms never lets the idle timer run out.
  for (int i = 0; i < body.size() - 1 && raw.isOpen() && timer.elapsed() < 4000; ++i) {
    raw.send(body.mid(i, 1));
    // The condition is never true, so this is a 200 ms pause that still lets socket events
    // through; a plain sleep would hold them up.
    lumex::test::waitUntil([] { return false; }, std::chrono::milliseconds(200));
  }
  const auto response = raw.readResponse(3000);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 408);
  // The bound leaves slack above the 1000 ms body deadline but lies below the loop's 4000 ms
  // limit, so a server that sat through the whole trickle fails here.
  EXPECT_LT(timer.elapsed(), 3500);
  EXPECT_TRUE(raw.waitClosed());
}

TEST_F(HostileClientTest, ARequestFollowedByAHalfCloseIsAnswered) {
  // Runs once with a bare GET and once with a POST body, since the end of input may reach the
  // server in different reading states.
  for (const bool withBody : {false, true}) {
    RawConnection raw(server->port());
    const QByteArray body = R"({"phone":"+79990000009"})";
    if (withBody) {
      raw.send(RawConnection::head(
                   "POST", "/v1/auth/request-code", server->port(),
                   {"Content-Type: application/json", "Content-Length: " + QByteArray::number(body.size())}) +
               body);
    } else {
      raw.send(RawConnection::head("GET", "/v1/auth/me", server->port(),
                                   {"Authorization: Bearer " + anna.token().toUtf8()}));
    }
    // The shutdown below works on the descriptor behind Qt's back, so bytes still in Qt's buffer
    // at that point could no longer be sent.
    raw.socket().waitForBytesWritten(2000);
#ifdef Q_OS_UNIX
    ::shutdown(static_cast<int>(raw.socket().socketDescriptor()), SHUT_WR);
#endif
    // After SHUT_WR the client can still read. The server must take the end of input as the end of
    // the request, not as a lost client, and answer before it closes. Where Q_OS_UNIX is not
    // defined, no half-close takes place.
    const auto response = raw.readResponse(3000);
    ASSERT_TRUE(response) << withBody;
    EXPECT_EQ(response->status, 200) << withBody;
    EXPECT_TRUE(raw.waitClosed());
  }
}

TEST_F(HostileClientTest, BareLineFeedHeadsAreRefusedAtOnce) {
  const QByteArray port = QByteArray::number(server->port());
  // The first head uses bare LF throughout, the second mixes CRLF lines with one bare LF after
  // Host. Neither contains CRLF CRLF, so a server that just waited for that sequence would not
  // answer in time.
  for (const QByteArray& bytes :
       {QByteArray("GET /v1/auth/me HTTP/1.1\nHost: 127.0.0.1:" + port + "\n\n"),
        QByteArray("GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\n\r\n")}) {
    RawConnection raw(server->port());
    raw.send(bytes);
    QElapsedTimer timer;
    timer.start();
    // 1500 ms is below this fixture's idle limit of 2000 ms, so an answer within it cannot come
    // from the idle timer.
    const auto response = raw.readResponse(1500);
    ASSERT_TRUE(response) << bytes.toStdString();
    EXPECT_EQ(response->status, 400);
    EXPECT_EQ(parseJson(response->body).value_or(Json())["error"], "malformed_request");
    EXPECT_LT(timer.elapsed(), 1500);
  }
}

TEST_F(HostileClientTest, HiddenPhonesAreNotResolvedThroughGroups) {
  ASSERT_EQ(client
                ->send("PATCH", QStringLiteral("/v1/auth/profile"), Json{{"phoneVisibility", "nobody"}},
                       boris.token())
                .status,
            200);
  // A hidden phone must be answered as one that was not found, and the reply must not contain
  // Boris's id, because either would tell Anna that the account exists.
  const Reply created =
      post(QStringLiteral("/v1/chats/groups"),
           Json{{"title", "Группа"}, {"memberPhones", Json::array({s(boris.phone)})}}, anna.token());
  EXPECT_EQ(created.status, 404);
  EXPECT_EQ(errorCode(created), "user_by_phone_not_found");
  EXPECT_EQ(created.body.indexOf(boris.id.toUtf8()), -1);
  // An empty group is created so that the separate add-member route can be tried with the same
  // phone.
  const Reply group = post(QStringLiteral("/v1/chats/groups"), Json{{"title", "Группа"}}, anna.token());
  ASSERT_EQ(group.status, 200);
  const QString groupId = stringValue(group.json["chat"]["id"]);
  const Reply added = post(QStringLiteral("/v1/chats/groups/%1/members").arg(groupId),
                           Json{{"phone", s(boris.phone)}}, anna.token());
  EXPECT_EQ(added.status, 404);
  EXPECT_EQ(errorCode(added), "user_by_phone_not_found");
  EXPECT_EQ(added.body.indexOf(boris.id.toUtf8()), -1);
  // Nor by blocking and listing the blocks.
  const Reply blocked =
      post(QStringLiteral("/v1/auth/blocks"), Json{{"phone", s(boris.phone)}}, anna.token());
  EXPECT_EQ(blocked.status, 404);
  EXPECT_EQ(get(QStringLiteral("/v1/auth/blocks"), anna.token()).body.indexOf(boris.id.toUtf8()), -1);
  // Once they share a chat, "contacts" lets it through.
  ASSERT_EQ(client
                ->send("PATCH", QStringLiteral("/v1/auth/profile"), Json{{"phoneVisibility", "contacts"}},
                       boris.token())
                .status,
            200);
  // Boris opens the chat, so the phone looked up is Anna's, whose visibility this test leaves
  // alone. The member request after it is the one that gave 404 above and now gives 200.
  EXPECT_EQ(post(QStringLiteral("/v1/chats/direct"), Json{{"phone", s(anna.phone)}}, boris.token()).status,
            200);
  EXPECT_EQ(post(QStringLiteral("/v1/chats/groups/%1/members").arg(groupId), Json{{"phone", s(boris.phone)}},
                 anna.token())
                .status,
            200);
}

TEST_F(HostileClientTest, WhoBlockedTheCreatorIsNotPutIntoItsGroup) {
  // Boris blocks Anna, so it is the person being added, not the creator, whose block counts.
  ASSERT_EQ(post(QStringLiteral("/v1/auth/blocks"), Json{{"phone", s(anna.phone)}}, boris.token()).status,
            200);
  const Reply created =
      post(QStringLiteral("/v1/chats/groups"),
           Json{{"title", "Группа"}, {"memberPhones", Json::array({s(boris.phone)})}}, anna.token());
  // Boris's phone is not hidden here, so the answer is the block's own 403 and not the 404 of an
  // unresolved phone.
  EXPECT_EQ(created.status, 403);
  EXPECT_EQ(errorCode(created), "cannot_add_due_to_block");
  const Reply group = post(QStringLiteral("/v1/chats/groups"), Json{{"title", "Группа"}}, anna.token());
  const QString groupId = stringValue(group.json["chat"]["id"]);
  const Reply added = post(QStringLiteral("/v1/chats/groups/%1/members").arg(groupId),
                           Json{{"phone", s(boris.phone)}}, anna.token());
  EXPECT_EQ(added.status, 403);
  EXPECT_EQ(errorCode(added), "cannot_add_due_to_block");
  // gotEvent() settles the socket first, so frames sent during both attempts have arrived and
  // their absence means something.
  EXPECT_FALSE(gotEvent(boris.devices[0], QStringLiteral("group_created")));
  EXPECT_FALSE(gotEvent(boris.devices[0], QStringLiteral("group_member_joined")));
}

TEST_F(HostileClientTest, AppSettingsTakeOnlyTheirOwnShapes) {
  const QString path = QStringLiteral("/v1/auth/app-settings");
  // Stored before the bad patches, so that the GET after the loop has a known state to compare
  // with.
  const Json good{{"themePalette", "green"},
                  {"push",
                   {{"previewPolicy", "senderOnly"},
                    {"allowInOverview", true},
                    {"plaintextAllowed", false},
                    {"notifyMessages", true},
                    {"notifyCalls", true},
                    {"notifySounds", false},
                    {"quickActions", Json::array({"Ответить", "Прочитано"})}}},
                  {"calls", {{"blockUnknownCallers", false}, {"blockCallsNotInContacts", true}}},
                  {"chatBackgroundRef", "fileId:f_1"}};
  ASSERT_EQ(client->send("PATCH", path, good, anna.token()).status, 200);
  struct Case {
    Json body;
    const char* field;
  };
  // `field` is the dotted path of the refused member: a string in push.notifyCalls names
  // "push.notifyCalls", while a push that is no object names just "push". A bad array element is
  // reported under its array, and the two long strings are refused for their length.
  const std::vector<Case> cases = {
      {Json{{"themePalette", "ultraviolet"}}, "themePalette"},
      {Json{{"themePalette", 3}}, "themePalette"},
      {Json{{"push", "loud"}}, "push"},
      {Json{{"push", {{"previewPolicy", "everything"}}}}, "push.previewPolicy"},
      {Json{{"push", {{"notifyCalls", "true"}}}}, "push.notifyCalls"},
      {Json{{"push", {{"quickActions", Json::array({1})}}}}, "push.quickActions"},
      {Json{{"push", {{"quickActions", Json::array({std::string(500, 'x')})}}}}, "push.quickActions"},
      {Json{{"push", {{"unknown", true}}}}, "push.unknown"},
      {Json{{"calls", Json::array()}}, "calls"},
      {Json{{"calls", {{"blockUnknownCallers", 1}}}}, "calls.blockUnknownCallers"},
      {Json{{"chatBackgroundRef", Json::object()}}, "chatBackgroundRef"},
      {Json{{"chatBackgroundRef", std::string(5000, 'x')}}, "chatBackgroundRef"},
      {Json{{"somethingElse", 1}}, "somethingElse"},
  };
  for (const Case& c : cases) {
    const Reply reply = client->send("PATCH", path, c.body, anna.token());
    EXPECT_EQ(reply.status, 400) << c.body.dump();
    EXPECT_EQ(reply.json["field"], c.field) << c.body.dump();
  }
  // Equality with the whole object shows that no refused patch was stored, not even in part.
  EXPECT_EQ(get(path, anna.token()).json["settings"], good);
  // Null clears the background, as before.
  ASSERT_EQ(client->send("PATCH", path, Json{{"chatBackgroundRef", nullptr}}, anna.token()).status, 200);
  EXPECT_TRUE(get(path, anna.token()).json["settings"]["chatBackgroundRef"].is_null());
}

}  // namespace
}  // namespace lumex::testserver::test
