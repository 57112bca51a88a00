#include "testserver/http_front.h"

#include <QDateTime>
#include <QTcpSocket>
#include <QWebSocket>

#include "testserver/http_connection.h"
#include "testserver/server_core.h"

namespace lumex::testserver {

namespace {
// A WebSocket frame head: 2 bytes, 8 of length, 4 of mask.
constexpr qint64 kFrameHeadBytes = 14;
}  // namespace

HttpFront::HttpFront(ServerCore& core, QObject* parent)
    : QObject(parent),
      _core(core),
      _webSockets(QStringLiteral("lumex-testserver"), QWebSocketServer::NonSecureMode) {
  connect(&_listener, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = _listener.nextPendingConnection()) {
      _connections.insert(new HttpConnection(socket, _core, *this));
    }
  });
  connect(&_webSockets, &QWebSocketServer::newConnection, this, [this] {
    while (_webSockets.hasPendingConnections()) {
      _core.hub.accept(std::unique_ptr<QWebSocket>(_webSockets.nextPendingConnection()));
    }
  });
}

HttpFront::~HttpFront() {
  const auto connections = _connections;
  for (HttpConnection* connection : connections) delete connection;
}

quint16 HttpFront::listen(quint16 port) {
  if (!_listener.listen(QHostAddress::LocalHost, port)) return 0;
  _expectedHost = "127.0.0.1:" + QByteArray::number(_listener.serverPort());
  return _listener.serverPort();
}

void HttpFront::dropHeld() {
  const auto connections = _connections;
  for (HttpConnection* connection : connections) {
    if (connection->isHeld()) connection->drop();
  }
}

void HttpFront::releaseHeld() {
  const auto connections = _connections;
  for (HttpConnection* connection : connections) {
    if (_connections.contains(connection)) connection->release();
  }
}

void HttpFront::handOverUpgrade(QTcpSocket* socket) {
  // The socket still holds the unread handshake; the WebSocket server reads
  // it from there and owns the socket from now on. Its read buffer was sized
  // for HTTP heads: a whole frame up to the hub's limit must fit, or a large
  // frame would stall the socket (and with it the notice that the client
  // left).
  socket->setReadBufferSize(RealtimeHub::kMaxIncomingBytes + kFrameHeadBytes);
  socket->setParent(&_webSockets);
  _webSockets.handleConnection(socket);
}

void HttpFront::logRequest(const QByteArray& method, const QString& path, int status, qint64 elapsedMs) {
  if (!_core.options.onRequestLogged) return;
  // Byte-transfer paths carry single-use tokens, which are never written out.
  QString shown = path.isEmpty() ? QStringLiteral("-") : path;
  for (const QLatin1String prefix : {QLatin1String("/local-upload/"), QLatin1String("/local-download/")}) {
    if (shown.startsWith(prefix)) shown = prefix + QStringLiteral("*");
  }
  shown.truncate(200);
  const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs) + QLatin1Char(' ') +
                       (method.isEmpty() ? QStringLiteral("-") : QString::fromLatin1(method)) +
                       QLatin1Char(' ') + shown + QLatin1Char(' ') + QString::number(status) +
                       QLatin1Char(' ') + QString::number(elapsedMs) + QStringLiteral(" ms");
  _core.options.onRequestLogged(line);
}

}  // namespace lumex::testserver
