#pragma once
// One kept-alive HTTP/1.1 connection to the API server for small requests
// that come in runs (a catch-up reports each merged message delivered):
// a request goes out as soon as it is queued, up to `maxInFlight` without
// their answers, and the answers are read in the order the requests went
// out. Each costs a write and a share of a read on one socket, where a
// request of its own through the network manager costs several times that.
//
// Only requests that may safely reach the server twice belong here: when
// the server ends the connection before a request's answer began, the
// request goes again once on a new connection (a kept-alive connection may
// be closed by the server at any moment).
//
// Lives on one thread; `done` runs on it, never inside `send`.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include "core/api/http_answer_reader.h"

class QAbstractSocket;

namespace lumex {

class HttpLine : public QObject {
 public:
  struct Outcome {
    std::optional<HttpAnswer> answer;
    // Without an answer: a QNetworkReply::NetworkError code and why.
    int networkError = 0;
    QString failure;
    bool tooLarge = false;
  };
  using Done = std::function<void(Outcome)>;
  using Headers = QList<std::pair<QByteArray, QByteArray>>;

  static constexpr int defaultMaxInFlight = 16;
  // A connection with nothing to do is closed after this long.
  static constexpr int idleCloseMs = 30'000;

  // `origin` is an http or https address (its path is not used).
  HttpLine(const QUrl& origin, qint64 maxAnswerBytes, int maxInFlight = defaultMaxInFlight);
  // Drops the connection and every request; no `done` runs afterwards.
  ~HttpLine() override;

  static bool supports(const QUrl& origin);

  // `target` is the request's path and query, already encoded. A target
  // or header that would end a line, or an origin the line cannot reach,
  // fails the request (through `done`, later). Returns the request's
  // number for `abandon`.
  quint64 send(const QByteArray& verb, const QByteArray& target, const Headers& headers,
               const QByteArray& body, Done done);
  // Its caller stopped waiting (the answer did not come in time): the
  // request is forgotten, and when it was written, the connection it holds
  // up ends; the other requests waiting for answers on it go again on a
  // new one once, or fail when they had their second try.
  void abandon(quint64 request);

  // Ends the connection and forgets every request without answering any
  // (their waiters are ended by their owner).
  void dropAll();

  // For tests: connections opened so far.
  int connectionsOpened() const { return _connectionsOpened; }

 private:
  struct Request {
    quint64 number = 0;
    QByteArray bytes;
    Done done;
    int tries = 0;
    bool abandoned = false;
  };

  void connectSocket();
  void pump();
  void onReadable();
  void onEnded(int networkError, const QString& why);
  void dropSocket();
  void failAll(std::deque<Request>& requests, int networkError, const QString& why, bool tooLarge = false);
  // Runs the outcomes gathered meanwhile, outside any socket handler.
  void scheduleDelivery();
  void deliver();

  const QUrl _origin;
  const QByteArray _hostHeader;
  const qint64 _maxAnswer;
  const int _maxInFlight;
  // An http address, or https with a TLS backend at hand.
  const bool _reachable;
  QPointer<QAbstractSocket> _socket;
  // Whether the current connection was established: an end before that
  // is a refusal, after it the server closing a kept-alive connection.
  bool _ready = false;
  std::optional<HttpAnswerReader> _reader;
  std::deque<Request> _queued;
  std::deque<Request> _inFlight;
  std::deque<std::pair<Done, Outcome>> _outcomes;
  bool _deliveryScheduled = false;
  QTimer _idle;
  int _connectionsOpened = 0;
  quint64 _lastNumber = 0;
};

}  // namespace lumex
