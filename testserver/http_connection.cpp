/*
 * Runs one HTTP/1.1 connection as a state machine driven by socket signals and timers. onReadyRead
 * goes from head to body, a complete body goes to ServerCore::receive, and answer sends the
 * outcome at once, after a delay, on release, or not at all. respond writes the answer, in pieces
 * through pumpFile when it is a file, and afterResponse then returns to head for the next request,
 * drains, or closes. A WebSocket upgrade leaves this path and its socket passes to the HttpFront.
 * Late signals and timers are told apart by _state, so a step that ends the connection must set
 * it.
 */
#include "testserver/http_connection.h"

#include <QRandomGenerator>
#include <algorithm>
#include <utility>

#ifdef Q_OS_UNIX
#include <sys/socket.h>
#endif

#include "testserver/http_front.h"
#include "testserver/request_head.h"
#include "testserver/server_core.h"

namespace lumex::testserver {

namespace {
constexpr qint64 kChunkBytes = 64 * 1024;
constexpr int kDrainMs = 5000;
}  // namespace

HttpConnection::HttpConnection(QTcpSocket* socket, ServerCore& core, HttpFront& front)
    : QObject(&front), _socket(socket), _core(core), _front(front) {
  // Enough for the largest head plus some body; the rest waits in the kernel.
  _socket->setReadBufferSize(_core.options.maxHeaderBytes + kChunkBytes);
  _idle.setSingleShot(true);
  connect(&_idle, &QTimer::timeout, this, &HttpConnection::onTimeout);
  // Limits the body as a whole and is not restarted by arriving data. A client that sends a byte
  // now and then keeps _idle from firing, but still ends in a 408 here.
  _bodyDeadline.setSingleShot(true);
  connect(&_bodyDeadline, &QTimer::timeout, this, [this] {
    if (_state == State::body) refuse(408, QStringLiteral("request_timeout"));
  });
  connect(_socket, &QTcpSocket::readyRead, this, &HttpConnection::onReadyRead);
  connect(_socket, &QTcpSocket::bytesWritten, this, [this] {
    if (_state == State::writing) {
      restartIdleTimer();
      pumpFile();
    } else if (_state == State::draining) {
      endWritingWhenFlushed();
    }
  });
  connect(_socket, &QTcpSocket::disconnected, this, [this] {
    _state = State::closed;
    _idle.stop();
    _socket->deleteLater();
    deleteLater();
  });
  restartIdleTimer();
  // Bytes that arrived before readyRead was connected may raise no further signal, so they are
  // read on the next turn of the event loop.
  if (_socket->bytesAvailable() > 0) QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
}

HttpConnection::~HttpConnection() {
  closeOpenRequest();
  _front.forget(this);
  if (_bodyFile) _bodyFile->remove();
}

void HttpConnection::drop() {
  _state = State::closed;
  _idle.stop();
  _socket->abort();
}

void HttpConnection::restartIdleTimer() { _idle.start(_core.options.idleTimeoutMs); }

void HttpConnection::onTimeout() {
  switch (_state) {
    case State::head:
      // A client that started a request and stalled hears why; an idle
      // kept-alive connection is just closed.
      if (_socket->bytesAvailable() > 0) {
        refuse(408, QStringLiteral("request_timeout"));
      } else {
        closeConnection();
      }
      return;
    case State::body:
      refuse(408, QStringLiteral("request_timeout"));
      return;
    case State::writing:
    case State::draining:
      drop();
      return;
    case State::handling:
    case State::held:
    case State::closed:
      return;
  }
}

void HttpConnection::onReadyRead() {
  if (_state == State::draining) {
    _socket->skip(_socket->bytesAvailable());
    return;
  }
  if (_state == State::head) {
    if (!takeHead()) return;
  }
  // Not an else: body bytes that came with the head may raise no further signal, and a request
  // without a body is finished by this same call.
  if (_state == State::body) readBody();
}

// Returns true only when the state has become body; on false the head is incomplete, or the
// request has been answered or handed over. The head is peeked at, so an incomplete one stays in
// the socket and is scanned again from its start when more arrives.
bool HttpConnection::takeHead() {
  const qint64 limit = _core.options.maxHeaderBytes;
  // Empty lines before a request are allowed and skipped.
  while (_socket->bytesAvailable() >= 2 && _socket->peek(2) == "\r\n") _socket->read(2);
  const QByteArray buffered = _socket->peek(limit + 4);
  const qsizetype end = buffered.indexOf("\r\n\r\n");
  // A head line must end in CR LF: one ending in a bare LF would never be
  // followed by the blank CR LF line looked for, so it is refused now.
  const qsizetype scanned = end < 0 ? buffered.size() : end;
  for (qsizetype lf = buffered.indexOf('\n'); lf >= 0 && lf < scanned; lf = buffered.indexOf('\n', lf + 1)) {
    // In "GET / HTTP/1.1\n" the LF is at index 14 and follows a "1", so the request is refused
    // without waiting for more.
    if (lf == 0 || buffered[lf - 1] != '\r') {
      _socket->read(scanned);
      refuse(400, QStringLiteral("malformed_request"));
      return false;
    }
  }
  if (end < 0) {
    if (buffered.size() > limit) refuse(431, QStringLiteral("request_header_too_large"));
    return false;
  }
  _started.start();
  std::optional<RequestHead> head = parseRequestHead(QByteArrayView(buffered).first(end));
  _drainAfter = false;
  if (!head) {
    _socket->read(end + 4);
    refuse(400, QStringLiteral("malformed_request"));
    return false;
  }
  _request = std::move(head->request);
  _target = head->target;
  _closeAfter = head->closeAfter;
  _headMethodOnly = _request.method == "HEAD";
  const bool upgrade = _request.method == "GET" && _request.path == QLatin1String("/v1/ws") &&
                       _request.header("Upgrade").toLower().contains("websocket");
  // An upgrade head stays unread, because the front gets the socket with the request still in it.
  // The refusals below therefore have to consume it themselves.
  if (!upgrade) _socket->read(end + 4);
  // Requests for another host name are what a page on a rebinding domain
  // sends to a loopback port.
  if (head->hostCount != 1 ||
      _request.header("Host").compare(_front.expectedHost(), Qt::CaseInsensitive) != 0) {
    if (upgrade) _socket->read(end + 4);
    refuse(421, QStringLiteral("host_not_allowed"));
    return false;
  }
  if (upgrade) {
    if (auto refusal = _core.refuseUpgrade(_request)) {
      _socket->read(end + 4);
      _closeAfter = true;
      _drainAfter = true;
      respond(*refusal);
      return false;
    }
    handOverUpgrade();
    return false;
  }
  if (head->chunked) {
    // Bodies of unknown length are not taken: their size could not be
    // checked before reading them.
    refuse(head->contentLength ? 400 : 411,
           head->contentLength ? QStringLiteral("malformed_request") : QStringLiteral("length_required"));
    return false;
  }
  _remaining = head->contentLength.value_or(0);
  const Admission admission = _core.admit(_request, _remaining);
  if (admission.refusal) {
    // The body is not read, so the connection cannot carry another request.
    if (_remaining > 0) _closeAfter = _drainAfter = true;
    respond(*admission.refusal);
    return false;
  }
  if (admission.bodyToFile) {
    const QString name = QStringLiteral("%1/upload-%2.part")
                             .arg(_core.filesDir)
                             .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    _bodyFile = std::make_unique<QFile>(name);
    if (!_bodyFile->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      // Dropped before refuse, because respond would otherwise remove the file of this name, and
      // NewOnly also fails when the name already belongs to another file.
      _bodyFile.reset();
      refuse(500, QStringLiteral("internal_error"));
      return false;
    }
    _request.bodyFile = name;
  }
  // Sent only after admission, so a client that waits for this line does not send a body that
  // would be refused.
  if (_request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0 && _remaining > 0) {
    _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
  }
  _state = State::body;
  restartIdleTimer();
  _bodyDeadline.start(_core.options.bodyDeadlineMs);
  return true;
}

void HttpConnection::readBody() {
  while (_remaining > 0 && _socket->bytesAvailable() > 0) {
    // Reads no further than this body, so the bytes of a following request stay in the socket.
    // With 100000 bytes left and enough buffered, the reads take 65536 and then 34464.
    const QByteArray chunk = _socket->read(std::min(_remaining, kChunkBytes));
    _remaining -= chunk.size();
    if (_bodyFile) {
      if (_bodyFile->write(chunk) != chunk.size()) {
        refuse(500, QStringLiteral("internal_error"));
        return;
      }
    } else {
      _request.body.append(chunk);
    }
    restartIdleTimer();
  }
  if (_remaining == 0) finishRequest();
}

// Called by respond and by the destructor. The flags make a second call do nothing, so openGets
// goes down once for each GET that was counted.
void HttpConnection::closeOpenRequest() {
  if (!_open) return;
  _open = false;
  if (std::exchange(_openGet, false)) _core.openGets -= 1;
}

void HttpConnection::finishRequest() {
  _bodyDeadline.stop();
  _state = State::handling;
  _open = true;
  // A GET counts as open until its answer or the end of the connection, so delayed and held ones
  // are part of openGets and of its peak.
  if (_request.method == "GET") {
    _openGet = true;
    _core.openGets += 1;
    _core.mostOpenGets = std::max(_core.mostOpenGets, _core.openGets);
  }
  _idle.stop();
  // Closing flushes QFile's buffer. The upload route takes the size from disk and renames the
  // file, so the data must be complete by then.
  if (_bodyFile) _bodyFile->close();
  answer(_core.receive(_request));
}

void HttpConnection::answer(const Outcome& outcome) {
  if (outcome.heldForRelease) {
    _state = State::held;
    _releasable = true;
    _releaseAnswer = outcome.releaseAnswer;
    return;
  }
  if (outcome.silent) {
    // Held until the server is reset or the client gives up.
    _state = State::held;
    return;
  }
  if (outcome.delayMs > 0) {
    // With this as its context the timer dies with the connection, and the state check covers one
    // that was dropped but not yet deleted. With handleAfterDelay the request is handled after the
    // wait, on the state of that moment.
    QTimer::singleShot(outcome.delayMs, this, [this, outcome] {
      if (_state != State::handling) return;
      respond(outcome.handleAfterDelay ? _core.handle(_request) : outcome.response);
    });
    return;
  }
  respond(outcome.response);
}

void HttpConnection::release() {
  // A silent request is held too but never releasable, so a release passes over it.
  if (_state != State::held || !_releasable) return;
  _releasable = false;
  _state = State::handling;
  if (_releaseAnswer) {
    respond(*std::exchange(_releaseAnswer, std::nullopt));
    return;
  }
  respond(_core.handle(_request));
}

// Part of the request may still be unread, so the start of a next one could not be found: the
// connection ends after this answer.
void HttpConnection::refuse(int status, const QString& code) {
  _closeAfter = true;
  _drainAfter = true;
  respond(HttpResponse::error(status, code));
}

void HttpConnection::respond(const HttpResponse& response) {
  closeOpenRequest();
  if (_state == State::closed) return;
  if (_bodyFile) {
    // Whatever the route did not keep of an upload is gone now.
    _bodyFile->remove();
    _bodyFile.reset();
  }
  qint64 length = response.body.size();
  if (!response.filePath.isEmpty()) {
    _responseFile = std::make_unique<QFile>(response.filePath);
    if (!_responseFile->open(QIODevice::ReadOnly)) {
      _responseFile.reset();
      respond(HttpResponse::error(404, QStringLiteral("file_not_found")));
      return;
    }
    length = _responseFile->size();
  }
  _front.logRequest(_request.method, _request.path, response.status,
                    _started.isValid() ? _started.elapsed() : 0);
  QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) +
                    "\r\nContent-Type: " + response.contentType +
                    "\r\nContent-Length: " + QByteArray::number(length) +
                    (_closeAfter ? "\r\nConnection: close" : "\r\nConnection: keep-alive") + "\r\n\r\n";
  _socket->write(head);
  // HEAD gets the Content-Length of the body but not the body. Dropping the file also keeps the
  // writing state from starting.
  if (_headMethodOnly) {
    _responseFile.reset();
  } else if (!_responseFile) {
    _socket->write(response.body);
  }
  // Hand it to the kernel now: a client that half-closed after its request
  // makes Qt close the socket as soon as it reads the end of the stream, and
  // whatever still waits in Qt's write buffer then is lost.
  _socket->flush();
  if (_responseFile) {
    _state = State::writing;
    restartIdleTimer();
    pumpFile();
    return;
  }
  afterResponse();
}

