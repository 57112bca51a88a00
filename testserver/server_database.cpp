/*
 * Keeps the server's state in an SQLite file, with a change log in front of it so that saving
 * costs one file append. open creates the tables, replays logs left by an earlier run and starts
 * the folding thread; load then fills the store. save works out which rows differ from what was
 * last written and hands them to append as one numbered record, which goes to the log and to a
 * queue. The folding thread applies queued records in batches and deletes logs it has finished.
 * Record numbers run without gaps, and the last one folded is stored with the data, so a restart
 * knows where to resume.
 */
#include "testserver/server_database.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include "testserver/record_codec.h"

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace lumex::testserver {

namespace {
// Tables of whole records: key -> record JSON.
const char* const kDocumentTables[] = {
    "users",   "devices", "phone_auth",    "email_changes", "email_codes", "alert_tokens", "chats",
    "prekeys", "files",   "upload_tokens", "stories",       "calls",       "meta"};

// A log file this long is closed and the next one started, so the folded
// ones can be deleted.
constexpr qint64 kLogFileBytes = 4 * 1024 * 1024;
// How long the folder waits for more records once one came.
constexpr std::chrono::milliseconds kGatherTime(20);

QByteArray dump(const Json& value) { return dumpJsonBytes(value); }

// Bytes that do not parse become a default Json value instead of an error, so the decoders in load
// must cope with missing fields.
Json parsed(const QVariant& value) {
  auto json = parseJson(value.toByteArray());
  return json ? *json : Json();
}

// Expects a prepared and bound query. The reason for a failure is passed on only when the caller
// gave somewhere to put it.
bool run(QSqlQuery& query, QString* error = nullptr) {
  if (query.exec()) return true;
  if (error) *error = query.lastError().text();
  return false;
}

// Compares contents, not pointers. It guards the statements that splice a table name into SQL,
// where a bound parameter cannot stand for a name.
bool documentTable(QByteArrayView name) {
  return std::any_of(std::begin(kDocumentTables), std::end(kDocumentTables),
                     [&](const char* table) { return name == QByteArrayView(table); });
}

QString logFileName(int index) { return QStringLiteral("changes-%1.log").arg(index); }

// The log files in `dir` by their number.
std::map<int, QString> logFiles(const QDir& dir) {
  // Ordered by number, not by name: changes-10.log must come after changes-9.log, which a sort by
  // text would reverse, and replay depends on that order.
  std::map<int, QString> out;
  for (const QString& name : dir.entryList({QStringLiteral("changes-*.log")}, QDir::Files)) {
    bool ok = false;
    // Cuts the 8 characters of the prefix and the 4 of the suffix: "changes-12.log" has 14
    // characters, so mid(8, 2) gives "12". Names without a positive number there are ignored. A
    // log renamed to end in ".damaged" no longer matches the pattern, so it is never replayed.
    const int index = name.mid(8, name.size() - 12).toInt(&ok);
    if (ok && index > 0) out.emplace(index, name);
  }
  return out;
}

// Writes changes through one connection, each statement prepared once.
class Applier {
 public:
  // The false keeps Qt from opening a closed connection by itself. The connection must belong to
  // the thread that uses the applier, since Qt ties a connection to the thread that created it.
  explicit Applier(const QString& connection) : _db(QSqlDatabase::database(connection, false)) {}

  // Turns one change into one statement, or several for a wipe, and stops at the first failure
  // with the reason in error. It neither begins nor commits: the caller puts a transaction around
  // many changes and rolls all of them back on false.
  bool apply(const StoredChange& change) {
    const auto& f = change.fields;
    const auto text = [](const QByteArray& bytes) { return QString::fromUtf8(bytes); };
    switch (change.kind) {
      case StoredChange::putRecord:
      case StoredChange::removeRecord: {
        // The table's name goes into the statement: only ours.
        if (!documentTable(f[0])) return fail(QStringLiteral("unknown table"));
        const QString table = QString::fromLatin1(f[0]);
        if (change.kind == StoredChange::removeRecord) {
          QSqlQuery& query = statement(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(table));
          query.bindValue(0, text(f[1]));
          return exec(query);
        }
        QSqlQuery& query =
            statement(QStringLiteral("INSERT OR REPLACE INTO %1 (id, data) VALUES (?, ?)").arg(table));
        query.bindValue(0, text(f[1]));
        query.bindValue(1, text(f[2]));
        return exec(query);
      }
      // The fields are chat id, message id and the encoded message; number is the message's index
      // in its chat and becomes seq, by which load restores the order.
      case StoredChange::addMessage: {
        QSqlQuery& query = statement(
            QStringLiteral("INSERT OR REPLACE INTO messages (chat_id, id, seq, data) VALUES (?, ?, ?, ?)"));
        query.bindValue(0, text(f[0]));
        query.bindValue(1, text(f[1]));
        query.bindValue(2, change.number);
        query.bindValue(3, text(f[2]));
        return exec(query);
      }
      // Replaces only the data, so the message keeps its seq and its place in the chat. An update
      // that matches no row is not an error.
      case StoredChange::updateMessage: {
        QSqlQuery& query =
            statement(QStringLiteral("UPDATE messages SET data = ? WHERE chat_id = ? AND id = ?"));
        query.bindValue(0, text(f[2]));
        query.bindValue(1, text(f[0]));
        query.bindValue(2, text(f[1]));
        return exec(query);
      }
      case StoredChange::addSyncItem: {
        QSqlQuery& query =
            statement(QStringLiteral("INSERT OR REPLACE INTO sync_items (user_id, seq, created_at, kind, "
                                     "payload) VALUES (?, ?, ?, ?, ?)"));
        query.bindValue(0, text(f[0]));
        query.bindValue(1, change.number);
        query.bindValue(2, text(f[1]));
        query.bindValue(3, text(f[2]));
        query.bindValue(4, text(f[3]));
        return exec(query);
      }
      // Empties the record tables, messages and sync items but leaves folded_changes alone: record
      // numbers continue after a wipe, and starting them over would make replay skip new records
      // as already folded.
      case StoredChange::wipe: {
        QStringList tables{QStringLiteral("messages"), QStringLiteral("sync_items")};
        for (const char* table : kDocumentTables) tables << QLatin1String(table);
        for (const QString& table : tables) {
          QSqlQuery& query = statement(QStringLiteral("DELETE FROM %1").arg(table));
          if (!exec(query)) return false;
        }
        return true;
      }
    }
    return fail(QStringLiteral("unknown change"));
  }

  // Notes, with the changes, the last record folded.
  bool setFolded(quint64 seq) {
    // The id is fixed at 0, so the table holds a single row that is replaced each time. This has
    // to run in the same transaction as the changes it covers; otherwise a kill between the two
    // would leave the number and the data in disagreement.
    QSqlQuery& query =
        statement(QStringLiteral("INSERT OR REPLACE INTO folded_changes (id, seq) VALUES (0, ?)"));
    query.bindValue(0, static_cast<qint64>(seq));
    return exec(query);
  }

  QString error;

 private:
  bool fail(const QString& why) {
    error = why;
    return false;
  }
  bool exec(QSqlQuery& query) { return run(query, &error); }
  // Prepares a statement the first time its text is seen and reuses it afterwards. The returned
  // reference stays valid when more statements are added, because std::map does not move its
  // elements.
  QSqlQuery& statement(const QString& sql) {
    auto it = _statements.find(sql);
    if (it == _statements.end()) {
      QSqlQuery query(_db);
      query.prepare(sql);
      it = _statements.emplace(sql, std::move(query)).first;
    }
    return it->second;
  }

  QSqlDatabase _db;
  std::map<QString, QSqlQuery> _statements;
};
}  // namespace

// Returns null with the reason in error when a step fails. The order matters: replay needs the
// tables, and the folding thread may start only once replay has set the record numbers and opened
// a log file.
std::unique_ptr<ServerDatabase> ServerDatabase::open(const QString& dir, QString* error) {
  // A random name per instance, because Qt's connection names are shared by the whole process and
  // adding a second connection under the same name would replace the first.
  const QString connection = QStringLiteral("lumex-testserver-") + QUuid::createUuid().toString(QUuid::Id128);
  // Created before the QSqlDatabase handle so that on an early return it is destroyed after it:
  // the destructor removes the connection, which Qt wants done when no handle or query uses it any
  // more.
  std::unique_ptr<ServerDatabase> database(new ServerDatabase(connection, dir));
  QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
  db.setDatabaseName(QDir(dir).filePath(QStringLiteral("server.sqlite")));
  if (!db.open()) {
    *error = db.lastError().text();
    return nullptr;
  }
  QSqlQuery query(db);
  // Requests never wait for the database: they append to the log, and the
  // folding thread commits and checkpoints.
  QStringList statements{QStringLiteral("PRAGMA journal_mode=WAL"),
                         QStringLiteral("PRAGMA synchronous=NORMAL")};
  // These tables share one shape, a key and the record's JSON, so one INSERT and one DELETE text
  // serve them all. Messages and sync items get their own tables below because they are ordered by
  // seq.
  for (const char* table : kDocumentTables) {
    statements << QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (id TEXT PRIMARY KEY, data TEXT NOT NULL)")
                      .arg(QLatin1String(table));
  }
  statements << QStringLiteral(
                    "CREATE TABLE IF NOT EXISTS messages (chat_id TEXT NOT NULL, id TEXT NOT NULL, "
                    "seq INTEGER NOT NULL, data TEXT NOT NULL, PRIMARY KEY (chat_id, id))")
             << QStringLiteral(
                    "CREATE TABLE IF NOT EXISTS sync_items (user_id TEXT NOT NULL, seq INTEGER NOT NULL, "
                    "created_at TEXT NOT NULL, kind TEXT NOT NULL, payload TEXT NOT NULL, "
                    "PRIMARY KEY (user_id, seq))")
             << QStringLiteral(
                    "CREATE TABLE IF NOT EXISTS folded_changes (id INTEGER PRIMARY KEY CHECK (id = 0), "
                    "seq INTEGER NOT NULL)");
  for (const QString& statement : statements) {
    if (!query.exec(statement)) {
      *error = query.lastError().text();
      return nullptr;
    }
  }
  if (!database->replay(error)) return nullptr;
  database->startFolding();
  return database;
}

// Applies the records that an earlier run logged but did not fold, all in one transaction, then
// clears the old logs away and opens a new one. A database or file error refuses the start and
// leaves the logs as they were, while damaged log content only ends the replay early.
bool ServerDatabase::replay(QString* error) {
  QSqlDatabase db = QSqlDatabase::database(_connection);
  quint64 folded = 0;
  {
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("SELECT seq FROM folded_changes WHERE id = 0"))) {
      *error = query.lastError().text();
      return false;
    }
    // A new database has no row here, so folded stays 0 and the first record expected is number 1.
    if (query.next()) folded = query.value(0).toULongLong();
  }
  const QDir dir(_dir);
  const std::map<int, QString> files = logFiles(dir);
  // One transaction covers all files, and they are deleted only after the commit. A kill in
  // between does no harm: the next start finds the same records with numbers up to folded and
  // skips them.
  if (!db.transaction()) {
    *error = db.lastError().text();
    return false;
  }
  quint64 last = folded;
  // Past a damaged record nothing can be folded in order: those files are
  // kept aside (renamed) rather than deleted.
  bool stopped = false;
  std::vector<QString> keptAside;
  {
    Applier applier(_connection);
    bool failed = false;
    for (const auto& [index, name] : files) {
      if (stopped) {
        // Records here would follow the gap, and applying them without the missing ones could put
        // newer changes on an older state.
        keptAside.push_back(name);
        continue;
      }
      QFile file(dir.filePath(name));
      if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        db.rollback();
        return false;
      }
      const qint64 size = file.size();
      // A log that was opened but never appended to has no bytes, and a mapping of length zero
      // fails, so it is read as an empty view instead.
      const uchar* mapped = size > 0 ? file.map(0, size) : nullptr;
      if (size > 0 && !mapped) {
        *error = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
        db.rollback();
        return false;
      }
      const QByteArrayView bytes(reinterpret_cast<const char*>(mapped), size);
      // Returning true goes on to the next record, false ends the reading. With folded at 7,
      // records 6 and 7 are skipped and 8 is applied; if 10 comes next, 9 is missing and the
      // replay stops with last at 8. The payload views point into the mapping, so file has to
      // outlive this call.
      const auto read = change_log::readRecords(bytes, [&](quint64 seq, QByteArrayView payload) {
        if (seq <= folded) return true;  // folded before the server stopped
        const auto changes = change_log::readChanges(payload);
        // A record missing in between, or one that says nothing sensible.
        if (seq != last + 1 || !changes) {
          stopped = true;
          return false;
        }
        for (const StoredChange& change : *changes) {
          if (!applier.apply(change)) {
            failed = true;
            return false;
          }
        }
        // Advances only once all of the record's changes went in, since this number is what
        // setFolded stores and what the next record is checked against.
        last = seq;
        return true;
      });
      // The database refused a change, which is not the same as a damaged log: everything is
      // rolled back and the files stay under their names, so another start can try again.
      if (failed) {
        *error = applier.error;
        db.rollback();
        return false;
      }
      // A record cut short is the request a kill interrupted: never answered.
      if (read.damaged || stopped) {
        // The sound records in front of the damage have been applied and are committed below. The
        // file is still kept whole, under another name, together with the files after it.
        stopped = true;
        keptAside.push_back(name);
      }
    }
    // Skipped when no new record was applied, as the stored number is then already right.
    if (last != folded && !applier.setFolded(last)) {
      *error = applier.error;
      db.rollback();
      return false;
    }
  }
  if (!db.commit()) {
    *error = db.lastError().text();
    db.rollback();
    return false;
  }
  for (const auto& [index, name] : files) {
    if (std::find(keptAside.begin(), keptAside.end(), name) != keptAside.end()) {
      const QString aside = name + QStringLiteral(".damaged");
      // QFile::rename does not overwrite, so an older file kept under the same name has to go
      // first.
      QFile::remove(dir.filePath(aside));
      QFile::rename(dir.filePath(name), dir.filePath(aside));
      qWarning("lumex-testserver: %s holds changes that cannot be read; it is kept as %s", qPrintable(name),
               qPrintable(aside));
    } else {
      QFile::remove(dir.filePath(name));
    }
  }
  // No lock is needed: the folding thread does not exist yet.
  _foldedSeq = last;
  _nextSeq = last + 1;
  // Goes past the highest number found, even if that file was set aside: with files 3 and 4 the
  // new log is 5, and in an empty folder it is 1.
  const int next = files.empty() ? 1 : files.rbegin()->first + 1;
  // The folding thread starts deleting finished logs from this number on.
  _firstLogIndex = next;
  if (!openLogFile(next)) {
    *error = QStringLiteral("cannot write %1").arg(dir.filePath(logFileName(next)));
    return false;
  }
  return true;
}

