/*
 * Accepts loopback connections, cuts the incoming bytes into whole requests, records each and
 * writes back a scripted reply. Everything runs from Qt signals: a new connection hooks up its
 * socket, each arrival of data goes through onReadable, and answer picks the reply. Nothing is
 * therefore served unless the event loop of the server's thread runs.
 */
#include "scripted_http_server.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace lumex::test {

Json RecordedRequest::json() const { return parseJson(body).value_or(Json()); }

ScriptedResponse ScriptedResponse::json(int status, const Json& body, QByteArray reason) {
  ScriptedResponse response;
  response.status = status;
  // An empty reason is filled in from the status class: 204 / 100 is 2 and gives "OK", 404 / 100
  // is 4 and gives "Error".
  response.reason = reason.isEmpty() ? (status / 100 == 2 ? QByteArray("OK") : QByteArray("Error")) : reason;
  response.body = dumpJsonBytes(body);
  return response;
}

ScriptedHttpServer::ScriptedHttpServer() : _server(new QTcpServer(this)) {
  // Port 0 lets the system choose a free port, which baseUrl() reads back.
  _server->listen(QHostAddress::LocalHost, 0);
  QObject::connect(_server, &QTcpServer::newConnection, this, [this]() {
    while (QTcpSocket* socket = _server->nextPendingConnection()) {
      socket->setParent(this);
      QObject::connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { onReadable(socket); });
      QObject::connect(socket, &QTcpSocket::disconnected, this, [this, socket]() {
        _buffers.remove(socket);
        // Deleted later because this runs inside a signal of the same socket.
        socket->deleteLater();
      });
    }
  });
}

ScriptedHttpServer::~ScriptedHttpServer() = default;

QString ScriptedHttpServer::baseUrl() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(_server->serverPort());
}

void ScriptedHttpServer::onReadable(QTcpSocket* socket) {
  // Kept per socket, since a request may arrive in pieces over several calls.
  QByteArray& buffer = _buffers[socket];
  buffer += socket->readAll();
  // One read may hold several requests, so this goes on until the rest is incomplete.
  for (;;) {
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) return;
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    RecordedRequest request;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (const QByteArray& line : lines.mid(1)) {
      const qsizetype colon = line.indexOf(':');
      if (colon > 0)
        request.headers.insert(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
    }
    // Without the header this is 0, and the request ends at the blank line.
    const qsizetype length = request.headers.value("content-length").toLongLong();
    // The 4 is the blank-line separator: headers of 50 bytes and a body of 10 need 64 bytes.
    if (buffer.size() < headerEnd + 4 + length) return;
    request.body = buffer.mid(headerEnd + 4, length);
    buffer.remove(0, headerEnd + 4 + length);
    // Recorded before answering, so a request left in silence is still seen by the test.
    _requests.append(request);
    answer(socket, request);
  }
}

void ScriptedHttpServer::answer(QTcpSocket* socket, const RecordedRequest& request) {
  ScriptedResponse response;
  if (!_script.empty()) {
    response = std::move(_script.front());
    _script.pop_front();
  } else if (handler) {
    response = handler(request);
  }
  if (response.silent) return;
  QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
  if (!response.contentType.isEmpty()) out += "Content-Type: " + response.contentType + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n" + response.body;
  socket->write(out);
}

}  // namespace lumex::test
