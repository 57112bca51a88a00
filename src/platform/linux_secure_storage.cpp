#include "platform/linux_secure_storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/legacy_secure_store_file.h"
#include "platform/log.h"
#include "platform/master_key.h"
#include "platform/secure_store_row.h"
#include "platform/wal_checkpointer.h"

namespace lumex {

namespace {

// The store's bytes (or its key) no longer open: the store is to be moved
// aside. Never leaves this file.
class StoreDamaged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

SecureStorageError unavailable(const QString& message) {
  return SecureStorageError(SecureStorageError::Kind::unavailable, message.toStdString());
}

QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

// SQLite's primary result codes for a file that is not a sound database.
constexpr int sqliteCorrupt = 11;
constexpr int sqliteNotADatabase = 26;

[[noreturn]] void throwSqlError(const QSqlError& error, const char* doing) {
  const int code = error.nativeErrorCode().toInt() & 0xff;
  const QString message = QStringLiteral("secure store: %1: %2").arg(QLatin1String(doing), error.text());
  if (code == sqliteCorrupt || code == sqliteNotADatabase) throw StoreDamaged(message.toStdString());
  throw unavailable(message);
}

void run(QSqlQuery& query, const char* doing) {
  if (!query.exec()) throwSqlError(query.lastError(), doing);
}

void run(QSqlQuery& query, const QString& statement) {
  if (!query.exec(statement)) throwSqlError(query.lastError(), "a statement failed");
}

// The inode now at `path`, 0 when there is no file.
quint64 inodeAt(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) == 0) return info.st_ino;
  if (errno == ENOENT) return 0;
  throw unavailable(QStringLiteral("cannot inspect %1: %2").arg(path, systemError()));
}

std::atomic<quint64> nextSerial{1};

const QByteArray keyCheckText = QByteArrayLiteral("lumex secure store");
const QByteArray keyCheckAad = QByteArrayLiteral("key check");

// BEGIN IMMEDIATE ... COMMIT, rolled back when left by an exception.
class WriteTransaction {
 public:
  explicit WriteTransaction(QSqlQuery& query) : _query(query) {
    run(_query, QStringLiteral("BEGIN IMMEDIATE"));
  }
  ~WriteTransaction() {
    if (!_done) _query.exec(QStringLiteral("ROLLBACK"));
  }
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;
  void commit() {
    run(_query, QStringLiteral("COMMIT"));
    _done = true;
  }

 private:
  QSqlQuery& _query;
  bool _done = false;
};

void prepareFolder(const QString& folder) {
  if (!QDir().mkpath(folder)) throw unavailable(QStringLiteral("cannot create the folder %1").arg(folder));
  if (::chmod(QFile::encodeName(folder).constData(), 0700) != 0)
    throw unavailable(QStringLiteral("cannot restrict the folder %1").arg(folder));
}

}  // namespace

// One thread's connection and its prepared statements.
struct LinuxSecureStorage::Connection {
  QString name;
  quint64 inode = 0;
  std::optional<QSqlQuery> plain;
  std::optional<QSqlQuery> find;
  std::optional<QSqlQuery> upsert;
  std::optional<QSqlQuery> erase;
  std::optional<QSqlQuery> all;
  std::optional<QSqlQuery> version;
  // Values read or written through this connection, valid while no other
  // connection (another thread, instance or process) has committed since:
  // SQLite's data version of the connection tells.
  QHash<QString, std::optional<QString>> recent;
  qint64 recentVersion = -1;

  ~Connection() {
    version.reset();
    plain.reset();
    find.reset();
    upsert.reset();
    erase.reset();
    all.reset();
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
  }

