#pragma once
// Checkpoints an SQLite database's write-ahead log in a worker of the app's
// pool instead of in the thread that commits. SQLite's automatic checkpoint
// runs inside the commit that leaves the log at 1 000 pages, and with
// synchronous=NORMAL that is where the log and the database file are synced
// to the disk: tens of milliseconds that the UI thread, when it commits,
// would wait. Here a commit that leaves the log at that size only starts a
// PASSIVE checkpoint through a connection of the worker's own, which never
// waits for, nor holds up, the store's readers and writers. A complete
// checkpoint lets the next writer start the log over, so its file keeps the
// size of about one checkpoint's worth of pages. (That writer's commit still
// syncs the log's new header, as SQLite does in every mode but OFF.)
//
// A killed process loses nothing: what was committed is in the log, which
// SQLite replays when the database is next opened, and a checkpoint cut
// short only leaves pages to copy again.

#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class QSqlDatabase;
struct sqlite3;

namespace lumex {

class WalCheckpointer : public std::enable_shared_from_this<WalCheckpointer> {
 public:
  // The log's size in pages from which a commit starts a checkpoint
  // (SQLite's own default for its automatic one).
  static constexpr int checkpointPages = 1000;

  // For the database at `databasePath`; checkpoints start only once resumed.
  static std::shared_ptr<WalCheckpointer> create(QString databasePath);
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Takes over the automatic checkpoint of `connection`, an open QSQLITE
  // connection to the database: its commits no longer checkpoint. Returns
  // false (and leaves it as it was) when the driver gives no SQLite handle.
  bool watch(const QSqlDatabase& connection);

  // Lets commits start checkpoints.
  void resume();
  // No checkpoint starts from now on; a running one is cut short and waited
  // for, so that its connection is closed when this returns. Returns whether
  // checkpoints were on (for resume() after).
  bool pause();

 private:
  explicit WalCheckpointer(QString databasePath);
  static int afterCommit(void* self, sqlite3* connection, const char* database, int pages);
  void run();
  void checkpoint();

  const QString _path;
  std::atomic<bool> _on{false};
  // A job is queued or running; commits meanwhile only mark it wanted again.
  std::atomic<bool> _scheduled{false};
  std::atomic<bool> _wanted{false};
  // Between the job and pause() only: the commits never take it.
  std::mutex _mutex;
  std::condition_variable _idle;
  bool _running = false;
  sqlite3* _connection = nullptr;
};

}  // namespace lumex
