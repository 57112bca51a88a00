#pragma once
// Secure storage in an SQLite database (WAL mode, one row per entry, one
// transaction per write), mode 0600 in a 0700 folder. Each value is sealed
// with AES-256-GCM under a key derived from the 32-byte master key, with the
// entry name as associated data; names are stored only as a keyed hash (for
// lookup) and sealed (for listing). The master key lives in the desktop
// keyring or in a 0600 key file beside the store; the caller chooses which.
//
// Instances in other processes and threads see each other's writes; each
// thread has its own connection. A connection keeps the small values it last
// read or wrote and serves them again only while SQLite reports no commit by
// any other connection since. Several changes can be applied as one
// transaction.
//
// A store that no longer opens as a whole (a lost or different key, a key
// check that fails, a file that is not a sound database) is moved aside as
// "<name>.damaged-<time>" together with its key file, never deleted, and an
// empty store starts: the call that finds the damage throws a corrupted error
// once, the next calls work on the empty store. A single entry that does not
// decrypt is set aside alone (kept in the table "set_aside") and reads as
// absent; every other entry stays. Failures to reach the file or the keyring
// are reported as unavailable and change nothing.
//
// An older single-file store found in the folder is moved into the database on
// first open; the old file is removed only once the move has committed.
//
// The write-ahead log is checkpointed in a worker, never inside a commit
// (wal_checkpointer.h): a commit does not wait for the checkpoint's syncs.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/secure_storage.h"
#include "platform/secure_store_row.h"
#include "platform/store_cipher.h"

class QThread;

namespace lumex {

class WalCheckpointer;

class LinuxSecureStorage : public SecureStorage {
 public:
  enum class KeyLocation { keyring, keyFile };

  static inline const QString databaseFileName = QStringLiteral("secure_store.db");
  static inline const QString legacyFileName = QStringLiteral("secure_store.enc");
  static inline const QString keyFileName = QStringLiteral("secure_store.key");

  // Opens the store in `folder` (created 0700) with the key file, creating the
  // key when there is none.
  static std::unique_ptr<LinuxSecureStorage> openWithKeyFile(const QString& folder);
  // Same with the key in the keyring entry `service`/`account`; throws
  // SecureStorageError unavailable when the keyring cannot be reached, and
  // then never touches the store.
  static QCoro::Task<std::unique_ptr<LinuxSecureStorage>> openWithKeyring(QString folder, QString service,
                                                                          QString account);
  // The place of the key for the store in `folder`: the key file when one
  // exists; the keyring when a store already exists (its key is there) or
  // when the keyring answers; otherwise a new key file.
  static QCoro::Task<KeyLocation> chooseKeyLocation(QString folder, QString service, QString account);

  ~LinuxSecureStorage() override;
  LinuxSecureStorage(const LinuxSecureStorage&) = delete;
  LinuxSecureStorage& operator=(const LinuxSecureStorage&) = delete;

  std::optional<QString> read(const QString& key) override;
  void write(const QString& key, const QString& value) override;
  void remove(const QString& key) override;
  void apply(const QList<SecureStorageChange>& changes) override;
  QMap<QString, QString> readAll() override;

 private:
  struct Connection;

  LinuxSecureStorage(QString folder, KeyLocation location, std::optional<QByteArray> masterKey);

  QString pathOf(const QString& fileName) const { return _folder + QLatin1Char('/') + fileName; }
  void start(std::optional<QByteArray> masterKey);
  void useKey(const QByteArray& masterKey);
  // This thread's connection to the database file now at the path, opened
  // (and the file made) when needed. Throws StoreDamaged.
  Connection& connection();
  std::unique_ptr<Connection> openConnection();
  void closeConnections();
  void migrateLegacyFile(Connection& connection);
  // Moves the damaged store aside and starts an empty one.
  void recoverFromDamage(const QString& reason);
  // Moves one row that does not decrypt out of the entries into the table
  // "set_aside", kept byte for byte; the store goes on without it.
  void setAside(Connection& connection, const SecureStoreRow& row);
  template <typename Operation>
  auto guarded(Operation&& operation);
  // The hash and sealed name of a key, made once per key and master key.
  const SecureStoreRow& namedRow(const QString& key);
  void upsert(Connection& connection, const QString& key, const QString& value);
  void erase(Connection& connection, const QString& key);

  QString _folder;
  KeyLocation _location;
  QByteArray _masterKey;
  std::optional<StoreCipher> _cipher;
  quint64 _serial;
  // Checkpoints the log in a worker; every connection's commits leave it that.
  std::shared_ptr<WalCheckpointer> _checkpointer;
  std::recursive_mutex _mutex;
  QHash<QThread*, std::shared_ptr<Connection>> _connections;
  static constexpr qsizetype maxKnownNames = 1024;
  QHash<QString, SecureStoreRow> _names;
};

}  // namespace lumex