  QSqlQuery& prepared(std::optional<QSqlQuery>& slot, const QString& statement) {
    if (!slot) {
      slot.emplace(QSqlDatabase::database(name, false));
      slot->setForwardOnly(true);
      if (!slot->prepare(statement)) throwSqlError(slot->lastError(), "cannot prepare a statement");
    }
    return *slot;
  }
  QSqlQuery& findQuery() {
    return prepared(find, QStringLiteral("SELECT name, value FROM entries WHERE hash = ?"));
  }
  QSqlQuery& upsertQuery() {
    return prepared(upsert,
                    QStringLiteral("INSERT OR REPLACE INTO entries (hash, name, value) VALUES (?, ?, ?)"));
  }
  QSqlQuery& eraseQuery() { return prepared(erase, QStringLiteral("DELETE FROM entries WHERE hash = ?")); }
  QSqlQuery& allQuery() { return prepared(all, QStringLiteral("SELECT hash, name, value FROM entries")); }

  // Forgets the recent values when another connection committed since they were read.
  void checkRecent() {
    QSqlQuery& query = prepared(version, QStringLiteral("PRAGMA data_version"));
    run(query, "cannot check the store for changes");
    const qint64 now = query.next() ? query.value(0).toLongLong() : -1;
    query.finish();
    if (now != recentVersion || now < 0) recent.clear();
    recentVersion = now;
  }
  void remember(const QString& key, const std::optional<QString>& value) {
    // Small values only (keys and ids, read over and over), and not without bound.
    if (value && value->size() > maxRecentValueSize) {
      recent.remove(key);
      return;
    }
    if (recent.size() >= maxRecentEntries) recent.clear();
    recent.insert(key, value);
  }
  static constexpr qsizetype maxRecentValueSize = 4096;
  static constexpr qsizetype maxRecentEntries = 512;
};

// ---- opening ----------------------------------------------------------------

std::unique_ptr<LinuxSecureStorage> LinuxSecureStorage::openWithKeyFile(const QString& folder) {
  prepareFolder(folder);
  std::optional<QByteArray> key;
  try {
    key = readMasterKeyFile(folder + QLatin1Char('/') + keyFileName);
  } catch (const SecureStorageError& error) {
    // A key file that holds no key is a lost key; it is kept aside with the store.
    if (!error.isCorrupted()) throw;
  }
  return std::unique_ptr<LinuxSecureStorage>(new LinuxSecureStorage(folder, KeyLocation::keyFile, key));
}

QCoro::Task<std::unique_ptr<LinuxSecureStorage>> LinuxSecureStorage::openWithKeyring(QString folder,
                                                                                     QString service,
                                                                                     QString account) {
  prepareFolder(folder);
  const KeyringMasterKey keyring(service, account);
  std::optional<QByteArray> key;
  try {
    key = co_await keyring.read();
  } catch (const SecureStorageError& error) {
    // An unreachable or locked keyring is an error; only an entry that holds
    // no key counts as a lost key.
    if (!error.isCorrupted()) throw;
  }
  if (!key) {
    // A store kept under the lost key no longer opens and is moved aside.
    key = generateMasterKey();
    co_await keyring.write(*key);
  }
  co_return std::unique_ptr<LinuxSecureStorage>(new LinuxSecureStorage(folder, KeyLocation::keyring, key));
}

QCoro::Task<LinuxSecureStorage::KeyLocation> LinuxSecureStorage::chooseKeyLocation(QString folder,
                                                                                   QString service,
                                                                                   QString account) {
  const QString prefix = folder + QLatin1Char('/');
  if (QFile::exists(prefix + keyFileName)) co_return KeyLocation::keyFile;
  // An existing store without a key file was keyed through the keyring; a
  // locked keyring must then stay an error, not start a new key.
  if (QFile::exists(prefix + databaseFileName) || QFile::exists(prefix + legacyFileName))
    co_return KeyLocation::keyring;
  if (!KeyringMasterKey::isBuiltIn()) co_return KeyLocation::keyFile;
  try {
    co_await KeyringMasterKey(service, account).read();
    co_return KeyLocation::keyring;
  } catch (const SecureStorageError&) {
    // No keyring here: the key lives in a file beside the store.
    logCaught(lumexPlatformLog(), "reach the keyring", std::current_exception());
    co_return KeyLocation::keyFile;
  }
}

