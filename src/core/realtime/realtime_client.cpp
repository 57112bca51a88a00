/*
 * Keeps one WebSocket to the server open and carries JSON frames both ways. start(),
 * reconnectNow(), queued frames and the back-off timer all lead into _connect(), which runs one
 * attempt at a time, reads a token, opens a socket and either adopts it or schedules the next
 * attempt. _socket is set only for an opened, adopted connection, so it decides whether a frame is
 * written or queued. After stop() nothing connects until start() is called. Code that resumes
 * after a wait checks the lifetime guard before it touches members.
 */
#include "core/realtime/realtime_client.h"

#include <QNetworkRequest>
#include <QWebSocket>
#include <algorithm>
#include <array>

#include "core/api/net_log.h"
#include "core/config/app_config.h"
#include "platform/log.h"

namespace lumex {

namespace {

constexpr std::array<int, 6> backoffSeconds{1, 2, 4, 8, 16, 30};

}  // namespace

RealtimeClient::RealtimeClient(AccessTokenSource tokenSource, QObject* parent)
    : RealtimeClient(AppConfig::apiBaseUrl(), std::move(tokenSource), Clock::system(), parent) {}

RealtimeClient::RealtimeClient(const QString& baseUrl, AccessTokenSource tokenSource, Clock& clock,
                               QObject* parent)
    : QObject(parent), _baseUrl(baseUrl), _tokenSource(std::move(tokenSource)), _clock(clock) {}

RealtimeClient::~RealtimeClient() {
  // The waiters failed below resume at once: they find the client gone.
  _lifetime.end();
  _stopped = true;
  _dropSocket(false);
  _failConnectWaiters();
}

QUrl RealtimeClient::wsUri(const QString& baseUrl) {
  QUrl url(baseUrl);
  url.setScheme(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                    ? QStringLiteral("wss")
                    : QStringLiteral("ws"));
  // Replaces whatever path the base URL had; host and port stay.
  url.setPath(QStringLiteral("/v1/ws"));
  return url;
}

std::chrono::milliseconds RealtimeClient::backoffDelay(int failures) {
  // The count starts at zero: 0 waits 1 s, 5 waits 30 s, and the clamp keeps 6 and above at 30 s.
  const int index = std::clamp(failures, 0, int(backoffSeconds.size()) - 1);
  return std::chrono::seconds(backoffSeconds[size_t(index)]);
}

QCoro::Task<> RealtimeClient::start() {
  // Must be cleared first, because _connect returns at once while the client is stopped.
  _stopped = false;
  _attempts = 0;
  co_await _connect();
}

QCoro::Task<> RealtimeClient::stop() {
  // Set before anything else, so that an attempt still waiting for its token or socket, and the
  // waiters released below, find the client stopped and give up.
  _stopped = true;
  _reconnectTimer.reset();
  _reconnectPending = false;
  _dropSocket(true);
  _outbox.clear();
  _failConnectWaiters();
  co_return;
}

QCoro::Task<> RealtimeClient::reconnectNow() {
  if (_stopped) co_return;
  // Cancels the scheduled attempt; otherwise it would fire later and replace the connection made
  // here.
  _reconnectTimer.reset();
  _reconnectPending = false;
  _attempts = 0;
  co_await _connect();
}

void RealtimeClient::send(const Json& frame) {
  if (_socket) {
    _write(frame);
  } else {
    enqueue(frame);
  }
}

void RealtimeClient::enqueue(const Json& frame) {
  if (_stopped) return;
  if (_socket) {
    // send() and enqueue() hand over to each other only on opposite states of _socket, so the
    // calls cannot loop.
    send(frame);
    return;
  }
  _outbox.append(frame);
  // A frame queued during a back-off waits for the timer. Connecting here regardless would let
  // every outgoing frame cut the delay short.
  if (!_connecting && !_reconnectPending) fireAndForget(lumexNetLog(), "connect realtime", _connect());
}

QCoro::Task<bool> RealtimeClient::waitForConnection(std::chrono::milliseconds timeout) {
  if (_stopped) co_return false;
  if (_socket) co_return true;
  const auto alive = _lifetime.guard();
  // Join before an attempt starts, so even an attempt that ends at once is seen.
  auto waiter = std::make_shared<Completion<bool>>();
  _connectWaiters.append(waiter);
  if (!_connecting) fireAndForget(lumexNetLog(), "reconnect realtime", reconnectNow());
  auto timer = _clock.startTimer(timeout, this, [waiter]() { waiter->set(false); });
  const bool connected = co_await *waiter;
  if (!alive) co_return false;
  timer.reset();
  _connectWaiters.removeOne(waiter);
  if (connected) co_return true;
  if (_stopped) co_return false;
  if (_socket) co_return true;
  // After a failed or timed-out wait one more attempt is awaited, so the call can last longer than
  // the timeout. If another attempt is still running, this returns at once and the answer is
  // false.
  co_await reconnectNow();
  if (!alive) co_return false;
  co_return _socket != nullptr;
}

// Settles on whichever comes first: connected, disconnected, an error or the connect timeout. The
// handlers share ownership of the outcome, so it outlives this coroutine's frame if one of them
// still fires.
QCoro::Task<bool> RealtimeClient::_openChannel(QWebSocket* socket, QString token) {
  QNetworkRequest request(wsUri(_baseUrl));
  request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  const auto alive = _lifetime.guard();
  auto outcome = std::make_shared<Completion<bool>>();
  connect(socket, &QWebSocket::connected, socket, [outcome]() { outcome->set(true); });
  connect(socket, &QWebSocket::disconnected, socket, [outcome]() { outcome->set(false); });
  connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket,
          [outcome]() { outcome->set(false); });
  auto timer = _clock.startTimer(connectTimeout, socket, [outcome]() { outcome->set(false); });
  socket->open(request);
  const bool ready = co_await *outcome;
  if (!alive) co_return false;
  timer.reset();
  // Removes the opening handlers, which have the socket itself as receiver. _adopt then connects
  // the lasting ones with the client as receiver, and _dropSocket removes them by that.
  QObject::disconnect(socket, nullptr, socket, nullptr);
  co_return ready;
}