// Closes the current log first, so on failure no log is open. _logIndex changes only on success,
// which lets append try the same number again later. Outside Unix this returns false, and so
// replay and open fail there.
bool ServerDatabase::openLogFile(int index) {
  closeLogFile();
#ifdef Q_OS_UNIX
  const QByteArray path = QFile::encodeName(QDir(_dir).filePath(logFileName(index)));
  // O_APPEND matters after a failed write: append shortens the file with ftruncate, and without
  // the flag the next write would start at the old offset and leave a gap of zero bytes. O_TRUNC
  // drops whatever a file of that number held, and the mode gives access to the owner only.
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  _logFd = fd;
  _logIndex = index;
  _logSize = 0;
  return true;
#else
  Q_UNUSED(index);
  return false;
#endif
}

// May be called with no log open. Setting the descriptor to -1 is what tells append to open a new
// file.
void ServerDatabase::closeLogFile() {
#ifdef Q_OS_UNIX
  if (_logFd >= 0) ::close(_logFd);
#endif
  _logFd = -1;
}

// Writes the batch as one record and queues it for folding; an empty batch succeeds without using
// a number. On false nothing was queued and _nextSeq is unchanged, so the next record takes the
// same number and the sequence keeps no gap.
bool ServerDatabase::append(ChangeBatch batch) {
  if (batch.empty()) return true;
#ifdef Q_OS_UNIX
  // No log is open when moving to the next file failed earlier or the current one had to be given
  // up; the attempt is repeated here.
  if (_logFd < 0 && !openLogFile(_logIndex + 1)) return false;
  QByteArray payload = batch.take();
  const QByteArray bytes = change_log::record(_nextSeq, payload);
  // One write(2): once it returns, the change is the system's, and outlives
  // a kill of this process.
  qsizetype written = 0;
  while (written < bytes.size()) {
    const ssize_t n =
        ::write(_logFd, bytes.constData() + written, static_cast<size_t>(bytes.size() - written));
    // A signal arrived before any byte was written, so the same write is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Cut off what was written, or go on in a new file; either way no
      // record is left half-written in front of the next one.
      if (written > 0 && ::ftruncate(_logFd, _logSize) != 0) closeLogFile();
      return false;
    }
    written += n;
  }
  // Grows by whole records only, which is why it is the length to cut back to after a write that
  // failed midway.
  _logSize += bytes.size();
  bool folderWaits = false;
  {
    std::lock_guard lock(_mutex);
    // The file number is taken before a possible switch to the next file below, because the
    // folding thread uses it to decide which logs can be deleted. The payload is moved, so the
    // record is folded from memory without reading the log again.
    _queue.push_back(Pending{_nextSeq, _logIndex, std::move(payload)});
    // Read under the same lock as the push: if the folding thread is not waiting now, it will look
    // at the queue before it sleeps, so no record is left lying without a wake-up.
    folderWaits = _folderWaits;
  }
  // A busy folder takes it with the next round anyway: no wake-up call.
  if (folderWaits) _wake.notify_one();
  ++_nextSeq;
  // The record that crosses the limit stays in this file, so a log can exceed 4194304 bytes by
  // part of its last record. The result is ignored because this batch is already written; the next
  // append opens the file if it failed here.
  if (_logSize >= kLogFileBytes) openLogFile(_logIndex + 1);
  return true;