LinuxSecureStorage::LinuxSecureStorage(QString folder, KeyLocation location,
                                       std::optional<QByteArray> masterKey)
    : _folder(std::move(folder)),
      _location(location),
      _serial(nextSerial++),
      _checkpointer(WalCheckpointer::create(pathOf(databaseFileName))) {
  start(std::move(masterKey));
  // Not before: the move of an older file checkpoints by itself.
  _checkpointer->resume();
}

LinuxSecureStorage::~LinuxSecureStorage() {
  // Its connection closes first, so the last of ours still removes the log.
  _checkpointer->pause();
  closeConnections();
}

void LinuxSecureStorage::start(std::optional<QByteArray> masterKey) {
  std::lock_guard lock(_mutex);
  // What writers of this store that were killed mid-write left behind.
  removeStaleTemporaries(pathOf(legacyFileName));
  removeStaleTemporaries(pathOf(keyFileName));
  if (!masterKey) {
    if (_location == KeyLocation::keyring) throw std::invalid_argument("a keyring store needs its key");
    const bool anyStore = QFile::exists(pathOf(databaseFileName)) || QFile::exists(pathOf(legacyFileName));
    if (anyStore || QFile::exists(pathOf(keyFileName))) {
      recoverFromDamage(QStringLiteral("the key of the secure store is missing"));
      return;
    }
    masterKey = readOrCreateMasterKeyFile(pathOf(keyFileName));
  }
  useKey(*masterKey);
  try {
    migrateLegacyFile(connection());
  } catch (const StoreDamaged& damage) {
    recoverFromDamage(QString::fromStdString(damage.what()));
  }
}

void LinuxSecureStorage::useKey(const QByteArray& masterKey) {
  _names.clear();
  _cipher.emplace(masterKey);
  _masterKey = masterKey;
}

// ---- connections --------------------------------------------------------------

LinuxSecureStorage::Connection& LinuxSecureStorage::connection() {
  QThread* const thread = QThread::currentThread();
  const quint64 inode = inodeAt(pathOf(databaseFileName));
  const auto it = _connections.constFind(thread);
  if (it != _connections.constEnd() && inode != 0 && (*it)->inode == inode) return **it;
  if (it != _connections.constEnd()) {
    _connections.remove(thread);
    // The file was replaced (another instance found it damaged): its key may
    // have been replaced too.
    if (_location == KeyLocation::keyFile && QFile::exists(pathOf(keyFileName))) {
      try {
        if (const auto key = readMasterKeyFile(pathOf(keyFileName)); key && *key != _masterKey) useKey(*key);
      } catch (const SecureStorageError& error) {
        if (error.isCorrupted()) throw StoreDamaged(error.what());
        throw;
      }
    }
  }
  std::shared_ptr<Connection> opened = openConnection();
  _connections.insert(thread, opened);
  return *opened;
}

