/*
 * Gives the tests their client side: ordinary HTTP requests, HTTP written by hand over a TCP
 * connection, realtime WebSocket frames, and fixtures that start a server and sign users in. Calls
 * look synchronous but wait on the event loop, while signal handlers collect incoming data into
 * buffers that the waiting methods poll. A fixture starts the server first, since the clients take
 * their address from it, and signIn() then requests a code, verifies it and opens a socket for
 * each device. Received frames are marked as taken once a wait returns them, so later waits and
 * checks see just the rest.
 */
#include "loopback_client.h"

#include <QEventLoop>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "support/run_task.h"

namespace lumex::testserver::test {

Reply LoopbackClient::send(const QByteArray& method, const QString& path, const std::optional<Json>& body,
                           const QString& token, int timeoutMs) {
  // Without a body, zero bytes are sent, still under the JSON content type.
  return sendRaw(method, path, body ? dumpJsonBytes(*body) : QByteArray(), "application/json", token,
                 timeoutMs);
}

Reply LoopbackClient::sendRaw(const QByteArray& method, const QString& pathOrUrl, const QByteArray& body,
                              const QByteArray& contentType, const QString& token, int timeoutMs) {
  // Text starting with "http" is used as a whole URL, so a test can name another address. Anything
  // else is appended to the base as text and not set as a path, so a query such as
  // ?phone=%2B79990000001 stays a query.
  QUrl url = pathOrUrl.startsWith(QLatin1String("http"))
                 ? QUrl(pathOrUrl)
                 : QUrl(_base.toString() + pathOrUrl, QUrl::TolerantMode);
  QNetworkRequest request(url);
  request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
  if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  // An aborted transfer also emits finished, so the timeout is what ends the loop below when the
  // server stays silent.
  request.setTransferTimeout(timeoutMs);
  QNetworkReply* reply = _manager.sendCustomRequest(request, method, body);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  // A reply that has already finished will not emit the signal again, and exec() would then not
  // return.
  if (!reply->isFinished()) loop.exec();
  Reply out;
  // Without a response the attribute is an invalid QVariant, and toInt() makes that 0, the "no
  // answer" value of Reply.
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.body = reply->readAll();
  out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
  // A body that is not JSON leaves json null and is no error; it can still be read from `body`.
  if (auto parsed = parseJson(out.body)) out.json = std::move(*parsed);
  reply->deleteLater();
  return out;
}

QByteArray RawResponse::header(const QByteArray& name) const {
  // Splitting at LF leaves a CR at the end of a line, which trimmed() takes off the value. A
  // status line such as "HTTP/1.1 200 OK" has no colon and is passed over; when a header repeats,
  // the first one counts.
  for (const QByteArray& line : head.split('\n')) {
    const qsizetype colon = line.indexOf(':');
    if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0) {
      return line.mid(colon + 1).trimmed();
    }
  }
  return {};
}

RawConnection::RawConnection(quint16 port) {
  // Connected before connectToHost(), so that early data or an early close is not missed.
  QObject::connect(&_socket, &QTcpSocket::readyRead, [this] { _received += _socket.readAll(); });
  QObject::connect(&_socket, &QTcpSocket::disconnected, [this] { _ended = true; });
  _socket.connectToHost(QHostAddress::LocalHost, port);
  _socket.waitForConnected(5000);
}

void RawConnection::send(const QByteArray& bytes) {
  _socket.write(bytes);
  // flush() writes what the socket accepts without blocking; the rest goes out through the event
  // loop, so a caller about to abort has to wait for bytesToWrite() to reach 0.
  _socket.flush();
}

QByteArray RawConnection::head(const QByteArray& method, const QByteArray& path, quint16 port,
                               const QList<QByteArray>& headers) {
  QByteArray out = method + ' ' + path + " HTTP/1.1\r\n";
  bool hasHost = false;
  // Compared in lower case, so a caller's "host:" in whatever spelling suppresses the default and
  // the head does not end up with two Host lines.
  for (const QByteArray& header : headers) hasHost |= header.toLower().startsWith("host:");
  if (!hasHost) out += "Host: 127.0.0.1:" + QByteArray::number(port) + "\r\n";
  for (const QByteArray& header : headers) out += header + "\r\n";
  return out + "\r\n";
}

