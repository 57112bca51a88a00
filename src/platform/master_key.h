#pragma once
// The 32-byte master key of the Linux secure store, kept either in the desktop
// keyring (Secret Service through qtkeychain) or in a 0600 key file beside the
// store.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QString>
#include <optional>

namespace lumex {

inline constexpr int masterKeySize = 32;

// A fresh random key; throws SecureStorageError (unavailable) when the random
// source fails.
QByteArray generateMasterKey();

// The key file: nullopt when absent; SecureStorageError corrupted when it is
// not exactly one key, unavailable when it cannot be read.
std::optional<QByteArray> readMasterKeyFile(const QString& path);
// Reads the key file, creating it with a new key when absent (never replacing
// one that another process created first).
QByteArray readOrCreateMasterKeyFile(const QString& path);

// The keyring entry. Every call fails with SecureStorageError unavailable when
// the keyring is unreachable, locked or refuses access, or when this build has
// no keyring support.
class KeyringMasterKey {
 public:
  KeyringMasterKey(QString service, QString account);

  static bool isBuiltIn();
  // nullopt when the keyring holds no entry; corrupted when the entry is not a key.
  QCoro::Task<std::optional<QByteArray>> read() const;
  QCoro::Task<> write(QByteArray key) const;

 private:
  QString _service;
  QString _account;
};

}  // namespace lumex