#else
  return false;
#endif
}

void ServerDatabase::startFolding() {
  _folder = std::thread([this] { fold(); });
}

// Body of the folding thread: waits for records, gathers them briefly, applies them in one
// transaction and then reports the new _foldedSeq. A failed round keeps its records in taken and
// tries again after a second.
void ServerDatabase::fold() {
  // A connection of its own, because Qt allows a connection to be used only in the thread that
  // created it.
  const QString connection = _connection + QStringLiteral("-folding");
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    db.setDatabaseName(QDir(_dir).filePath(QStringLiteral("server.sqlite")));
    const bool opened = db.open();
    // Set again here because synchronous belongs to a connection, whereas the WAL mode is stored
    // in the database file.
    if (opened) QSqlQuery(db).exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    {
      // Lives in an inner block so that its prepared queries are gone before the connection is
      // closed and removed.
      Applier applier(connection);
      const QDir dir(_dir);
      int removeFrom = _firstLogIndex;
      std::vector<Pending> taken;  // not folded yet
      std::unique_lock lock(_mutex);
      while (true) {
        // After a failed round taken still holds records, so the loop goes straight to the retry
        // without waiting for new ones.
        if (taken.empty()) {
          _folderWaits = true;
          _wake.wait(lock, [&] { return _stop || !_queue.empty(); });
          _folderWaits = false;
          // Gathers what comes meanwhile: many requests share a commit.
          _wake.wait_for(lock, kGatherTime, [&] { return _stop || _hurry; });
        }
        // Appends behind records left from a failed round, which keeps them in number order;
        // taken.back() is therefore the newest.
        while (!_queue.empty()) {
          taken.push_back(std::move(_queue.front()));
          _queue.pop_front();
        }
        if (taken.empty()) break;  // stopped with nothing left
        // The database work runs without the lock, so append can queue records while a commit is
        // under way.
        lock.unlock();
        // Everything waiting goes in one transaction.
        bool ok = opened && db.transaction();
        if (ok) {
          for (const Pending& pending : taken) {
            // Written by this process a moment ago: always readable.
            const auto changes = change_log::readChanges(pending.payload);
            if (!changes) continue;
            // Once one change fails the rest are not applied, and the rollback below undoes the
            // whole round.
            for (const StoredChange& change : *changes) ok = ok && applier.apply(change);
          }
          ok = ok && applier.setFolded(taken.back().seq) && db.commit();
          if (!ok) db.rollback();
        }
        if (ok) {
          // Files before the one last folded from are folded whole.
          for (; removeFrom < taken.back().file; ++removeFrom)
            QFile::remove(dir.filePath(logFileName(removeFrom)));
        } else {
          qWarning("lumex-testserver: could not fold changes into the database (%s); retrying",
                   qPrintable(opened ? applier.error : db.lastError().text()));
        }
        lock.lock();
        // Lets waitFolded return after a failed round instead of waiting for as long as the
        // retries go on.
        _foldFailed = !ok;
        if (ok) {
          // Set under the lock and only after the commit, so a waiter that sees this number can
          // rely on the rows being in the database.
          _foldedSeq = taken.back().seq;
          taken.clear();
        }
        _folded.notify_all();
        if (!ok) {
          // The log keeps them; a stopping server leaves them to the next start.
          if (_stop) break;
          // Pauses before the retry; only a stop ends the pause early, and new records just gather
          // in the queue.
          _wake.wait_for(lock, std::chrono::seconds(1), [&] { return _stop; });
          if (_stop) break;
        }
      }
    }
    db.close();
  }
  // Runs after the block above has destroyed the handle, since Qt complains about removing a
  // connection that is still in use.
  QSqlDatabase::removeDatabase(connection);
}