void HttpConnection::pumpFile() {
  if (!_responseFile) return;
  // Keeps a bounded amount queued on the socket.
  while (_socket->bytesToWrite() < 4 * kChunkBytes && !_responseFile->atEnd()) {
    // The limit is checked before each read, so 262143 queued bytes still allow one more chunk,
    // which makes 327679 at most.
    const QByteArray chunk = _responseFile->read(kChunkBytes);
    if (chunk.isEmpty()) break;
    _socket->write(chunk);
  }
  if (_responseFile->atEnd()) {
    _responseFile.reset();
    afterResponse();
  }
}

void HttpConnection::afterResponse() {
  if (_drainAfter) {
    startDraining();
    return;
  }
  if (_closeAfter) {
    closeConnection();
    return;
  }
  _state = State::head;
  // Otherwise a refusal that comes before the next head is parsed would log the time since the
  // earlier request.
  _started.invalidate();
  restartIdleTimer();
  if (_socket->bytesAvailable() > 0) QTimer::singleShot(0, this, &HttpConnection::onReadyRead);
}

// Closing a TCP socket with unread input can send a reset, which may destroy the answer before the
// client has read it. So input is read and thrown away until the client closes or kDrainMs runs
// out.
void HttpConnection::startDraining() {
  _state = State::draining;
  // Not restarted by incoming data: the client gets this long, no more.
  _idle.start(kDrainMs);
  endWritingWhenFlushed();
  if (_socket->bytesAvailable() > 0) onReadyRead();
}

