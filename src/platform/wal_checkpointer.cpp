#include "platform/wal_checkpointer.h"

#include <sqlite3.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QThreadPool>
#include <QVariant>

#include "platform/log.h"
#include "platform/worker_threads.h"

namespace lumex {

std::shared_ptr<WalCheckpointer> WalCheckpointer::create(QString databasePath) {
  return std::shared_ptr<WalCheckpointer>(new WalCheckpointer(std::move(databasePath)));
}

WalCheckpointer::WalCheckpointer(QString databasePath) : _path(std::move(databasePath)) {}

WalCheckpointer::~WalCheckpointer() = default;

bool WalCheckpointer::watch(const QSqlDatabase& connection) {
  const QVariant handle = connection.driver() ? connection.driver()->handle() : QVariant();
  if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0) return false;
  sqlite3* const database = *static_cast<sqlite3* const*>(handle.constData());
  if (database == nullptr) return false;
  // Takes the place of the hook through which SQLite checkpoints by itself.
  sqlite3_wal_hook(database, &WalCheckpointer::afterCommit, this);
  return true;
}

void WalCheckpointer::resume() {
  std::lock_guard lock(_mutex);
  _on = true;
}

bool WalCheckpointer::pause() {
  std::unique_lock lock(_mutex);
  const bool wasOn = _on.exchange(false);
  // Cuts the copying short; what is left is copied by a later checkpoint.
  if (_connection) sqlite3_interrupt(_connection);
  _idle.wait(lock, [this] { return !_running; });
  return wasOn;
}

int WalCheckpointer::afterCommit(void* self, sqlite3*, const char*, int pages) {
  // In the committing thread: no lock and no I/O here.
  auto* const checkpointer = static_cast<WalCheckpointer*>(self);
  if (pages < checkpointPages) return SQLITE_OK;
  checkpointer->_wanted = true;
  if (!checkpointer->_on || checkpointer->_scheduled.exchange(true)) return SQLITE_OK;
  workerPool()->start([job = checkpointer->shared_from_this()] {
    lowerWorkerThreadPriority();
    job->run();
  });
  return SQLITE_OK;
}

void WalCheckpointer::run() {
  for (;;) {
    _wanted = false;
    {
      std::lock_guard lock(_mutex);
      if (!_on) {
        _scheduled = false;
        return;
      }
      _running = true;
    }
    checkpoint();
    {
      std::lock_guard lock(_mutex);
      _running = false;
    }
    _idle.notify_all();
    // Commits during the checkpoint added pages it did not copy: once more,
    // unless a commit since has queued a job of its own.
    _scheduled = false;
    if (!_wanted || _scheduled.exchange(true)) return;
  }
}

void WalCheckpointer::checkpoint() {
  sqlite3* connection = nullptr;
  // Never creates the file: a store moved aside is no longer at the path.
  int result = sqlite3_open_v2(QFile::encodeName(_path).constData(), &connection,
                               SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  // A checkpoint needs the connection to have read the database once.
  if (result == SQLITE_OK)
    result = sqlite3_exec(connection, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
  bool started = false;
  if (result == SQLITE_OK) {
    std::lock_guard lock(_mutex);
    started = _on;
    if (started) _connection = connection;
  }
  if (started) {
    result = sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    std::lock_guard lock(_mutex);
    _connection = nullptr;
  }
  // Busy: another connection (another copy of the app) is checkpointing.
  if (result != SQLITE_OK && result != SQLITE_BUSY && result != SQLITE_INTERRUPT)
    qCWarning(lumexPlatformLog) << "cannot checkpoint the write-ahead log of" << _path << "-"
                                << sqlite3_errstr(result);
  sqlite3_close(connection);
}

}  // namespace lumex