// Does nothing when no thread was started, as after a failed open, or when it was already joined.
// Once it returns, the members shared with the thread can be read without the lock.
void ServerDatabase::stopFolding() {
  if (!_folder.joinable()) return;
  {
    std::lock_guard lock(_mutex);
    _stop = true;
  }
  _wake.notify_all();
  _folder.join();
}

// Blocks until everything appended so far is in the database: with _nextSeq at 12 the target is
// 11. Returns false when the latest round failed, even if that was before this call, or when no
// folding thread is there to wait for.
bool ServerDatabase::waitFolded() {
  std::unique_lock lock(_mutex);
  // Ends the gathering pause at once, so the caller does not sit through its 20 ms.
  _hurry = true;
  _wake.notify_all();
  const quint64 target = _nextSeq - 1;
  _folded.wait(lock, [&] { return _foldedSeq >= target || _foldFailed || !_folder.joinable(); });
  _hurry = false;
  return _foldedSeq >= target;
}

ServerDatabase::~ServerDatabase() {
  // Folds what is left; the last connection to close copies the database's
  // own log into it.
  stopFolding();
  closeLogFile();
  // The logs are deleted only when the last record written is folded, for example 11 folded and 12
  // next. Otherwise they stay for the next open to replay. Files set aside as damaged are not
  // listed by logFiles and remain.
  if (_logIndex > 0 && _foldedSeq + 1 == _nextSeq) {
    const QDir dir(_dir);
    for (const auto& [index, name] : logFiles(dir)) QFile::remove(dir.filePath(name));
  }
  {
    // The handle gets its own block because it must be gone before removeDatabase.
    QSqlDatabase db = QSqlDatabase::database(_connection, false);
    db.close();
  }
  QSqlDatabase::removeDatabase(_connection);
}