std::optional<RawResponse> RawConnection::readResponse(int timeoutMs) {
  std::optional<RawResponse> out;
  lumex::test::waitUntil(
      [&] {
        const qsizetype end = _received.indexOf("\r\n\r\n");
        // While the response is incomplete the wait goes on unless the connection has ended. In
        // that case `out` is still empty, so the caller gets nullopt and not a partial response.
        if (end < 0) return _ended;
        RawResponse response;
        response.head = _received.left(end);
        // A missing Content-Length reads as 0, so such a response counts as complete at its empty
        // line.
        const qint64 length = response.header("Content-Length").toLongLong();
        // The 4 is the CRLF CRLF after the head: with a head of 100 bytes and a length of 20, 124
        // bytes must have arrived.
        if (_received.size() < end + 4 + length) return _ended;
        response.body = _received.mid(end + 4, length);
        // "HTTP/1.1 408 Request Timeout" splits at spaces into parts whose second is 408; value(1)
        // gives an empty text, and so 0, if there is no second part.
        response.status = response.head.split(' ').value(1).toInt();
        // Removes this response alone, so the start of a following one stays for the next call.
        _received.remove(0, end + 4 + length);
        out = std::move(response);
        return true;
      },
      std::chrono::milliseconds(timeoutMs));
  return out;
}

bool RawConnection::waitClosed(int timeoutMs) {
  // The state check covers a connection that was not established, for which Qt emits no
  // disconnected signal.
  return lumex::test::waitUntil(
      [this] { return _ended || _socket.state() == QAbstractSocket::UnconnectedState; },
      std::chrono::milliseconds(timeoutMs));
}

FrameSocket::FrameSocket(const QUrl& base, const QString& token) {
  QObject::connect(&_socket, &QWebSocket::textMessageReceived, [this](const QString& text) {
    // _frames and _taken grow together, one flag for each frame, so one index serves both. Text
    // that does not parse as JSON is not recorded.
    if (auto frame = parseJson(text.toUtf8())) {
      _frames.push_back(std::move(*frame));
      _taken.push_back(false);
    }
  });
  QObject::connect(&_socket, &QWebSocket::disconnected, [this] { _closed = true; });
  QUrl url = base;
  url.setScheme(QStringLiteral("ws"));
  url.setPath(QStringLiteral("/v1/ws"));
  QNetworkRequest request(url);
  if (!token.isEmpty()) request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  // open() returns before the handshake is done, so callers use waitOpen() before they send.
  _socket.open(request);
}

bool FrameSocket::waitOpen() {
  // A close also stops the wait, without using up the timeout, and the second isOpen() turns that
  // case into false.
  return lumex::test::waitUntil([this] { return isOpen() || _closed; }) && isOpen();
}

bool FrameSocket::waitClosed() {
  return lumex::test::waitUntil(
      [this] { return _closed || _socket.state() == QAbstractSocket::UnconnectedState; });
}

std::optional<Json> FrameSocket::waitFor(const std::function<bool(const Json&)>& pred, int timeoutMs) {
  std::optional<Json> found;
  lumex::test::waitUntil(
      [&] {
        // Searches from the oldest frame, including those that came before the call. A match is
        // flagged as taken, so two equal events need two calls, while frames that do not match
        // stay available to other waits.
        for (size_t i = 0; i < _frames.size(); ++i) {
          if (!_taken[i] && pred(_frames[i])) {
            _taken[i] = true;
            found = _frames[i];
            return true;
          }
        }
        return false;
      },
      std::chrono::milliseconds(timeoutMs));
  return found;
}

std::optional<Json> FrameSocket::waitForEvent(const QString& event, int timeoutMs) {
  const std::string wanted = event.toStdString();
  return waitFor(
      [&](const Json& frame) {
        // Sync frames carry the event inside `payload`, while others, such as call frames, have it
        // at the top level; either place counts.
        const Json* payload = member(frame, "payload");
        if (payload && payload->is_object() && payload->value("event", Json()) == wanted) return true;
        return frame.value("event", Json()) == wanted;
      },
      timeoutMs);
}

// Neither waits nor takes, so a false result is conclusive only after settle() has brought in the
// outstanding frames.
bool FrameSocket::saw(const std::function<bool(const Json&)>& pred) const {
  for (size_t i = 0; i < _frames.size(); ++i) {
    if (!_taken[i] && pred(_frames[i])) return true;
  }
  return false;
}

void FrameSocket::send(const Json& frame) { sendText(dumpJsonText(frame)); }

void FrameSocket::sendText(const QString& text) { _socket.sendTextMessage(text); }

void LoopbackFixture::SetUp() {
  server = std::make_unique<TestServer>(options());
  ASSERT_TRUE(server->start());
  client = std::make_unique<LoopbackClient>(server->baseUrl());
}

TestServerOptions LoopbackFixture::options() {
  TestServerOptions o;
  o.enableControl = true;
  return o;
}

QString LoopbackFixture::requestCode(const QString& phone) {
  const Reply reply = post(QStringLiteral("/v1/auth/request-code"), Json{{"phone", phone.toStdString()}});
  EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
  // The code is read from the server object and not through a control route, so this works with
  // the control surface off as well.
  return server->lastSignInCode(phone).value_or(QString());
}

