#pragma once
// Secure storage in one encrypted file: the string map as JSON under
// AES-256-GCM with a 32-byte master key, rewritten atomically on each change
// (mode 0600 in a 0700 folder). The master key lives in the desktop keyring or
// in a 0600 key file beside the store; the caller chooses which.
//
// A store file that fails to decrypt or parse is reported as corrupted on every
// call and is never emptied or overwritten; failures to reach the file or the
// keyring are reported as unavailable.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>

#include "platform/secure_storage.h"

namespace lumex {

class LinuxSecureStorage : public SecureStorage {
 public:
  enum class KeyLocation { keyring, keyFile };

  static inline const QString storeFileName = QStringLiteral("secure_store.enc");
  static inline const QString keyFileName = QStringLiteral("secure_store.key");

  // Opens the store in `folder` (created 0700) with the key file; creates the
  // key when neither key nor store exists yet.
  static std::unique_ptr<LinuxSecureStorage> openWithKeyFile(const QString& folder);
  // Same with the key in the keyring entry `service`/`account`; throws
  // SecureStorageError unavailable when the keyring cannot be reached.
  static QCoro::Task<std::unique_ptr<LinuxSecureStorage>> openWithKeyring(QString folder, QString service,
                                                                          QString account);
  // The place of the key for the store in `folder`: the key file when one
  // exists; the keyring when the store already exists (its key is there) or
  // when the keyring answers; otherwise a new key file.
  static QCoro::Task<KeyLocation> chooseKeyLocation(QString folder, QString service, QString account);

  // `masterKey` nullopt: the key is lost, so an existing store reads as
  // corrupted.
  LinuxSecureStorage(QString storePath, std::optional<QByteArray> masterKey);

  std::optional<QString> read(const QString& key) override;
  void write(const QString& key, const QString& value) override;
  void remove(const QString& key) override;
  QMap<QString, QString> readAll() override;

 private:
  struct FileStamp {
    bool exists = false;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNanos = 0;
    qint64 changedNanos = 0;
    bool operator==(const FileStamp&) const = default;
  };

  static void prepareFolder(const QString& folder);
  FileStamp stampOfStore() const;
  // Reloads the map when the file changed since it was last read.
  void ensureLoaded();
  void save(const QMap<QString, QString>& values);

  QString _storePath;
  std::optional<QByteArray> _masterKey;
  QMap<QString, QString> _values;
  std::optional<FileStamp> _loadedStamp;
};

}  // namespace lumex