namespace {
// False when the record is missing on either side, so a deleted or never saved record counts as
// changed and gets a closer look.
template <class Record>
bool sameCopy(const std::map<QString, Record>& records, const std::map<QString, Record>& copies,
              const QString& key) {
  auto now = records.find(key);
  auto copy = copies.find(key);
  return now != records.end() && copy != copies.end() && now->second == copy->second;
}

// Also drops the copy of a record that no longer exists, or the copies would keep growing with
// deleted ones.
template <class Record>
void refreshCopy(const std::map<QString, Record>& records, std::map<QString, Record>& copies,
                 const QString& key) {
  auto now = records.find(key);
  if (now == records.end()) {
    copies.erase(key);
  } else {
    copies.insert_or_assign(key, now->second);
  }
}
}  // namespace

// Encodes the store for a full save. Because unchanged users, devices and chats are left out, a
// key missing from the result does not by itself mean that the record was deleted; save has to
// check that.
std::map<QString, ServerDatabase::Rows> ServerDatabase::documents(const ServerStore& store) const {
  std::map<QString, Rows> out;
  // Users, devices and chats equal to their copies are left out: unchanged.
  for (const auto& [id, user] : store.users) {
    if (!sameCopy(store.users, _copies.users, id)) out["users"][id] = dump(RecordCodec::encode(user));
  }
  for (const auto& [id, device] : store.devices) {
    if (!sameCopy(store.devices, _copies.devices, id)) out["devices"][id] = dump(RecordCodec::encode(device));
  }
  for (const auto& [phone, state] : store.phoneAuth)
    out["phone_auth"][phone] = dump(RecordCodec::encode(state));
  for (const auto& [userId, change] : store.emailChanges)
    out["email_changes"][userId] = dump(RecordCodec::encode(change));
  for (auto it = store.lastEmailCodeByPhone.cbegin(); it != store.lastEmailCodeByPhone.cend(); ++it)
    out["email_codes"][it.key()] = dump(toJson(it.value()));
  for (auto it = store.alertTokens.cbegin(); it != store.alertTokens.cend(); ++it)
    out["alert_tokens"][it.key()] = dump(toJson(it.value()));
  for (const auto& [id, chat] : store.chats) {
    if (!sameCopy(store.chats, _copies.chats, id)) out["chats"][id] = dump(RecordCodec::encode(chat));
  }
  for (const auto& [deviceId, bundle] : store.bundles)
    out["prekeys"][deviceId] = dump(RecordCodec::encode(bundle));
  for (const auto& [id, file] : store.files) out["files"][id] = dump(RecordCodec::encode(file));
  for (auto it = store.uploadTokens.cbegin(); it != store.uploadTokens.cend(); ++it)
    out["upload_tokens"][it.key()] = dump(toJson(it.value()));
  for (const auto& [id, story] : store.stories) out["stories"][id] = dump(RecordCodec::encode(story));
  for (const auto& [id, call] : store.calls) out["calls"][id] = dump(RecordCodec::encode(call));
  out["meta"][QStringLiteral("clock")] = clockDocument(store);
  return out;
}

