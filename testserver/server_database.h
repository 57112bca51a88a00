#pragma once
// The server's state on disk: one SQLite database in the data folder, written
// through Qt SQL. Each request's changes are appended to a log of changes
// (changes-<n>.log) with one write(2) before it is answered, so a killed
// server loses at most the request in flight, and no request waits for the
// database. A thread of its own folds the log into the database, many
// requests per transaction, and deletes the files it folded. A start first
// folds whatever the log still holds.
// Records are stored one row each (key columns plus the record as JSON);
// messages and sync items are append-mostly and written incrementally.

#include <QSqlQuery>
#include <QString>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "testserver/change_log.h"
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
  // Writes what changed since the last load or save to the log: the records
  // the store marked as changed, appended messages and sync items, the clock;
  // with `everything`, every record is compared with its saved copy instead
  // (a net under marks a change might have missed). False (and nothing
  // written) when the log cannot be written; the marks stay for the next try.
  bool save(ServerStore& store, bool everything = false);
  // How many records (not messages or sync items) the last save wrote.
  int lastRecordWrites() const { return _lastRecordWrites; }
  // Forgets everything (the control surface's reset).
  void wipe();
  // Waits until everything saved so far is folded into the database; false
  // when the database refuses it (the log keeps it).
  bool waitFolded();

 private:
  struct Pending {
    quint64 seq = 0;
    int file = 0;  // the log file it is in
    QByteArray payload;
  };

  explicit ServerDatabase(QString connection, QString dir)
      : _connection(std::move(connection)), _dir(std::move(dir)) {}
  bool replay(QString* error);
  bool append(ChangeBatch batch);
  bool openLogFile(int index);
  void closeLogFile();
  void fold();
  void startFolding();
  void stopFolding();
  using Rows = std::map<QString, QByteArray>;
  std::map<QString, Rows> documents(const ServerStore& store) const;
  static std::optional<QByteArray> document(const ServerStore& store, const QString& table,
                                            const QString& key);
  static QByteArray clockDocument(const ServerStore& store);

  QString _connection;
  QString _dir;
  std::map<QString, Rows> _saved;                 // table -> key -> stored JSON
  std::map<QString, size_t> _savedMessageCounts;  // chat id -> messages written
  std::map<QString, size_t> _savedSyncCounts;     // user id -> sync items written
  int _lastRecordWrites = 0;
  // Users, devices and chats as last saved: nearly every request hands some
  // out unchanged, and comparing a copy costs far less than encoding.
  struct Copies {
    std::map<QString, UserRecord> users;
    std::map<QString, DeviceRecord> devices;
    std::map<QString, ChatRecord> chats;
  };
  Copies _copies;
  bool unchangedSinceSaved(const ServerStore& store, const QString& table, const QString& key) const;
  void keepCopy(const ServerStore& store, const QString& table, const QString& key);

  // The log file written now, and the next record's number.
  int _logFd = -1;
  int _logIndex = 0;
  int _firstLogIndex = 1;  // this run's first
  qint64 _logSize = 0;
  quint64 _nextSeq = 1;

  // Shared with the folding thread.
  std::thread _folder;
  std::mutex _mutex;
  std::condition_variable _wake;    // records to fold, or stop
  std::condition_variable _folded;  // a fold ended
  std::deque<Pending> _queue;
  quint64 _foldedSeq = 0;
  bool _foldFailed = false;
  bool _folderWaits = false;
  bool _hurry = false;  // someone waits for the fold
  bool _stop = false;
};

}  // namespace lumex::testserver
