#pragma once
// Downloads into files on a thread of their own. The network reply is read
// there and each piece is written there, so a large attachment costs the UI
// event loop one call at the end, not one per piece.

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <string>

namespace lumex {

class DownloadThread {
 public:
  // How a download ended. Only `done` leaves a file behind.
  struct Outcome {
    enum class Kind { done, refused, cancelled, transportFailed, statusRefused };
    Kind kind = Kind::done;
    // refused: why (too large, the file could not be written).
    std::string refusal;
    // refused: the file could not be written for lack of room on the disk.
    bool outOfSpace = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorString;
    int status = 0;
    QString reasonPhrase;
  };
  using Done = std::function<void(const Outcome&)>;

  // The thread starts with the first download.
  DownloadThread();
  // Stops every running download (their files are removed; their `done` is
  // never called) and joins the thread.
  ~DownloadThread();
  DownloadThread(const DownloadThread&) = delete;
  DownloadThread& operator=(const DownloadThread&) = delete;

  // GETs `request` into `path` (created or replaced); at most this much of
  // the answer waits unread, so memory stays at a few pieces however fast
  // the server sends. `done` runs once, on the calling thread's event loop,
  // after the file is closed (or removed). Returns the id for `cancel`.
  quint64 start(const QNetworkRequest& request, const QString& path, qint64 maxBytes, Done done);
  // Aborts the download: its file is removed and `done` gets `cancelled`,
  // unless it ended first.
  void cancel(quint64 id);

  // Qt's network thread reads the socket up to this much at a time into a
  // fresh buffer: small enough for the allocator to reuse its memory (a
  // first touch of fresh pages inside one read held a core for 10-30 ms on a
  // virtual machine) and for one read to end quickly.
  static constexpr qint64 readBufferBytes = qint64(64) * 1024;

 private:
  QThread _thread;
  // Lives on the download thread; deleted there when the thread ends.
  QObject* _worker = nullptr;
  // Lives on the calling thread; `done` is delivered through it, and calls
  // still queued when it goes are dropped.
  QObject _receiver;
  quint64 _nextId = 0;
};

}  // namespace lumex