QCoro::Task<> RealtimeClient::_connect() {
  if (_stopped || _connecting) co_return;
  // Set before the first wait, so that a second call returns at once. Every exit below must clear
  // it while the client lives, or no later attempt could start.
  _connecting = true;
  const auto alive = _lifetime.guard();
  std::optional<QString> token;
  try {
    token = co_await _tokenSource();
  } catch (const std::exception&) {
    // An unreadable session counts as no session: no connection, no retries.
    logCaught(lumexNetLog(), "read the realtime token", std::current_exception());
    token.reset();
  }
  if (!alive) co_return;
  if (!token || token->isEmpty() || _stopped) {
    _connecting = false;
    _failConnectWaiters();
    co_return;
  }
  // The previous connection stays in use while the token is read and is detached only now; frames
  // sent from here on are queued until the new socket is adopted.
  _dropSocket(true);

  auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
  // The socket holds a message whole before handing it over: one far longer
  // than any frame read (up to three UTF-8 bytes a character) closes the
  // connection instead of growing memory as long as the server sends.
  socket->setMaxAllowedIncomingMessageSize(quint64(realtime::maxFrameChars) * 3 + 1024);
  const bool ready = co_await _openChannel(socket, *token);
  if (!alive) co_return;
  if (ready && _stopped) {
    // Stopped while the socket was opening: it must not stay up.
    socket->abort();
    socket->deleteLater();
    _connecting = false;
    co_return;
  }
  // Cleared before the waiters are released: one that resumes with a failure calls reconnectNow(),
  // which would do nothing while an attempt counts as running.
  _connecting = false;
  if (ready) {
    _adopt(socket);
    _upSinceMicros = _clock.nowMicros();
    // Queued frames go out before the waiters resume, so they precede whatever a waiter sends
    // next.
    _flushOutbox();
    _completeConnectWaiters();
  } else {
    socket->abort();
    socket->deleteLater();
    // Scheduled before the waiters fail, so that a waiter's reconnectNow() cancels this timer. The
    // other way round, the timer would be set on top of the attempt the waiter started.
    _scheduleReconnect();
    _failConnectWaiters();
  }
}