std::unique_ptr<LinuxSecureStorage::Connection> LinuxSecureStorage::openConnection() {
  const QString path = pathOf(databaseFileName);
  // Made here with the store's mode: SQLite gives its -wal and -shm files the
  // mode of the database file.
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) throw unavailable(QStringLiteral("cannot open %1: %2").arg(path, systemError()));
  struct stat info {};
  const bool ok = ::fchmod(fd, 0600) == 0 && ::fstat(fd, &info) == 0;
  ::close(fd);
  if (!ok) throw unavailable(QStringLiteral("cannot restrict %1: %2").arg(path, systemError()));

  auto connection = std::make_unique<Connection>();
  connection->name = QStringLiteral("lumex_secure_store_%1_%2")
                         .arg(_serial)
                         .arg(reinterpret_cast<quintptr>(QThread::currentThread()), 0, 16);
  connection->inode = info.st_ino;
  {
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection->name);
    if (!db.isValid()) throw unavailable(QStringLiteral("the SQLite driver of Qt SQL is missing"));
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
    if (!db.open()) throwSqlError(db.lastError(), "cannot open the database");
    // Its commits leave the log's checkpoint to a worker (without an SQLite
    // handle, SQLite's own checkpoint stays).
    _checkpointer->watch(db);
  }
  QSqlQuery& query = connection->plain.emplace(QSqlDatabase::database(connection->name, false));
  run(query, QStringLiteral("PRAGMA journal_mode=WAL"));
  // A commit is in the WAL file when the call returns, so a killed process
  // loses nothing; the WAL reaches the disk itself at each checkpoint (in a
  // worker: wal_checkpointer.h).
  run(query, QStringLiteral("PRAGMA synchronous=NORMAL"));
  run(query, QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'meta'"));
  const bool made = query.next() && query.value(0).toInt() > 0;
  query.finish();
  if (!made) {
    WriteTransaction transaction(query);
    run(query, QStringLiteral("CREATE TABLE IF NOT EXISTS entries (hash BLOB PRIMARY KEY NOT NULL, "
                              "name BLOB NOT NULL, value BLOB NOT NULL) WITHOUT ROWID"));
    run(query, QStringLiteral("CREATE TABLE IF NOT EXISTS meta (name TEXT PRIMARY KEY NOT NULL, "
                              "value BLOB NOT NULL) WITHOUT ROWID"));
    query.prepare(QStringLiteral("INSERT OR IGNORE INTO meta (name, value) VALUES ('check', ?)"));
    query.addBindValue(_cipher->seal(keyCheckText, keyCheckAad));
    run(query, "cannot start the store");
    transaction.commit();
  }
  run(query, QStringLiteral("SELECT value FROM meta WHERE name = 'check'"));
  const std::optional<QByteArray> check =
      query.next() ? _cipher->open(query.value(0).toByteArray(), keyCheckAad) : std::nullopt;
  query.finish();
  if (check != keyCheckText) throw StoreDamaged("the key does not open the secure store");
  return connection;
}

void LinuxSecureStorage::closeConnections() {
  std::lock_guard lock(_mutex);
  _connections.clear();
}

// ---- migration and damage -------------------------------------------------------

void LinuxSecureStorage::migrateLegacyFile(Connection& connection) {
  const QString legacyPath = pathOf(legacyFileName);
  if (!QFile::exists(legacyPath)) return;
  QFile file(legacyPath);
  if (!file.open(QIODevice::ReadOnly))
    throw unavailable(QStringLiteral("cannot read %1: %2").arg(legacyPath, file.errorString()));
  const QByteArray content = file.readAll();
  if (file.error() != QFileDevice::NoError)
    throw unavailable(QStringLiteral("cannot read %1: %2").arg(legacyPath, file.errorString()));
  file.close();

  QSqlQuery& query = *connection.plain;
  {
    WriteTransaction transaction(query);
    run(query, QStringLiteral("SELECT 1 FROM meta WHERE name = 'migrated'"));
    const bool done = query.next();
    query.finish();
    if (!done) {
      const auto values = LegacySecureStoreFile::decode(_masterKey, content);
      if (!values) throw StoreDamaged("the older secure store file does not decrypt");
      QSqlQuery insert(QSqlDatabase::database(connection.name, false));
      // Never over a value written since: the old file only fills gaps.
      insert.prepare(QStringLiteral("INSERT OR IGNORE INTO entries (hash, name, value) VALUES (?, ?, ?)"));
      for (auto it = values->cbegin(); it != values->cend(); ++it) {
        const SecureStoreRow row = SecureStoreRow::encode(*_cipher, it.key(), it.value());
        insert.addBindValue(row.nameHash);
        insert.addBindValue(row.sealedName);
        insert.addBindValue(row.sealedValue);
        run(insert, "cannot move an entry of the older store");
      }
      run(query, QStringLiteral("INSERT INTO meta (name, value) VALUES ('migrated', x'01')"));
    }
    transaction.commit();
  }
  // The moved entries reach the disk before the old file goes.
  run(query, QStringLiteral("PRAGMA wal_checkpoint(FULL)"));
  query.finish();
  if (!QFile::remove(legacyPath) && QFile::exists(legacyPath))
    qCWarning(lumexPlatformLog) << "secure store: cannot remove the migrated file" << legacyPath;
}

