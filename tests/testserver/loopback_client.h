#pragma once
// A small HTTP + WebSocket client for talking to the test server the way the
// app does, plus a fixture that signs users in through the real flow.

#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <QWebSocket>
#include <memory>
#include <optional>
#include <vector>

#include "base/json/json.h"
#include "testserver/test_server.h"

namespace lumex::testserver::test {

// A text as GoogleTest prints it.
inline std::string s(const QString& text) { return text.toStdString(); }

struct Reply {
  int status = 0;  // 0: no answer (time-out or transport error)
  QByteArray body;
  QByteArray contentType;
  Json json;  // the body parsed, or null
};

class LoopbackClient {
 public:
  explicit LoopbackClient(QUrl base) : _base(std::move(base)) {}
  // `path` may carry a query; `body` is sent as JSON; `token` as the bearer.
  Reply send(const QByteArray& method, const QString& path, const std::optional<Json>& body = std::nullopt,
             const QString& token = {}, int timeoutMs = 10000);
  Reply sendRaw(const QByteArray& method, const QString& pathOrUrl, const QByteArray& body,
                const QByteArray& contentType, const QString& token = {}, int timeoutMs = 10000);
  QUrl base() const { return _base; }

 private:
  QUrl _base;
  QNetworkAccessManager _manager;
};

// One TCP connection speaking HTTP by hand, for requests no HTTP client
// library would send (foreign Host, bad heads, bodies never sent).
struct RawResponse {
  int status = 0;
  QByteArray head;
  QByteArray body;
  QByteArray header(const QByteArray& name) const;
};

class RawConnection {
 public:
  explicit RawConnection(quint16 port);
  bool isOpen() const { return _socket.state() == QAbstractSocket::ConnectedState; }
  void send(const QByteArray& bytes);
  // A head for `method path` with the server's own Host unless `headers`
  // names one; ends with the empty line.
  static QByteArray head(const QByteArray& method, const QByteArray& path, quint16 port,
                         const QList<QByteArray>& headers = {});
  // The next whole response (head and Content-Length body), if one comes.
  std::optional<RawResponse> readResponse(int timeoutMs = 5000);
  // Whether the server closed the connection (end of stream) in time.
  bool waitClosed(int timeoutMs = 5000);
  QTcpSocket& socket() { return _socket; }

 private:
  QTcpSocket _socket;
  QByteArray _received;
  bool _ended = false;
};

// One realtime socket with every frame it received.
class FrameSocket {
 public:
  FrameSocket(const QUrl& base, const QString& token);
  bool waitOpen();
  bool waitClosed();
  // Waits for a frame matching `pred` among those not yet taken; takes it.
  std::optional<Json> waitFor(const std::function<bool(const Json&)>& pred, int timeoutMs = 5000);
  // Frames whose sync payload event is `event`.
  std::optional<Json> waitForEvent(const QString& event, int timeoutMs = 5000);
  // Whether an untaken frame matching `pred` has arrived.
  bool saw(const std::function<bool(const Json&)>& pred) const;
  void send(const Json& frame);
  void sendText(const QString& text);
  bool isOpen() const { return _socket.state() == QAbstractSocket::ConnectedState; }
  const std::vector<Json>& frames() const { return _frames; }

 private:
  QWebSocket _socket;
  std::vector<Json> _frames;
  std::vector<bool> _taken;
  bool _closed = false;
};

struct SignedInDevice {
  QString id;
  QString token;
  std::unique_ptr<FrameSocket> socket;
};

struct SignedInUser {
  QString id;
  QString phone;
  QString name;
  std::vector<SignedInDevice> devices;
  const QString& token(int device = 0) const { return devices.at(device).token; }
};

class LoopbackFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  virtual TestServerOptions options();

  // Signs a user in on `deviceCount` devices through request-code and verify
  // and opens each device's realtime socket.
  SignedInUser signIn(const QString& phone, const QString& name, int deviceCount);
  QString requestCode(const QString& phone);
  Reply verify(const QString& phone, const QString& code, const Json& extra = Json::object());

  // Sends a marker frame through the control surface and waits for it, so
  // every frame the server sent the device before is in.
  void settle(SignedInDevice& device);
  // Whether the device got a sync frame with this event for this chat and
  // message (untaken frames only; checked after settling).
  bool gotEvent(SignedInDevice& device, const QString& event, const QString& messageId = {});

  Reply get(const QString& path, const QString& token) {
    return client->send("GET", path, std::nullopt, token);
  }
  Reply post(const QString& path, const Json& body, const QString& token = {}) {
    return client->send("POST", path, body, token);
  }
  Reply control(const QByteArray& method, const QString& path,
                const std::optional<Json>& body = std::nullopt) {
    return client->send(method, path, body);
  }

  std::unique_ptr<TestServer> server;
  std::unique_ptr<LoopbackClient> client;
};

// Anna and Boris, two devices each, signed in with sockets open.
class TwoUsersFixture : public LoopbackFixture {
 protected:
  void SetUp() override;
  TestServerOptions options() override;

  // Opens (or finds) the direct chat of Anna and Boris, from Anna's side.
  QString directChat();
  // Posts a message from the user's device; answers the reply.
  Reply postMessage(const SignedInUser& user, int device, const QString& chatId, const QString& id,
                    const QString& ciphertext, const Json& extra = Json::object());

  SignedInUser anna;
  SignedInUser boris;
};

std::string errorCode(const Reply& reply);

}  // namespace lumex::testserver::test
