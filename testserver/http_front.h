#pragma once
// The listening side of the test server: accepts connections on the loopback
// address, runs each through an HttpConnection, and passes accepted WebSocket
// upgrades to the WebSocket handshake and then to the realtime hub.

#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QTcpServer>
#include <QWebSocketServer>

namespace lumex::testserver {

class HttpConnection;
class ServerCore;

class HttpFront : public QObject {
  Q_OBJECT
 public:
  explicit HttpFront(ServerCore& core, QObject* parent = nullptr);
  ~HttpFront() override;

  // Listens on 127.0.0.1; answers the port, or 0.
  quint16 listen(quint16 port);
  // The only Host header accepted: "127.0.0.1:<port>".
  const QByteArray& expectedHost() const { return _expectedHost; }

  // Closes connections whose answer a fault holds back.
  void dropHeld();
  // Handles the requests that `held` faults keep waiting.
  void releaseHeld();
  // Takes over a socket whose upgrade request is still unread in its buffer.
  void handOverUpgrade(QTcpSocket* socket);
  void forget(HttpConnection* connection) { _connections.remove(connection); }
  // One line per request: method, path without query, status, time taken.
  void logRequest(const QByteArray& method, const QString& path, int status, qint64 elapsedMs);

 private:
  ServerCore& _core;
  QTcpServer _listener;
  QWebSocketServer _webSockets;
  QSet<HttpConnection*> _connections;
  QByteArray _expectedHost;
};

}  // namespace lumex::testserver