void LinuxSecureStorage::recoverFromDamage(const QString& reason) {
  // A checkpoint would write into the files moved aside, which are kept as found.
  const bool checkpointing = _checkpointer->pause();
  const auto resume = qScopeGuard([&] {
    if (checkpointing) _checkpointer->resume();
  });
  closeConnections();
  QStringList names = {databaseFileName, databaseFileName + QStringLiteral("-wal"),
                       databaseFileName + QStringLiteral("-shm"), legacyFileName};
  // The key goes with the store it opens (a keyring entry stays and serves the
  // new store).
  if (_location == KeyLocation::keyFile) names.append(keyFileName);
  const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString suffix = QStringLiteral(".damaged-") + stamp;
  for (int attempt = 2;; ++attempt) {
    bool taken = false;
    for (const QString& name : names) taken = taken || QFile::exists(pathOf(name) + suffix);
    if (!taken) break;
    suffix = QStringLiteral(".damaged-%1-%2").arg(stamp).arg(attempt);
  }
  for (const QString& name : names) {
    const QByteArray from = QFile::encodeName(pathOf(name));
    if (::rename(from.constData(), QFile::encodeName(pathOf(name) + suffix).constData()) != 0 &&
        errno != ENOENT)
      throw unavailable(
          QStringLiteral("cannot move aside the damaged store %1: %2").arg(pathOf(name), systemError()));
  }
  qCWarning(lumexPlatformLog).noquote() << "secure store:" << reason << "- kept as"
                                        << pathOf(databaseFileName) + suffix << "and an empty store started";
  if (_location == KeyLocation::keyFile) useKey(readOrCreateMasterKeyFile(pathOf(keyFileName)));
  try {
    connection();
  } catch (const StoreDamaged& damage) {
    throw unavailable(QStringLiteral("cannot start an empty secure store: %1").arg(damage.what()));
  }
}

void LinuxSecureStorage::setAside(Connection& connection, const SecureStoreRow& row) {
  // The name of a damaged row may be unreadable too: the row's own bytes are
  // what is kept, in a table that no read consults.
  QSqlQuery& query = *connection.plain;
  try {
    WriteTransaction transaction(query);
    run(query, QStringLiteral("CREATE TABLE IF NOT EXISTS set_aside (hash BLOB NOT NULL, name BLOB NOT NULL, "
                              "value BLOB NOT NULL, at INTEGER NOT NULL)"));
    QSqlQuery keep(QSqlDatabase::database(connection.name, false));
    keep.prepare(
        QStringLiteral("INSERT INTO set_aside (hash, name, value, at) SELECT hash, name, value, ? "
                       "FROM entries WHERE hash = ? AND name = ? AND value = ?"));
    keep.addBindValue(QDateTime::currentMSecsSinceEpoch());
    keep.addBindValue(row.nameHash);
    keep.addBindValue(row.sealedName);
    keep.addBindValue(row.sealedValue);
    run(keep, "cannot keep a damaged entry");
    // Only the bytes found damaged: a value written since stays.
    QSqlQuery drop(QSqlDatabase::database(connection.name, false));
    drop.prepare(QStringLiteral("DELETE FROM entries WHERE hash = ? AND name = ? AND value = ?"));
    drop.addBindValue(row.nameHash);
    drop.addBindValue(row.sealedName);
    drop.addBindValue(row.sealedValue);
    run(drop, "cannot set a damaged entry aside");
    transaction.commit();
    qCWarning(lumexPlatformLog) << "secure store: an entry that no longer decrypts was set aside";
  } catch (const SecureStorageError& error) {
    // The entry stays where it is and reads as absent; the next read tries again.
    qCWarning(lumexPlatformLog) << "secure store: cannot set a damaged entry aside:" << error.what();
  }
}

template <typename Operation>
auto LinuxSecureStorage::guarded(Operation&& operation) {
  std::lock_guard lock(_mutex);
  try {
    return operation();
  } catch (const StoreDamaged& damage) {
    recoverFromDamage(QString::fromStdString(damage.what()));
    throw SecureStorageError(
        SecureStorageError::Kind::corrupted,
        QStringLiteral(
            "the secure store no longer decrypts (%1); it was kept aside and an empty store started")
            .arg(damage.what())
            .toStdString());
  }
}

// ---- operations ---------------------------------------------------------------

