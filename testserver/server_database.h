#pragma once
// The server's state on disk: one SQLite database in the data folder, written
// through Qt SQL. Each request's changes are written in one transaction
// after it ran, so a killed server loses at most the request in flight.
// Records are stored one row each (key columns plus the record as JSON);
// messages and sync items are append-mostly and written incrementally.
// Commits only append to the write-ahead log (no sync on the request path);
// a thread of its own copies the log into the database file (the step that
// syncs) about once a second.

#include <QSqlQuery>
#include <QString>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "testserver/server_store.h"

namespace lumex::testserver {

class ServerDatabase {
 public:
  // Opens (creating when needed) the database in `dir`; null with `error`
  // set when it cannot be opened.
  static std::unique_ptr<ServerDatabase> open(const QString& dir, QString* error);
  ~ServerDatabase();
  ServerDatabase(const ServerDatabase&) = delete;
  ServerDatabase& operator=(const ServerDatabase&) = delete;

  // Puts everything stored into `store` (records already there with the same
  // key are replaced).
  bool load(ServerStore& store, QString* error);
  // Writes what changed since the last load or save: the records the store
  // marked as changed, appended messages and sync items, the clock; with
  // `everything`, every record is compared with its saved copy instead (a
  // net under marks a change might have missed). False (and nothing
  // written) on a database error; the marks stay for the next try.
  bool save(ServerStore& store, bool everything = false);
  // How many records (not messages or sync items) the last save wrote.
  int lastRecordWrites() const { return _lastRecordWrites; }
  // Forgets everything (the control surface's reset).
  void wipe();

 private:
  explicit ServerDatabase(QString connection) : _connection(std::move(connection)) {}
  void _startCheckpoints(const QString& path);
  void _stopCheckpoints();
  using Rows = std::map<QString, QByteArray>;
  static std::map<QString, Rows> documents(const ServerStore& store);
  static std::optional<QByteArray> document(const ServerStore& store, const QString& table,
                                            const QString& key);
  static QByteArray clockDocument(const ServerStore& store);

  // A prepared statement, kept for the next save.
  QSqlQuery& statement(const QString& sql);

  QString _connection;
  std::map<QString, QSqlQuery> _statements;
  std::map<QString, Rows> _saved;                 // table -> key -> stored JSON
  std::map<QString, size_t> _savedMessageCounts;  // chat id -> messages written
  std::map<QString, size_t> _savedSyncCounts;     // user id -> sync items written
  int _lastRecordWrites = 0;
  std::thread _checkpoints;
  std::mutex _checkpointsMutex;
  std::condition_variable _checkpointsWake;
  bool _checkpointsStop = false;
};

}  // namespace lumex::testserver
