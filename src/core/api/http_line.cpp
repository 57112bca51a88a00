/*
 * Sends HTTP/1.1 requests to one origin over one connection at a time, with several in flight.
 * `send` builds the bytes and queues them; `pump` connects when needed and writes up to the
 * in-flight limit; `onReadable` pairs each answer with the oldest written request. When a
 * connection ends, `onEnded` decides which requests fail and which go again. Outcomes gather in
 * `_outcomes` and are handed over in a later turn of the event loop, so a callback does not run in
 * the middle of a change to the queues.
 */
#include "core/api/http_line.h"

#include <QNetworkReply>
#include <QSslSocket>
#include <QTcpSocket>
#include <algorithm>

namespace lumex {

namespace {

// A request goes out at most this many times.
constexpr int maxTries = 2;

// Visible ASCII only: no space, control byte or line end.
bool isTarget(QByteArrayView text) {
  return text.startsWith('/') &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// A CR or LF in a value would end the header line early and let the rest pass as further headers.
bool isFieldValue(QByteArrayView text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool isHttps(const QUrl& origin) {
  return origin.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

int defaultPort(const QUrl& origin) { return isHttps(origin) ? 443 : 80; }

// An IPv6 host comes from `QUrl` without brackets and needs them here: "::1" with port 8080
// becomes "[::1]:8080". A port equal to the scheme's default is left out.
QByteArray hostHeaderOf(const QUrl& origin) {
  QByteArray host = origin.host(QUrl::FullyEncoded).toLatin1();
  if (host.contains(':')) host = '[' + host + ']';
  const int port = origin.port(-1);
  if (port >= 0 && port != defaultPort(origin)) host += ':' + QByteArray::number(port);
  return host;
}

// Outcomes carry `QNetworkReply` codes, including those set directly in this class, so socket
// errors are translated into the same numbering.
int networkErrorOf(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
      return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
      return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
      return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
      return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
      return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyConnectionRefusedError:
      return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
      return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyNotFoundError:
      return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
      return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
      return QNetworkReply::ProxyAuthenticationRequiredError;
    default:
      return QNetworkReply::UnknownNetworkError;
  }
}

}  // namespace

// A limit below 1 would keep `pump` from writing anything, so it is raised to 1. An unsupported
// origin does not fail here; `send` refuses its requests.
HttpLine::HttpLine(const QUrl& origin, qint64 maxAnswerBytes, int maxInFlight)
    : _origin(origin),
      _hostHeader(hostHeaderOf(origin)),
      _maxAnswer(maxAnswerBytes),
      _maxInFlight(std::max(maxInFlight, 1)),
      _reachable(supports(origin)) {
  _idle.setSingleShot(true);
  connect(&_idle, &QTimer::timeout, this, [this]() {
    if (_queued.empty() && _inFlight.empty()) dropSocket();
  });
}

// Signals are cut before the abort, which could otherwise call back into a line being destroyed.
// Callbacks still waiting are dropped uncalled.
HttpLine::~HttpLine() {
  if (_socket) {
    _socket->disconnect(this);
    _socket->abort();
    delete _socket.data();
  }
}

// https counts just where Qt has TLS support at run time.
bool HttpLine::supports(const QUrl& origin) {
  const QString scheme = origin.scheme().toLower();
  if (origin.host().isEmpty()) return false;
  if (scheme == QLatin1String("http")) return true;
  return scheme == QLatin1String("https") && QSslSocket::supportsSsl();
}

quint64 HttpLine::send(const QByteArray& verb, const QByteArray& target, const Headers& headers,
                       const QByteArray& body, Done done) {
  Request request;
  request.number = ++_lastNumber;
  request.done = std::move(done);
  // Checked before any byte is built, since a bad verb, target or header could change where the
  // request ends. A refusal is queued like any other outcome, so the caller has the number before
  // `done` runs.
  bool valid = _reachable && isHttpToken(verb) && isTarget(target);
  for (const auto& [name, value] : headers) {
    valid = valid && isHttpToken(name) && isFieldValue(value);
  }
  if (!valid) {
    Outcome refused;
    refused.networkError = QNetworkReply::ProtocolInvalidOperationError;
    refused.failure = QStringLiteral("the request cannot be written as HTTP/1.1");
    _outcomes.emplace_back(std::move(request.done), std::move(refused));
    scheduleDelivery();
    return request.number;
  }
  QByteArray& bytes = request.bytes;
  bytes.reserve(verb.size() + target.size() + body.size() + 160);
  bytes += verb + ' ' + target + " HTTP/1.1\r\nHost: " + _hostHeader + "\r\n";
  for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
  // Written for an empty body too, as 0, so the server knows where this request ends and the next
  // one begins.
  bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
  bytes += body;
  const quint64 number = request.number;
  _queued.push_back(std::move(request));
  pump();
  return number;
}

// A queued request is simply removed. A written one costs the connection: answers come in order,
// so those behind it would wait for its answer. The other written requests are handled by
// `onEnded`, which may send them again.
void HttpLine::abandon(quint64 number) {
  const auto matches = [number](const Request& request) { return request.number == number; };
  const auto queued = std::find_if(_queued.begin(), _queued.end(), matches);
  if (queued != _queued.end()) {
    _queued.erase(queued);
    return;
  }
  const auto written = std::find_if(_inFlight.begin(), _inFlight.end(), matches);
  if (written == _inFlight.end() || !_socket) return;
  written->abandoned = true;
  // Cleared so that `deliver` skips it, even if its answer turns up in the last bytes read.
  written->done = nullptr;
  onEnded(QNetworkReply::TimeoutError, QStringLiteral("the server did not answer in time"));
}

// Drops everything without calling a callback. A delivery already posted then finds an empty list.
void HttpLine::dropAll() {
  dropSocket();
  _queued.clear();
  _inFlight.clear();
  _outcomes.clear();
}

void HttpLine::connectSocket() {
  _ready = false;
  // Each connection gets a new reader, because a failed one cannot resume and leftover bytes must
  // not mix with the new stream.
  _reader.emplace(_maxAnswer);
  ++_connectionsOpened;
  const QString host = _origin.host();
  const auto port = static_cast<quint16>(_origin.port(defaultPort(_origin)));
  QAbstractSocket* socket = nullptr;
  // Small requests written back to back must not wait for each other's
  // acknowledgements; the option takes effect once there is a connection.
  const auto noDelay = [](QAbstractSocket* connected) {
    connected->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  };
  if (isHttps(_origin)) {
    auto* tls = new QSslSocket(this);
    connect(tls, &QSslSocket::connected, this, [tls, noDelay]() { noDelay(tls); });
    connect(tls, &QSslSocket::encrypted, this, [this, tls]() {
      if (tls != _socket) return;
      _ready = true;
      pump();
    });
    socket = tls;
    // Set before connecting, because the handlers ignore signals from a socket that is not the
    // current one.
    _socket = socket;
    tls->connectToHostEncrypted(host, port);
  } else {
    auto* plain = new QTcpSocket(this);
    connect(plain, &QTcpSocket::connected, this, [this, plain, noDelay]() {
      if (plain != _socket) return;
      noDelay(plain);
      _ready = true;
      pump();
    });
    socket = plain;
    _socket = socket;
    plain->connectToHost(host, port);
  }
  connect(socket, &QAbstractSocket::readyRead, this, [this, socket]() {
    if (socket == _socket) onReadable();
  });
  connect(socket, &QAbstractSocket::errorOccurred, this, [this, socket](QAbstractSocket::SocketError error) {
    if (socket == _socket) onEnded(networkErrorOf(error), socket->errorString());
  });
  // A close by the server can raise both an error and this signal. The first one handled clears
  // `_socket`, so the second does nothing.
  connect(socket, &QAbstractSocket::disconnected, this, [this, socket]() {
    if (socket == _socket)
      onEnded(QNetworkReply::RemoteHostClosedError, QStringLiteral("the server closed the connection"));
  });
}

// Moves the line forward after a change: it starts the idle timer, connects, or writes. While a
// connection is being set up it does nothing; the handler that sets `_ready` calls it again.
void HttpLine::pump() {
  if (_queued.empty()) {
    if (_inFlight.empty() && _socket) _idle.start(idleCloseMs);
    return;
  }
  _idle.stop();
  if (!_socket) {
    connectSocket();
    return;
  }
  if (!_ready) return;
  while (!_queued.empty() && static_cast<int>(_inFlight.size()) < _maxInFlight) {
    Request request = std::move(_queued.front());
    _queued.pop_front();
    // Counted when written, not when queued, so waiting for a connection does not use up a try.
    ++request.tries;
    _socket->write(request.bytes);
    // The order here is the order on the wire, which is what lets answers be matched without any
    // id.
    _inFlight.push_back(std::move(request));
  }
}

void HttpLine::onReadable() {
  QAbstractSocket* socket = _socket;
  const QByteArray bytes = socket->readAll();
  _reader->feed(bytes);
  bool closing = false;
  while (std::optional<HttpAnswer> answer = _reader->take()) {
    if (_inFlight.empty()) {
      // An answer nobody asked for: the connection is out of step.
      onEnded(QNetworkReply::ProtocolFailure, QStringLiteral("the server answered a request never sent"));
      return;
    }
    // Remembered rather than acted on, so that the connection is ended after the loop has handed
    // over the answers.
    closing = closing || answer->closeAfter;
    Outcome outcome;
    outcome.answer = std::move(answer);
    _outcomes.emplace_back(std::move(_inFlight.front().done), std::move(outcome));
    _inFlight.pop_front();
  }
  scheduleDelivery();
  if (_reader->failed()) {
    onEnded(QNetworkReply::ProtocolFailure, _reader->failureText());
    return;
  }
  if (closing) {
    // The server said this answer is its last; what was written after it
    // goes again on a new connection.
    onEnded(QNetworkReply::RemoteHostClosedError, QStringLiteral("the server closed the connection"));
    return;
  }
  // Answers have freed places in flight, so waiting requests can be written now.
  pump();
}

// The common end of a connection, whether by error, close, unreadable answer or abandoned request.
// It saves what the last bytes still answer, drops the socket, then sorts the remaining requests
// into failed and repeated. `_ready` is copied first because `dropSocket` clears it.
void HttpLine::onEnded(int networkError, const QString& why) {
  const bool wasReady = _ready;
  // The final answer may still sit in the socket's buffer, and dropping the socket would lose it.
  if (_socket && _socket->bytesAvailable() > 0 && _reader && !_reader->failed()) {
    _reader->feed(_socket->readAll());
  }
  if (_reader && !_reader->failed()) _reader->endOfStream();
  // Answers that the end of the stream completed are still answers.
  while (_reader && !_reader->failed() && !_inFlight.empty()) {
    std::optional<HttpAnswer> answer = _reader->take();
    if (!answer) break;
    Outcome outcome;
    outcome.answer = std::move(answer);
    _outcomes.emplace_back(std::move(_inFlight.front().done), std::move(outcome));
    _inFlight.pop_front();
  }
  const bool brokenAnswer = _reader && _reader->failed();
  const bool tooLarge = brokenAnswer && _reader->failure() == HttpAnswerReader::Failure::tooLarge;
  const QString readerWhy = brokenAnswer ? _reader->failureText() : QString();
  dropSocket();

  // The request whose answer broke off or was unreadable cannot be known
  // to have been handled or not: it fails.
  if (brokenAnswer && !_inFlight.empty()) {
    // Moved into a list of its own so that `failAll` ends this request alone; the ones behind it
    // may still go again.
    std::deque<Request> first;
    first.push_back(std::move(_inFlight.front()));
    _inFlight.pop_front();
    failAll(first, tooLarge ? QNetworkReply::UnknownContentError : QNetworkReply::ProtocolFailure, readerWhy,
            tooLarge);
  }
  if (!wasReady) {
    // Never reached the server: nothing queued will get further now.
    failAll(_inFlight, networkError, why);
    failAll(_queued, networkError, why);
  } else {
    // Requests written and unanswered go again (before those not written
    // yet, in their order) unless this was their second try.
    std::deque<Request> again;
    // With A on its second try, B and C on their first and D still queued, A fails. C and then B
    // are pushed to the front, so the queue becomes B, C, D.
    std::deque<Request> spent;
    for (Request& request : _inFlight) {
      if (request.abandoned) continue;
      (request.tries < maxTries ? again : spent).push_back(std::move(request));
    }
    _inFlight.clear();
    failAll(spent, networkError, why);
    while (!again.empty()) {
      _queued.push_front(std::move(again.back()));
      again.pop_back();
    }
  }
  scheduleDelivery();
  // Reconnects if anything is queued. The limit on tries keeps a server that drops each connection
  // from causing endless repeats.
  pump();
}

// `_socket` is cleared and the signals cut before the abort, which may emit `disconnected` at once
// and would lead back into `onEnded`. Deletion is deferred because this may run inside one of the
// socket's signals.
void HttpLine::dropSocket() {
  _idle.stop();
  _ready = false;
  if (!_socket) return;
  QAbstractSocket* socket = _socket;
  _socket = nullptr;
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

// Moves the callbacks into `_outcomes` and empties the list; the caller has to schedule the
// delivery.
void HttpLine::failAll(std::deque<Request>& requests, int networkError, const QString& why, bool tooLarge) {
  for (Request& request : requests) {
    Outcome outcome;
    outcome.networkError = networkError;
    outcome.failure = why;
    outcome.tooLarge = tooLarge;
    _outcomes.emplace_back(std::move(request.done), std::move(outcome));
  }
  requests.clear();
}

void HttpLine::scheduleDelivery() {
  // One posted call serves the outcomes gathered until it runs. Qt discards it if the line is
  // destroyed first.
  if (_outcomes.empty() || _deliveryScheduled) return;
  _deliveryScheduled = true;
  QMetaObject::invokeMethod(this, &HttpLine::deliver, Qt::QueuedConnection);
}

void HttpLine::deliver() {
  // Reset before the callbacks run, so that a `send` refused inside one can post a new delivery.
  // The swap keeps outcomes added meanwhile out of the list being walked.
  _deliveryScheduled = false;
  std::deque<std::pair<Done, Outcome>> outcomes;
  outcomes.swap(_outcomes);
  // A waiter resumed here may end this line's owner, and the line with it:
  // nothing below touches the line.
  for (auto& [done, outcome] : outcomes) {
    if (done) done(std::move(outcome));
  }
}

}  // namespace lumex
