/*
 * Runs HTTP downloads on one background thread and writes their bodies to files there. The public
 * calls post to a worker living on that thread, which keeps running transfers by id; the table is
 * touched there alone, so it needs no lock. The reply's signals drive a transfer: arriving data is
 * drained into the file, and a finish, a refusal or a cancel leads to `end`, which takes the
 * transfer out of the table, settles its outcome and file, and posts the outcome to the receiver.
 * Destroying the object aborts what still runs and joins the thread.
 */
#include "core/api/download_thread.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <cerrno>
#include <memory>
#include <unordered_map>
#include <utility>

#include "platform/disk_space.h"
#include "platform/file_slices.h"
#include "platform/worker_threads.h"

namespace lumex {

namespace {

using Outcome = DownloadThread::Outcome;
using Kind = Outcome::Kind;

bool isSuccessStatus(int status) { return status >= 200 && status <= 299; }

// Everything here runs on the download thread.
class DownloadWorker : public QObject {
 public:
  // The file is opened before anything is requested, so an unwritable path causes no network
  // traffic. Such a transfer does not enter `_transfers`, yet its outcome still goes through
  // `deliver`, so `done` runs from the receiver's event loop as usual.
  void start(quint64 id, const QNetworkRequest& request, const QString& path, qint64 maxBytes,
             DownloadThread::Done done, QObject* receiver) {
    auto transfer = std::make_unique<Transfer>();
    transfer->file.setFileName(path);
    transfer->maxBytes = maxBytes;
    transfer->done = std::move(done);
    transfer->receiver = receiver;
    if (!transfer->file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      // Saved at once, because later calls may change `errno`.
      const int error = errno;
      Outcome outcome;
      outcome.kind = Kind::refused;
      outcome.outOfSpace = failedForLackOfSpace(transfer->file, error);
      outcome.refusal =
          "cannot write " + path.toStdString() + ": " + transfer->file.errorString().toStdString();
      deliver(*transfer, outcome);
      return;
    }
    // Made on first use, on the download thread; the worker itself is constructed on the caller's
    // thread, where the manager must not be used.
    if (!_network) _network = new QNetworkAccessManager(this);
    QNetworkReply* reply = _network->get(request);
    // The socket stops being read once this much waits here unread.
    reply->setReadBufferSize(DownloadThread::readBufferBytes);
    transfer->reply = reply;
    // The handlers below look the transfer up by id, so it has to be in the table first; a signal
    // for an id already gone does nothing.
    _transfers.emplace(id, std::move(transfer));
    QObject::connect(reply, &QNetworkReply::readyRead, this, [this, id]() {
      const auto found = _transfers.find(id);
      if (found == _transfers.end()) return;
      drain(*found->second);
      // `drain` just records a refusal. The transfer is ended here, after `drain` has returned,
      // because `end` destroys it.
      if (!found->second->refusal.empty()) end(id, false);
    });
    // An announced length over the cap ends the download before its body.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, this, [this, id]() {
      const auto found = _transfers.find(id);
      if (found == _transfers.end()) return;
      Transfer& transfer = *found->second;
      const QVariant status = transfer.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      const QVariant length = transfer.reply->header(QNetworkRequest::ContentLengthHeader);
      // The length of an error answer says nothing about the file, so such an answer is left for
      // `settle` to report by its status.
      if (!status.isValid() || !isSuccessStatus(status.toInt()) || !length.isValid()) return;
      if (length.toLongLong() <= transfer.maxBytes) return;
      transfer.refusal = "download larger than " + std::to_string(transfer.maxBytes) + " bytes";
      end(id, false);
    });
    QObject::connect(reply, &QNetworkReply::finished, this, [this, id]() { end(id, false); });
  }

  void cancel(quint64 id) { end(id, true); }

  // The thread is going: nobody waits for an answer any more.
  void abortAll() {
    // Disconnected before the abort: `abort` emits `finished` at once, and that handler would
    // erase from `_transfers` in the middle of this loop.
    for (auto& [id, transfer] : _transfers) {
      QObject::disconnect(transfer->reply, nullptr, this, nullptr);
      transfer->reply->abort();
      delete transfer->reply;
      transfer->file.close();
      transfer->file.remove();
    }
    _transfers.clear();
  }

 private:
  // One running download. A non-empty `refusal` marks it as refused, and `drain` writes nothing
  // more after that. `receiver` is borrowed, while `reply` is deleted by `end` or `abortAll`.
  struct Transfer {
    QNetworkReply* reply = nullptr;
    QFile file;
    qint64 maxBytes = 0;
    std::string refusal;
    bool outOfSpace = false;
    DownloadThread::Done done;
    QObject* receiver = nullptr;
  };