QByteArray ServerDatabase::clockDocument(const ServerStore& store) {
  // Times keep increasing across restarts even if the system clock went back.
  return dump(Json{{"lastStampMicros", store.lastStamp()}, {"offsetMicros", store.offsetMicros}});
}

// Fills an empty store and notes what the database holds, which later saves compare against. Meant
// to run once: device ids and the saved counts are added to, not replaced. The record copies are
// not filled here, so the first save that looks at a user, device or chat compares its encoding.
bool ServerDatabase::load(ServerStore& store, QString* error) {
  QSqlDatabase db = QSqlDatabase::database(_connection);
  QSqlQuery query(db);
  // Rows are read once from first to last, so Qt need not cache them.
  query.setForwardOnly(true);
  for (const char* table : kDocumentTables) {
    query.prepare(QStringLiteral("SELECT id, data FROM %1").arg(QLatin1String(table)));
    if (!run(query, error)) return false;
    const QString name = QLatin1String(table);
    Rows& saved = _saved[name];
    while (query.next()) {
      const QString key = query.value(0).toString();
      const QByteArray raw = query.value(1).toByteArray();
      // Keeps the stored bytes, not a new encoding of the decoded record. If the two differ, a
      // full save notices it and rewrites the row.
      saved[key] = raw;
      const Json data = parsed(raw);
      if (name == QLatin1String("users")) {
        UserRecord user = RecordCodec::decodeUser(data);
        store.users.insert_or_assign(key, std::move(user));
      } else if (name == QLatin1String("devices")) {
        DeviceRecord device = RecordCodec::decodeDevice(data);
        // The token index is not stored but rebuilt from the devices; a device with an empty key
        // gets no entry. This and the list per user must be filled before the record is moved away
        // below.
        if (!device.tokenKey.isEmpty()) store.deviceIdByToken.insert(device.tokenKey, key);
        store.deviceIdsByUser[device.userId].append(key);
        store.devices.insert_or_assign(key, std::move(device));
      } else if (name == QLatin1String("phone_auth")) {
        store.phoneAuth.insert_or_assign(key, RecordCodec::decodePhoneAuth(data));
      } else if (name == QLatin1String("email_changes")) {
        store.emailChanges.insert_or_assign(key, RecordCodec::decodeEmailChange(data));
      } else if (name == QLatin1String("email_codes")) {
        store.lastEmailCodeByPhone.insert(key, stringValue(data));
      } else if (name == QLatin1String("alert_tokens")) {
        store.alertTokens.insert(key, stringValue(data));
      } else if (name == QLatin1String("chats")) {
        store.chats.insert_or_assign(key, RecordCodec::decodeChat(data));
      } else if (name == QLatin1String("prekeys")) {
        store.bundles.insert_or_assign(key, RecordCodec::decodeBundle(data));
      } else if (name == QLatin1String("files")) {
        store.files.insert_or_assign(key, RecordCodec::decodeFile(data));
      } else if (name == QLatin1String("upload_tokens")) {
        store.uploadTokens.insert(key, stringValue(data));
      } else if (name == QLatin1String("stories")) {
        store.stories.insert_or_assign(key, RecordCodec::decodeStory(data));
      } else if (name == QLatin1String("calls")) {
        store.calls.insert_or_assign(key, RecordCodec::decodeCall(data));
      } else if (name == QLatin1String("meta") && key == QLatin1String("clock")) {
        store.setLastStamp(integerValue(data, "lastStampMicros").value_or(0));
        store.offsetMicros = integerValue(data, "offsetMicros").value_or(0);
      }
    }
  }
  // Ordered by seq so that a message's position in its chat matches the number it was saved under.
  query.prepare(QStringLiteral("SELECT chat_id, data FROM messages ORDER BY chat_id, seq"));
  if (!run(query, error)) return false;
  while (query.next()) {
    const QString chatId = query.value(0).toString();
    store.addMessage(RecordCodec::decodeMessage(parsed(query.value(1))));
    // With messages 0 to 2 loaded the count is 3, which is both the number saved and the index of
    // the next one to write.
    ++_savedMessageCounts[chatId];
  }
  query.prepare(
      QStringLiteral("SELECT user_id, created_at, kind, payload FROM sync_items ORDER BY user_id, seq"));
  if (!run(query, error)) return false;
  while (query.next()) {
    const QString userId = query.value(0).toString();
    store.syncLogs[userId].push_back(
        SyncItem{query.value(1).toString(), query.value(2).toString(), parsed(query.value(3))});
    ++_savedSyncCounts[userId];
  }
  // Devices are listed per user in creation order.
  for (auto& ids : store.deviceIdsByUser) {
    // The device rows were read without an ORDER BY, so their order means nothing. The lookup with
    // at() finds each id, since it was listed together with its record above.
    std::sort(ids.begin(), ids.end(), [&](const QString& a, const QString& b) {
      return store.devices.at(a).createdMicros < store.devices.at(b).createdMicros;
    });
  }
  // Anything marked as changed while filling the store came from the database, so it need not be
  // written back.
  store.changedMessages.clear();
  store.dirty.clear();
  store.appendedMessageChats.clear();
  store.appendedSyncUsers.clear();
  return true;
}