void RealtimeClient::_adopt(QWebSocket* socket) {
  _socket = socket;
  connect(socket, &QWebSocket::textMessageReceived, this, &RealtimeClient::_onMessage);
  // Binary frames are not listened to at all: they are dropped.
  // Qt reports a lost connection as an error and as a disconnect; the first
  // one detaches the socket, so one loss schedules one reconnection.
  connect(socket, &QWebSocket::disconnected, this, [this, socket]() { _onSocketLost(socket); });
  connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
          [this, socket]() { _onSocketLost(socket); });
}

void RealtimeClient::_onSocketLost(QWebSocket* socket) {
  if (socket != _socket) return;
  const auto upFor = std::chrono::microseconds(_clock.nowMicros() - _upSinceMicros);
  // A connection lost after 3 s without a frame keeps the count, so the waits go on growing; one
  // that lasted 10 s starts again at 1 s.
  if (upFor >= stableAfter) _attempts = 0;
  _scheduleReconnect();
}

void RealtimeClient::_dropSocket(bool closeGracefully) {
  if (!_socket) return;
  QWebSocket* socket = _socket;
  // The pointer is cleared and the handlers are removed before closing, because closing can emit
  // disconnected, which would otherwise count as a loss and schedule a reconnection.
  _socket = nullptr;
  QObject::disconnect(socket, nullptr, this, nullptr);
  if (closeGracefully) {
    socket->close();
  } else {
    socket->abort();
  }
  // Deletion is deferred because this can run inside one of the socket's own signals.
  socket->deleteLater();
}

void RealtimeClient::_scheduleReconnect() {
  if (_stopped) return;
  _dropSocket(false);
  _reconnectTimer.reset();
  // Read before the count goes up, so the first loss waits 1 s and the second 2 s.
  const auto delay = backoffDelay(_attempts);
  ++_attempts;
  _reconnectPending = true;
  _reconnectTimer = _clock.startTimer(delay, this, [this]() {
    // The handle is replaced or dropped later, not inside its own callback.
    _reconnectPending = false;
    fireAndForget(lumexNetLog(), "reconnect realtime", _connect());
  });
}

void RealtimeClient::_flushOutbox() {
  if (!_socket || _outbox.isEmpty()) return;
  // The queue is emptied before writing, so the loop walks a list that nothing else changes, in
  // the order the frames were queued.
  const QList<Json> frames = std::exchange(_outbox, {});
  for (const Json& frame : frames) _write(frame);
}

// Dereferences _socket unchecked; both callers test it first.
void RealtimeClient::_write(const Json& frame) { _socket->sendTextMessage(dumpJsonText(frame)); }

std::optional<Json> RealtimeClient::parseFrame(const QString& text) {
  if (text.size() > realtime::maxFrameChars) return std::nullopt;
  auto parsed = parseJsonText(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

void RealtimeClient::_onMessage(const QString& text) {
  _attempts = 0;  // the server is talking to us: the connection works
  const std::optional<Json> frame = parseFrame(text);
  if (!frame) return;
  emit events(*frame);
  // A frame the decoder rejects has still gone out through events() above.
  if (const std::optional<realtime::Event> event = realtime::decodeFrame(*frame)) emit received(*event);
}

void RealtimeClient::_completeConnectWaiters() {
  // Walks a copy, because a resumed waiter removes itself from _connectWaiters.
  const QList<Waiter> waiters = _connectWaiters;
  for (const Waiter& waiter : waiters) waiter->set(true);
}

void RealtimeClient::_failConnectWaiters() {
  const QList<Waiter> waiters = _connectWaiters;
  for (const Waiter& waiter : waiters) waiter->set(false);
}

}  // namespace lumex