  // Only a successful answer's body reaches the file, as it arrives.
  static void drain(Transfer& transfer) {
    const QVariant status = transfer.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || !isSuccessStatus(status.toInt()) || !transfer.refusal.empty()) return;
    const QByteArray piece = transfer.reply->readAll();
    // Checked before writing, so the file does not grow past the cap. With a cap of 100 and 90
    // bytes written, a piece of 10 fits exactly, but one of 20 is refused whole.
    if (transfer.file.size() + piece.size() > transfer.maxBytes) {
      transfer.refusal = "download larger than " + std::to_string(transfer.maxBytes) + " bytes";
    } else if (writeInSlices(transfer.file, piece) != piece.size()) {
      refuseWrite(transfer, errno);
    }
  }

  // Takes the error number as a parameter because it must be read right after the failed write.
  static void refuseWrite(Transfer& transfer, int savedErrno) {
    transfer.outOfSpace = failedForLackOfSpace(transfer.file, savedErrno);
    transfer.refusal = "cannot write " + transfer.file.fileName().toStdString();
    if (transfer.outOfSpace) transfer.refusal += ": no space left on the disk";
  }

  // The order of the tests matters. `end` aborts an unfinished reply first, which gives the reply
  // an error of its own, so a cancel or a refusal must be recognized before that error is taken
  // for a transport failure.
  static Outcome settle(Transfer& transfer, bool cancelled) {
    Outcome outcome;
    QNetworkReply& reply = *transfer.reply;
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const auto error = reply.error();
    if (cancelled) {
      outcome.kind = Kind::cancelled;
    } else if (!transfer.refusal.empty()) {
      outcome.kind = Kind::refused;
    } else if (!status.isValid() ||
               (error != QNetworkReply::NoError && error < QNetworkReply::ProxyConnectionRefusedError)) {
      // Either no status came, or the connection failed later, as when it drops in the middle of a
      // 200 answer's body. A 404 also sets an error, but one with a higher code, so it passes on
      // to the status branch.
      outcome.kind = Kind::transportFailed;
      outcome.error = error;
      outcome.errorString = reply.errorString();
    } else if (!isSuccessStatus(status.toInt())) {
      outcome.kind = Kind::statusRefused;
      outcome.status = status.toInt();
      outcome.reasonPhrase = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    } else {
      // Bytes may still wait unread when the reply finishes. The flush matters too: `QFile`
      // buffers writes, so a full disk may show up only there.
      drain(transfer);
      if (transfer.refusal.empty() && !transfer.file.flush()) refuseWrite(transfer, errno);
      if (!transfer.refusal.empty()) outcome.kind = Kind::refused;
    }
    outcome.refusal = transfer.refusal;
    outcome.outOfSpace = outcome.kind == Kind::refused && transfer.outOfSpace;
    transfer.file.close();
    if (outcome.kind != Kind::done) transfer.file.remove();
    return outcome;
  }

  void end(quint64 id, bool cancelled) {
    const auto found = _transfers.find(id);
    if (found == _transfers.end()) return;
    // Taken out of the table before anything else, so a second `end` for the same id finds nothing
    // and `done` is not posted twice.
    const std::unique_ptr<Transfer> transfer = std::move(found->second);
    _transfers.erase(found);
    // Disconnected first: an abort reports `finished` at once.
    QObject::disconnect(transfer->reply, nullptr, this, nullptr);
    if (!transfer->reply->isFinished()) transfer->reply->abort();
    const Outcome outcome = settle(*transfer, cancelled);
    // Not deleted directly, since this may be running inside one of the reply's own signals.
    transfer->reply->deleteLater();
    deliver(*transfer, outcome);
  }

  static void deliver(Transfer& transfer, const Outcome& outcome) {
    QMetaObject::invokeMethod(
        transfer.receiver, [done = std::move(transfer.done), outcome]() { done(outcome); },
        Qt::QueuedConnection);
  }

  QNetworkAccessManager* _network = nullptr;
  std::unordered_map<quint64, std::unique_ptr<Transfer>> _transfers;
};

}  // namespace

// The worker has no parent, since Qt does not move an object with a parent to another thread.
DownloadThread::DownloadThread() : _worker(new DownloadWorker) {
  _thread.setObjectName(QStringLiteral("downloads"));
  _worker->moveToThread(&_thread);
  QObject::connect(&_thread, &QThread::finished, _worker, &QObject::deleteLater);
  // Downloads are background work: the UI thread goes first.
  QObject::connect(&_thread, &QThread::started, _worker, [] { lowerWorkerThreadPriority(); });
}

// A thread that was not started emits no `finished`, so the worker has to be deleted here.
DownloadThread::~DownloadThread() {
  if (!_thread.isRunning()) {
    delete _worker;
    return;
  }
  auto* worker = static_cast<DownloadWorker*>(_worker);
  // Blocks until the worker has handled the calls queued earlier and then aborted everything. It
  // would deadlock on the download thread itself. `_receiver` is destroyed after the join, so the
  // worker cannot post to a dead object.
  QMetaObject::invokeMethod(
      worker, [worker]() { worker->abortAll(); }, Qt::BlockingQueuedConnection);
  _thread.quit();
  _thread.wait();
}

quint64 DownloadThread::start(const QNetworkRequest& request, const QString& path, qint64 maxBytes,
                              Done done) {
  if (!_thread.isRunning()) _thread.start();
  // Ids start at 1. The counter has no lock, so calls have to come from one thread.
  const quint64 id = ++_nextId;
  auto* worker = static_cast<DownloadWorker*>(_worker);
  QObject* receiver = &_receiver;
  QMetaObject::invokeMethod(
      worker,
      [worker, id, request, path, maxBytes, done = std::move(done), receiver]() mutable {
        worker->start(id, request, path, maxBytes, std::move(done), receiver);
      },
      Qt::QueuedConnection);
  return id;
}

void DownloadThread::cancel(quint64 id) {
  auto* worker = static_cast<DownloadWorker*>(_worker);
  QMetaObject::invokeMethod(
      worker, [worker, id]() { worker->cancel(id); }, Qt::QueuedConnection);
}

}  // namespace lumex