// Encodes a single record for a save of marked changes. No value means the record is gone and its
// row should be deleted. The clock row is not served here; save adds it itself.
std::optional<QByteArray> ServerDatabase::document(const ServerStore& store, const QString& table,
                                                   const QString& key) {
  const auto encoded = [&](const auto& map) -> std::optional<QByteArray> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return dump(RecordCodec::encode(it->second));
  };
  const auto text = [&](const auto& map) -> std::optional<QByteArray> {
    auto it = map.constFind(key);
    if (it == map.constEnd()) return std::nullopt;
    return dump(toJson(it.value()));
  };
  if (table == QLatin1String("users")) return encoded(store.users);
  if (table == QLatin1String("devices")) return encoded(store.devices);
  if (table == QLatin1String("phone_auth")) return encoded(store.phoneAuth);
  if (table == QLatin1String("email_changes")) return encoded(store.emailChanges);
  if (table == QLatin1String("email_codes")) return text(store.lastEmailCodeByPhone);
  if (table == QLatin1String("alert_tokens")) return text(store.alertTokens);
  if (table == QLatin1String("chats")) return encoded(store.chats);
  if (table == QLatin1String("prekeys")) return encoded(store.bundles);
  if (table == QLatin1String("files")) return encoded(store.files);
  if (table == QLatin1String("upload_tokens")) return text(store.uploadTokens);
  if (table == QLatin1String("stories")) return encoded(store.stories);
  if (table == QLatin1String("calls")) return encoded(store.calls);
  return std::nullopt;
}