Reply LoopbackFixture::verify(const QString& phone, const QString& code, const Json& extra) {
  Json body = Json::object();
  body["phone"] = phone.toStdString();
  body["code"] = code.toStdString();
  body["deviceName"] = "Linux";
  // Merged last, so a caller can replace the defaults, deviceName for example, as well as add
  // fields.
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  return post(QStringLiteral("/v1/auth/verify"), body);
}

SignedInUser LoopbackFixture::signIn(const QString& phone, const QString& name, int deviceCount) {
  SignedInUser user;
  user.phone = phone;
  user.name = name;
  for (int i = 0; i < deviceCount; ++i) {
    // Each device signs in with a code of its own and so becomes a separate device of the same
    // user.
    const QString code = requestCode(phone);
    const Reply reply = verify(phone, code, Json{{"displayName", name.toStdString()}});
    EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
    user.id = stringValue(reply.json["user"]["id"]);
    SignedInDevice device;
    device.id = stringValue(reply.json["device"]["id"]);
    device.token = stringValue(reply.json["accessToken"]);
    device.socket = std::make_unique<FrameSocket>(server->baseUrl(), device.token);
    EXPECT_TRUE(device.socket->waitOpen());
    // Takes the greeting, which shows that the server is serving this socket and keeps the frame
    // out of later waits.
    EXPECT_TRUE(device.socket->waitFor([](const Json& f) { return f.value("type", Json()) == "connected"; }));
    user.devices.push_back(std::move(device));
  }
  return user;
}

void LoopbackFixture::settle(SignedInDevice& device) {
  // Static, so marker numbers do not repeat within the process and an old marker cannot satisfy a
  // later call.
  static int counter = 0;
  const int marker = ++counter;
  const Reply reply =
      control("POST", QStringLiteral("/__test/frames"),
              Json{{"deviceId", device.id.toStdString()}, {"frame", {{"type", "marker"}, {"n", marker}}}});
  ASSERT_EQ(reply.status, 200);
  // WebSocket messages arrive in the order they were sent, so the marker's arrival means that
  // earlier frames are in as well.
  ASSERT_TRUE(device.socket->waitFor([&](const Json& f) { return f.value("n", Json()) == marker; }));
}

bool LoopbackFixture::gotEvent(SignedInDevice& device, const QString& event, const QString& messageId) {
  settle(device);
  const std::string wanted = event.toStdString();
  return device.socket->saw([&](const Json& frame) {
    const Json* payload = member(frame, "payload");
    // Looks inside `payload` alone, unlike waitForEvent(), so an event at the top level does not
    // count here.
    if (!payload || !payload->is_object() || payload->value("event", Json()) != wanted) return false;
    return messageId.isEmpty() || payload->value("messageId", Json()) == messageId.toStdString();
  });
}

void TwoUsersFixture::SetUp() {
  // Has to come first: signIn() uses the server and client created there.
  LoopbackFixture::SetUp();
  anna = signIn(QStringLiteral("+79990000001"), QStringLiteral("Анна"), 2);
  boris = signIn(QStringLiteral("+79990000002"), QStringLiteral("Борис"), 2);
}

TestServerOptions TwoUsersFixture::options() {
  TestServerOptions o = LoopbackFixture::options();
  // Each device costs one code request, so SetUp() alone makes four; 20 leaves room for the tests'
  // own requests.
  o.codeRequestsPerHour = 20;
  return o;
}

QString TwoUsersFixture::directChat() {
  const Reply reply =
      post(QStringLiteral("/v1/chats/direct"), Json{{"phone", boris.phone.toStdString()}}, anna.token());
  EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
  return stringValue(reply.json["chat"]["id"]);
}

Reply TwoUsersFixture::postMessage(const SignedInUser& user, int device, const QString& chatId,
                                   const QString& id, const QString& ciphertext, const Json& extra) {
  Json body = Json::object();
  body["ciphertext"] = ciphertext.toStdString();
  body["algorithm"] = "signal-ratchet-v1";
  body["keyId"] = "k";
  body["iv"] = "MQ==";
  body["messageType"] = "text";
  // An empty id is left out altogether and not sent as an empty string.
  if (!id.isEmpty()) body["id"] = id.toStdString();
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  return post(QStringLiteral("/v1/chats/%1/messages").arg(chatId), body, user.token(device));
}

std::string errorCode(const Reply& reply) {
  // Puts the raw body into the result, so a failed comparison prints what the server really sent.
  if (!reply.json.is_object()) return "<not json: " + reply.body.toStdString() + ">";
  // The type is checked first because value() with a string default throws when the member exists
  // with another type. A missing or non-string error gives an empty text.
  return reply.json.value("error", Json("")).is_string() ? reply.json.value("error", std::string()) : "";
}

}  // namespace lumex::testserver::test