std::optional<QString> LinuxSecureStorage::read(const QString& key) {
  return guarded([&]() -> std::optional<QString> {
    Connection& open = connection();
    open.checkRecent();
    if (const auto known = open.recent.constFind(key); known != open.recent.cend()) return *known;
    QSqlQuery& query = open.findQuery();
    const QByteArray hash = namedRow(key).nameHash;
    query.addBindValue(hash);
    run(query, "cannot read an entry");
    if (!query.next()) {
      const QSqlError error = query.lastError();
      query.finish();
      if (error.isValid()) throwSqlError(error, "cannot read an entry");
      open.remember(key, std::nullopt);
      return std::nullopt;
    }
    const QByteArray sealedName = query.value(0).toByteArray();
    const QByteArray sealedValue = query.value(1).toByteArray();
    query.finish();
    const auto entry = SecureStoreRow::decode(*_cipher, hash, sealedName, sealedValue);
    if (!entry) {
      // One damaged entry is lost alone; the others stay readable.
      setAside(open, {hash, sealedName, sealedValue});
      open.remember(key, std::nullopt);
      return std::nullopt;
    }
    open.remember(key, entry->value);
    return entry->value;
  });
}

const SecureStoreRow& LinuxSecureStorage::namedRow(const QString& key) {
  if (const auto known = _names.constFind(key); known != _names.cend()) return *known;
  if (_names.size() >= maxKnownNames) _names.clear();
  return *_names.insert(key, SecureStoreRow::encodeName(*_cipher, key));
}

void LinuxSecureStorage::upsert(Connection& connection, const QString& key, const QString& value) {
  QSqlQuery& query = connection.upsertQuery();
  const SecureStoreRow row = SecureStoreRow::withValue(*_cipher, namedRow(key), key, value);
  query.addBindValue(row.nameHash);
  query.addBindValue(row.sealedName);
  query.addBindValue(row.sealedValue);
  run(query, "cannot write an entry");
}

void LinuxSecureStorage::erase(Connection& connection, const QString& key) {
  QSqlQuery& query = connection.eraseQuery();
  query.addBindValue(namedRow(key).nameHash);
  run(query, "cannot remove an entry");
}

void LinuxSecureStorage::write(const QString& key, const QString& value) { apply({{key, value}}); }

void LinuxSecureStorage::remove(const QString& key) { apply({{key, std::nullopt}}); }

void LinuxSecureStorage::apply(const QList<SecureStorageChange>& changes) {
  guarded([&] {
    Connection& open = connection();
    // What the batch changes is unsure until it committed.
    for (const SecureStorageChange& change : changes) open.recent.remove(change.key);
    {
      std::optional<WriteTransaction> transaction;
      if (changes.size() > 1) transaction.emplace(*open.plain);
      for (const SecureStorageChange& change : changes) {
        if (change.value) {
          upsert(open, change.key, *change.value);
        } else {
          erase(open, change.key);
        }
      }
      if (transaction) transaction->commit();
    }
    for (const SecureStorageChange& change : changes) open.remember(change.key, change.value);
  });
}

QMap<QString, QString> LinuxSecureStorage::readAll() {
  return guarded([&] {
    Connection& open = connection();
    QSqlQuery& query = open.allQuery();
    run(query, "cannot list the entries");
    QMap<QString, QString> values;
    QList<SecureStoreRow> damaged;
    while (query.next()) {
      SecureStoreRow row{query.value(0).toByteArray(), query.value(1).toByteArray(),
                         query.value(2).toByteArray()};
      const auto entry = SecureStoreRow::decode(*_cipher, row.nameHash, row.sealedName, row.sealedValue);
      if (!entry) {
        // Bounded by the rows there are: each is set aside once.
        damaged.append(std::move(row));
        continue;
      }
      values.insert(entry->name, entry->value);
    }
    const QSqlError error = query.lastError();
    query.finish();
    if (error.isValid()) throwSqlError(error, "cannot list the entries");
    for (const SecureStoreRow& row : std::as_const(damaged)) setAside(open, row);
    return values;
  });
}

}  // namespace lumex