// Collects changed rows, new messages and new sync items into one batch, so they reach the log,
// and later the database, together or not at all. What counts as saved is updated only after
// append succeeded; on false the change marks stay and a later save tries again.
bool ServerDatabase::save(ServerStore& store, bool everything) {
  // What this save would write: (table, key) -> the record, or none to delete.
  std::map<std::pair<QString, QString>, std::optional<QByteArray>> writes;
  std::vector<std::pair<QString, QString>> compared;  // records compared by their encoding
  // Keeps only real differences. With "A" saved, "A" again writes nothing and "B" replaces the
  // row; no data deletes a saved row, and does nothing where none was saved.
  const auto consider = [&](const QString& table, const QString& key, std::optional<QByteArray> data) {
    const Rows& saved = _saved[table];
    auto old = saved.find(key);
    if (data ? (old == saved.end() || old->second != *data) : old != saved.end()) {
      writes[{table, key}] = std::move(data);
    }
  };
  if (everything) {
    const std::map<QString, Rows> now = documents(store);
    for (const char* name : kDocumentTables) {
      const QString table = QLatin1String(name);
      const Rows& current = now.count(table) ? now.at(table) : Rows();
      for (const auto& [key, data] : current) {
        consider(table, key, data);
        compared.emplace_back(table, key);
      }
      for (const auto& [key, data] : _saved[table]) {
        // Absent from current means either deleted or left out by documents as unchanged. Without
        // the second test, each unchanged user, device and chat would be deleted here.
        if (current.count(key) || unchangedSinceSaved(store, table, key)) continue;
        consider(table, key, std::nullopt);
        compared.emplace_back(table, key);
      }
    }
  } else {
    for (const auto& where : store.dirty) {
      const auto& [table, key] = where;
      // A record can be marked and still equal its copy, for instance when a change was undone;
      // this saves encoding it.
      if (unchangedSinceSaved(store, table, key)) continue;
      consider(table, key, document(store, table, key));
      compared.push_back(where);
    }
    // Looked at on each partial save without being marked, and written only if its bytes differ
    // from the saved ones.
    consider(QStringLiteral("meta"), QStringLiteral("clock"), clockDocument(store));
  }
  // Counts rows to replace or delete, not messages or sync items.
  _lastRecordWrites = static_cast<int>(writes.size());
  // Copies, so that a full save can add chats and users without touching the store's own marks,
  // which must survive a failed append.
  std::set<QString> messageChats = store.appendedMessageChats;
  std::set<QString> syncUsers = store.appendedSyncUsers;
  if (everything) {
    for (const auto& [chatId, list] : store.messages) messageChats.insert(chatId);
    for (const auto& [userId, items] : store.syncLogs) syncUsers.insert(userId);
  }
  if (writes.empty() && messageChats.empty() && syncUsers.empty() && store.changedMessages.empty()) {
    store.dirty.clear();
    return true;
  }
  ChangeBatch batch;
  for (const auto& [where, data] : writes) {
    const auto& [table, key] = where;
    if (data) {
      batch.putRecord(table.toLatin1(), key.toUtf8(), *data);
    } else {
      batch.removeRecord(table.toLatin1(), key.toUtf8());
    }
  }
  // The new counts wait here until append has succeeded; noting them earlier would make a failed
  // save lose messages, as the next one would start behind them.
  std::map<QString, size_t> messageCounts;
  for (const QString& chatId : messageChats) {
    auto list = store.messages.find(chatId);
    if (list == store.messages.end()) continue;
    const QByteArray chat = chatId.toUtf8();
    // Lists grow at the end, so with 3 messages saved and 5 in the list, indexes 3 and 4 are
    // written.
    for (size_t i = _savedMessageCounts[chatId]; i < list->second.size(); ++i) {
      const MessageRecord& message = list->second[i];
      batch.addMessage(chat, message.id.toUtf8(), static_cast<qint64>(i), RecordCodec::encodeText(message));
    }
    messageCounts[chatId] = list->second.size();
  }
  // Comes after the additions because a message may be both new and changed in one save, and its
  // row has to exist before the UPDATE. A message no longer in the store is skipped.
  for (const auto& [chatId, messageId] : store.changedMessages) {
    const MessageRecord* message = store.message(chatId, messageId);
    if (!message) continue;
    batch.updateMessage(chatId.toUtf8(), messageId.toUtf8(), RecordCodec::encodeText(*message));
  }
  std::map<QString, size_t> syncCounts;
  for (const QString& userId : syncUsers) {
    auto log = store.syncLogs.find(userId);
    if (log == store.syncLogs.end()) continue;
    const auto& items = log->second;
    const QByteArray user = userId.toUtf8();
    // Works like the messages above: the index in the user's log is the row's seq, and writing
    // starts at the first item not yet saved.
    for (size_t i = _savedSyncCounts[userId]; i < items.size(); ++i) {
      batch.addSyncItem(user, static_cast<qint64>(i), items[i].createdAt.toUtf8(), items[i].kind.toUtf8(),
                        dump(items[i].payload));
    }
    syncCounts[userId] = items.size();
  }
  if (!append(std::move(batch))) return false;
  // Each row compared is now the record's encoding (or gone with it).
  for (const auto& [table, key] : compared) keepCopy(store, table, key);
  // From here on these bytes are what consider compares with, even though the folding thread may
  // not have put them into the database yet.
  for (const auto& [where, data] : writes) {
    const auto& [table, key] = where;
    if (data) {
      _saved[table][key] = *data;
    } else {
      _saved[table].erase(key);
    }
  }
  for (const auto& [chatId, count] : messageCounts) _savedMessageCounts[chatId] = count;
  for (const auto& [userId, count] : syncCounts) _savedSyncCounts[userId] = count;
  store.changedMessages.clear();
  store.dirty.clear();
  store.appendedMessageChats.clear();
  store.appendedSyncUsers.clear();
  return true;
}

// Only users, devices and chats have copies that can be compared without encoding. For other
// tables the answer is false, which sends them on to the comparison of bytes.
bool ServerDatabase::unchangedSinceSaved(const ServerStore& store, const QString& table,
                                         const QString& key) const {
  if (table == QLatin1String("users")) return sameCopy(store.users, _copies.users, key);
  if (table == QLatin1String("devices")) return sameCopy(store.devices, _copies.devices, key);
  if (table == QLatin1String("chats")) return sameCopy(store.chats, _copies.chats, key);
  return false;
}

// After a save: the row of (table, key) is the record's encoding now.
void ServerDatabase::keepCopy(const ServerStore& store, const QString& table, const QString& key) {
  // Call this only once the batch is in the log: a copy taken earlier would make later saves pass
  // over a record that was never written.
  if (table == QLatin1String("users")) {
    refreshCopy(store.users, _copies.users, key);
  } else if (table == QLatin1String("devices")) {
    refreshCopy(store.devices, _copies.devices, key);
  } else if (table == QLatin1String("chats")) {
    refreshCopy(store.chats, _copies.chats, key);
  }
}

// Empties the stored data through the log like any other change, so it takes effect in order:
// after the records written before it and ahead of those that follow. The store itself is not
// touched.
void ServerDatabase::wipe() {
  ChangeBatch batch;
  batch.wipe();
  if (!append(std::move(batch))) {
    // What is saved stays known, so the next full save removes it row by row.
    qWarning("lumex-testserver: could not write the data folder's reset");
    return;
  }
  // The rows are as good as gone, so nothing may count as saved. If the old bytes stayed here, a
  // record recreated with the same content would look unchanged and never be written.
  _saved.clear();
  _copies = Copies();
  // Messages and sync items are numbered from 0 again; with the old counts, the first ones after
  // the wipe would be skipped as already saved.
  _savedMessageCounts.clear();
  _savedSyncCounts.clear();
}

}  // namespace lumex::testserver
