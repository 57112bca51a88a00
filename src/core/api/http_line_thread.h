#pragma once
// The kept-alive line (HttpLine) on a thread of its own. A run of small
// requests (a catch-up reports each merged message delivered) is handed to
// it in one call; the requests are written and their answers read there,
// and the calling thread gets every outcome of the run in one call at its
// end. The line's work is what people wait for (a peer's "delivered"), so
// the thread keeps the usual priority; the calling thread never waits on it
// except in the destructor.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QThread>
#include <QUrl>
#include <functional>
#include <optional>
#include <vector>

#include "core/api/http_line.h"

namespace lumex {

class HttpLineThread {
 public:
  struct Request {
    QByteArray verb;
    // The request's address on the line's origin, read on the line's thread
    // (its path and query are what goes out).
    QString url;
    QByteArray body;
  };
  // One per request of the run, in its order; none for a request whose
  // answer had not come when the run was abandoned.
  using Outcomes = std::vector<std::optional<HttpLine::Outcome>>;
  using Done = std::function<void(Outcomes)>;

  // The thread starts with the first run.
  HttpLineThread(const QUrl& origin, qint64 maxAnswerBytes);
  // Forgets every run (no `done` runs any more) and joins the thread.
  ~HttpLineThread();
  HttpLineThread(const HttpLineThread&) = delete;
  HttpLineThread& operator=(const HttpLineThread&) = delete;

  // Sends the run's requests, all with `headers`, on the line. `done` runs
  // once on the calling thread's event loop, after the last outcome or the
  // run's abandon. Returns the run's id.
  quint64 sendRun(std::vector<Request> requests, HttpLine::Headers headers, Done done);
  // Its caller stopped waiting (the answers did not come in time): the run's
  // requests still without an answer are abandoned (see HttpLine::abandon),
  // and the run ends with what it has.
  void abandonRun(quint64 run);
  // Forgets every run without ending any and drops the connection.
  void dropAll();

 private:
  QThread _thread;
  // Lives on the line's thread; deleted there when the thread ends.
  QObject* _worker = nullptr;
  // Lives on the calling thread; `done` is delivered through it, and calls
  // still queued when it goes are dropped.
  QObject _receiver;
  quint64 _nextRun = 0;
};

}  // namespace lumex
