/*
 * Moves HttpLine's work to a separate thread and gathers the outcomes of its requests into one
 * call per run. Calls on HttpLineThread are queued to the worker, so a run's start reaches it
 * before an abandon of the same run. The worker keeps each run in a map by id, fills its slots as
 * answers come, and posts the whole vector to the receiver's thread once none is left or the run
 * is abandoned. While the thread runs, only the worker touches the map and the line, so neither
 * needs a lock.
 */
#include "core/api/http_line_thread.h"

#include <memory>
#include <unordered_map>
#include <utility>

namespace lumex {

namespace {

class LineWorker : public QObject {
 public:
  LineWorker(const QUrl& origin, qint64 maxAnswerBytes) : _origin(origin), _maxAnswer(maxAnswerBytes) {}

  void start(quint64 id, std::vector<HttpLineThread::Request> requests, const HttpLine::Headers& headers,
             HttpLineThread::Done done, QObject* receiver) {
    // Made here, so that its timer and sockets belong to this thread.
    if (!_line) _line = std::make_unique<HttpLine>(_origin, _maxAnswer);
    Run& run = _runs[id];
    run.done = std::move(done);
    run.receiver = receiver;
    // Slots start empty; `abandon` takes an empty slot to mean that the request still waits.
    run.outcomes.resize(requests.size());
    run.numbers.resize(requests.size());
    run.left = requests.size();
    // Without requests no outcome would ever count `left` down to zero, so the run ends here with
    // an empty vector.
    if (requests.empty()) {
      finish(id);
      return;
    }
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const HttpLineThread::Request& request = requests[i];
      const QUrl url(request.url);
      // The encoded form is plain ASCII, so Latin-1 loses nothing: an address ending in "/v1/a
      // b?x=1" goes out as "/v1/a%20b?x=1".
      QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
      if (url.hasQuery()) target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
      // The line answers later, never inside `send`: the run is complete
      // before its first outcome.
      run.numbers[i] =
          _line->send(request.verb, target, headers, request.body,
                      [this, id, i](HttpLine::Outcome outcome) { settle(id, i, std::move(outcome)); });
    }
  }

  // Does nothing for a run that has already ended. A run in the map implies that `start` made the
  // line.
  void abandon(quint64 id) {
    const auto found = _runs.find(id);
    if (found == _runs.end()) return;
    Run& run = found->second;
    for (std::size_t i = 0; i < run.outcomes.size(); ++i) {
      if (!run.outcomes[i]) _line->abandon(run.numbers[i]);
    }
    // Answers the line read before this but has not handed out yet reach
    // the run first: their delivery is queued ahead of this.
    QMetaObject::invokeMethod(
        this, [this, id]() { finish(id); }, Qt::QueuedConnection);
  }

  // Clearing the map is what silences the runs: an outcome or a queued `finish` that comes later
  // finds no entry and returns.
  void dropAll() {
    _runs.clear();
    if (_line) _line->dropAll();
  }

 private:
  struct Run {
    HttpLineThread::Done done;
    QObject* receiver = nullptr;
    HttpLineThread::Outcomes outcomes;
    std::vector<quint64> numbers;
    std::size_t left = 0;
  };

  void settle(quint64 id, std::size_t index, HttpLine::Outcome outcome) {
    const auto found = _runs.find(id);
    if (found == _runs.end()) return;
    Run& run = found->second;
    run.outcomes[index] = std::move(outcome);
    if (--run.left == 0) finish(id);
  }

  // Taking the run out of the map before posting makes `done` go out once at most: if late answers
  // complete an abandoned run, its queued `finish` finds nothing.
  void finish(quint64 id) {
    const auto found = _runs.find(id);
    if (found == _runs.end()) return;
    Run run = std::move(found->second);
    _runs.erase(found);
    QMetaObject::invokeMethod(
        run.receiver,
        [done = std::move(run.done), outcomes = std::move(run.outcomes)]() mutable {
          done(std::move(outcomes));
        },
        Qt::QueuedConnection);
  }

  const QUrl _origin;
  const qint64 _maxAnswer;
  std::unique_ptr<HttpLine> _line;
  std::unordered_map<quint64, Run> _runs;
};

}  // namespace

// The worker gets no parent, since Qt refuses to move an object with a parent to another thread.
HttpLineThread::HttpLineThread(const QUrl& origin, qint64 maxAnswerBytes)
    : _worker(new LineWorker(origin, maxAnswerBytes)) {
  _thread.setObjectName(QStringLiteral("api line"));
  _worker->moveToThread(&_thread);
  QObject::connect(&_thread, &QThread::finished, _worker, &QObject::deleteLater);
}

HttpLineThread::~HttpLineThread() {
  // The thread never ran, so no event loop could carry out a deferred delete.
  if (!_thread.isRunning()) {
    delete _worker;
    return;
  }
  auto* worker = static_cast<LineWorker*>(_worker);
  // The line and its socket go on their own thread, before it ends.
  QMetaObject::invokeMethod(
      worker, [worker]() { worker->dropAll(); }, Qt::BlockingQueuedConnection);
  // Must follow the blocking call: once the loop has quit, nothing would run that call and it
  // would never return.
  _thread.quit();
  _thread.wait();
}

quint64 HttpLineThread::sendRun(std::vector<Request> requests, HttpLine::Headers headers, Done done) {
  if (!_thread.isRunning()) _thread.start();
  const quint64 id = ++_nextRun;
  auto* worker = static_cast<LineWorker*>(_worker);
  QObject* receiver = &_receiver;
  QMetaObject::invokeMethod(
      worker,
      [worker, id, requests = std::move(requests), headers = std::move(headers), done = std::move(done),
       receiver]() mutable { worker->start(id, std::move(requests), headers, std::move(done), receiver); },
      Qt::QueuedConnection);
  return id;
}

void HttpLineThread::abandonRun(quint64 run) {
  // The thread starts with the first run and stops only in the destructor, so there is no run to
  // abandon yet.
  if (!_thread.isRunning()) return;
  auto* worker = static_cast<LineWorker*>(_worker);
  QMetaObject::invokeMethod(
      worker, [worker, run]() { worker->abandon(run); }, Qt::QueuedConnection);
}

void HttpLineThread::dropAll() {
  if (!_thread.isRunning()) return;
  auto* worker = static_cast<LineWorker*>(_worker);
  QMetaObject::invokeMethod(
      worker, [worker]() { worker->dropAll(); }, Qt::QueuedConnection);
}

}  // namespace lumex
