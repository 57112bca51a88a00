#include "testserver/test_server.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include "testserver/server_core.h"
#include "testserver/test_control_routes.h"

namespace lumex::testserver {

// Bridges Qt's HTTP parser to the core's own router, so every method and
// path goes through one table, and hands upgraded sockets to the hub.
class TestServer::HttpFront : public QAbstractHttpServer {
 public:
  explicit HttpFront(ServerCore& core) : _core(core) {
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, [this] {
      while (hasPendingWebSocketConnections()) _core.hub.accept(nextPendingWebSocketConnection());
    });
  }

  ~HttpFront() override { _held.clear(); }

  void dropHeld() { _held.clear(); }

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    HttpRequest parsed;
    parsed.method = methodName(request.method());
    parsed.path = request.url().path(QUrl::FullyEncoded);
    parsed.segments = pathSegments(parsed.path);
    parsed.rawQuery = request.url().query(QUrl::FullyEncoded).toUtf8();
    parsed.query = QUrlQuery(request.url().query(QUrl::FullyEncoded));
    parsed.body = request.body();
    parsed.headers = request.headers();
    if (parsed.path == QLatin1String("/v1/ws") &&
        request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
      // The upgrade itself is taken over by the socket server.
      return true;
    }
    auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
    Outcome outcome = _core.receive(parsed);
    if (outcome.silent) {
      // Held until reset or shutdown: the client sees no answer at all.
      _held.push_back(responder);
      return true;
    }
    if (outcome.delayMs > 0) {
      QPointer<QTcpSocket> alive(socket);
      QTimer::singleShot(outcome.delayMs, this, [this, responder, alive, parsed, outcome]() mutable {
        if (!alive) return;
        HttpResponse response = outcome.handleAfterDelay ? _core.handle(parsed) : outcome.response;
        send(*responder, response);
      });
      return true;
    }
    send(*responder, outcome.response);
    return true;
  }

  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override {
    send(makeResponder(request, socket), HttpResponse::error(404, QStringLiteral("not_found")));
  }

 private:
  static void send(QHttpServerResponder&& responder, const HttpResponse& response) {
    send(responder, response);
  }
  static void send(QHttpServerResponder& responder, const HttpResponse& response) {
    responder.write(response.body, {{"Content-Type", response.contentType}},
                    static_cast<QHttpServerResponder::StatusCode>(response.status));
  }

  static QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
      case QHttpServerRequest::Method::Get:
        return "GET";
      case QHttpServerRequest::Method::Put:
        return "PUT";
      case QHttpServerRequest::Method::Delete:
        return "DELETE";
      case QHttpServerRequest::Method::Post:
        return "POST";
      case QHttpServerRequest::Method::Head:
        return "HEAD";
      case QHttpServerRequest::Method::Options:
        return "OPTIONS";
      case QHttpServerRequest::Method::Patch:
        return "PATCH";
      case QHttpServerRequest::Method::Connect:
        return "CONNECT";
      case QHttpServerRequest::Method::Trace:
        return "TRACE";
      default:
        return "UNKNOWN";
    }
  }

  ServerCore& _core;
  std::vector<std::shared_ptr<QHttpServerResponder>> _held;
};

TestServer::TestServer(TestServerOptions options, QObject* parent)
    : QObject(parent), _core(std::make_unique<ServerCore>(std::move(options))) {
  _front = std::make_unique<HttpFront>(*_core);
  _core->onReset = [this] { _front->dropHeld(); };
}

TestServer::~TestServer() {
  _core->onReset = nullptr;
  _core->hub.closeAll();
  _front.reset();
}

bool TestServer::start(quint16 port) {
  if (_port != 0) return true;
  _port = _front->listen(QHostAddress::LocalHost, port);
  _core->baseUrl = baseUrl().toString();
  return _port != 0;
}

QUrl TestServer::baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_port)); }

std::optional<QString> TestServer::lastSignInCode(const QString& phone) const {
  auto it = _core->store.phoneAuth.find(phone);
  if (it == _core->store.phoneAuth.end() || it->second.lastCode.isEmpty()) return std::nullopt;
  return it->second.lastCode;
}

std::optional<QString> TestServer::lastEmailCode(const QString& phone) const {
  const QString code = _core->store.lastEmailCodeByPhone.value(phone);
  if (code.isEmpty()) return std::nullopt;
  return code;
}

void TestServer::reset() { _core->reset(); }

void TestServer::advanceClock(qint64 seconds) { _core->store.offsetMicros += seconds * 1'000'000; }

int TestServer::connectedSockets() const { return static_cast<int>(_core->hub.connectedDeviceIds().size()); }

Json TestServer::storedMessages(const QString& chatId) const {
  return TestControlRoutes::messagesOf(*_core, chatId);
}

}  // namespace lumex::testserver
