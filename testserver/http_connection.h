#pragma once
// One client connection. Requests are read here rather than by a ready-made
// HTTP server so that every limit holds before a body is taken in: the head
// is parsed from the socket's buffer, the route's cap is checked against
// Content-Length, upload bodies go straight to a file, and a WebSocket
// upgrade is refused with 401 before the handshake when its bearer is not
// good. The socket's read buffer is bounded, so a client sending faster than
// it is read only fills the kernel's buffers.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <memory>
#include <optional>

#include "testserver/router.h"

namespace lumex::testserver {

class HttpFront;
class ServerCore;
struct Outcome;

class HttpConnection : public QObject {
  Q_OBJECT
 public:
  HttpConnection(QTcpSocket* socket, ServerCore& core, HttpFront& front);
  ~HttpConnection() override;

  // Whether the connection waits on an answer that a fault holds back.
  bool isHeld() const { return _state == State::held; }
  // Closes at once, whatever the state.
  void drop();
  // Handles a request that a `held` fault keeps waiting.
  void release();

  static QByteArray reasonPhrase(int status);

 private:
  // `draining`: a refusal went out with the body unread; what the client
  // still sends is read and dropped for a short while, so closing does not
  // reset the connection before the client has read the refusal.
  enum class State { head, body, handling, held, writing, draining, closed };

  void onReadyRead();
  void onTimeout();
  // Parses a complete head from the buffer; false while more is needed.
  bool takeHead();
  void readBody();
  void finishRequest();
  void answer(const Outcome& outcome);
  void respond(const HttpResponse& response);
  // Answers an error and closes: used when the rest of the input cannot be
  // trusted or was not read.
  void refuse(int status, const QString& code);
  void pumpFile();
  void afterResponse();
  void closeConnection();
  void startDraining();
  void endWritingWhenFlushed();
  void handOverUpgrade();
  void restartIdleTimer();

  QTcpSocket* _socket;
  ServerCore& _core;
  HttpFront& _front;
  QTimer _idle;
  // Runs from the end of the head to the end of the body: a body trickled in
  // byte by byte keeps the idle timer from running out, not this one.
  QTimer _bodyDeadline;
  State _state = State::head;
  bool _closeAfter = false;
  bool _drainAfter = false;
  HttpRequest _request;
  QString _target;
  qint64 _remaining = 0;
  std::unique_ptr<QFile> _bodyFile;
  std::unique_ptr<QFile> _responseFile;
  QElapsedTimer _started;
  bool _headMethodOnly = false;
  bool _releasable = false;
  std::optional<HttpResponse> _releaseAnswer;
  // Counted in the core's open requests until answered or dropped.
  bool _open = false;
  bool _openGet = false;
  void closeOpenRequest();
};

}  // namespace lumex::testserver