void HttpConnection::endWritingWhenFlushed() {
  // shutdown works on the descriptor without Qt knowing, so bytes still in Qt's buffer could no
  // longer be sent. bytesWritten brings the call back here until that buffer is empty.
  if (_socket->bytesToWrite() > 0) return;
#ifdef Q_OS_UNIX
  // The refusal is out: the client reads the end of the stream and closes.
  ::shutdown(static_cast<int>(_socket->socketDescriptor()), SHUT_WR);
#endif
}

void HttpConnection::closeConnection() {
  _state = State::closed;
  _idle.stop();
  // Sends what is queued, then closes.
  _socket->disconnectFromHost();
}

void HttpConnection::handOverUpgrade() {
  _state = State::closed;
  _idle.stop();
  _front.logRequest(_request.method, _request.path, 101, _started.elapsed());
  // Without this the disconnected handler would later delete a socket that the front is using.
  _socket->disconnect(this);
  QTcpSocket* socket = _socket;
  deleteLater();
  _front.handOverUpgrade(socket);
}

QByteArray HttpConnection::reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 421:
      return "Misdirected Request";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      // A fault rule may carry a status that is not listed: 418 goes out as "418 Status", and
      // clients go by the number.
      return "Status";
  }
}

}  // namespace lumex::testserver
