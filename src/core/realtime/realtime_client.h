#pragma once
// The one WebSocket through which the server pushes realtime events and the
// app sends call signalling. Authenticates the upgrade with the active
// account's token, publishes every incoming JSON object, holds outgoing
// frames while the connection is down and reconnects on a fixed back-off.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

#include "base/json/json.h"
#include "core/api/api_client.h"
#include "core/realtime/realtime_event.h"
#include "platform/clock.h"
#include "platform/completion.h"
#include "platform/lifetime.h"

class QWebSocket;

namespace lumex {

class RealtimeClient : public QObject {
  Q_OBJECT
 public:
  static constexpr std::chrono::milliseconds connectTimeout = std::chrono::seconds(10);
  // A connection counts as a success, and the back-off starts over, once it
  // has stayed up this long or a first frame has arrived: a server that
  // accepts the socket and closes it at once (a refused token) must not be
  // retried every second.
  static constexpr std::chrono::milliseconds stableAfter = std::chrono::seconds(10);

  // Connects to the configured API server.
  explicit RealtimeClient(AccessTokenSource tokenSource, QObject* parent = nullptr);
  RealtimeClient(const QString& baseUrl, AccessTokenSource tokenSource, Clock& clock,
                 QObject* parent = nullptr);
  ~RealtimeClient() override;

  // The socket address of an API base URL: "wss" for "https", else "ws";
  // the path is always "/v1/ws".
  static QUrl wsUri(const QString& baseUrl);

  // The wait before the reconnection after `failures` failed or lost
  // connections in a row: 1, 2, 4, 8, 16, then 30 s.
  static std::chrono::milliseconds backoffDelay(int failures);

  // The event one text frame carries: a JSON object, or none for anything
  // else (the frame is then dropped).
  static std::optional<Json> parseFrame(const QString& text);

  QCoro::Task<> start();
  QCoro::Task<> stop();
  void send(const Json& frame);
  void enqueue(const Json& frame);
  QCoro::Task<> reconnectNow();
  QCoro::Task<bool> waitForConnection(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  bool isConnected() const { return _socket != nullptr; }
  bool isConnecting() const { return _connecting; }
  bool isReconnectScheduled() const { return _reconnectPending; }

 signals:
  // One JSON object from the server per frame.
  void events(const lumex::Json& event);
  // The same frame decoded, for a frame the app reads (core/realtime's
  // decoder): the one place frames are read.
  void received(const lumex::realtime::Event& event);

 private:
  using Waiter = std::shared_ptr<Completion<bool>>;

  QCoro::Task<bool> _openChannel(QWebSocket* socket, QString token);
  QCoro::Task<> _connect();
  void _adopt(QWebSocket* socket);
  void _onSocketLost(QWebSocket* socket);
  void _dropSocket(bool closeGracefully);
  void _scheduleReconnect();
  void _flushOutbox();
  void _write(const Json& frame);
  void _onMessage(const QString& text);
  void _completeConnectWaiters();
  void _failConnectWaiters();

  QString _baseUrl;
  AccessTokenSource _tokenSource;
  Clock& _clock;
  QWebSocket* _socket = nullptr;
  std::unique_ptr<TimerHandle> _reconnectTimer;
  bool _reconnectPending = false;
  bool _stopped = true;
  bool _connecting = false;
  int _attempts = 0;
  qint64 _upSinceMicros = 0;
  QList<Json> _outbox;
  QList<Waiter> _connectWaiters;
  Lifetime _lifetime;
};

}  // namespace lumex
