#pragma once
// Secure storage of string values under string keys: the platform's
// "protected for the current user" store for tokens and key material.

#include <QList>
#include <QMap>
#include <QString>
#include <optional>
#include <stdexcept>

namespace lumex {

// A store that could not answer. `corrupted` means the stored data itself
// failed to decrypt or parse (the only case callers may treat as lost);
// `unavailable` is an ordinary failure (keyring locked or unreachable, I/O).
class SecureStorageError : public std::runtime_error {
 public:
  enum class Kind { unavailable, corrupted };
  SecureStorageError(Kind kind, const std::string& message) : std::runtime_error(message), _kind(kind) {}
  Kind kind() const { return _kind; }
  bool isCorrupted() const { return _kind == Kind::corrupted; }

 private:
  Kind _kind;
};

// One change of a batch: the value to write under the key, or none to remove it.
struct SecureStorageChange {
  QString key;
  std::optional<QString> value;
};

class SecureStorage {
 public:
  virtual ~SecureStorage() = default;
  // nullopt when the key is absent; throws SecureStorageError when the store
  // cannot answer.
  virtual std::optional<QString> read(const QString& key) = 0;
  // Write-through: the value is on disk when the call returns.
  virtual void write(const QString& key, const QString& value) = 0;
  // Removing an absent key is not an error.
  virtual void remove(const QString& key) = 0;
  // Applies the changes in order, all or none: a failure or a killed process
  // leaves the store as it was before the call.
  virtual void apply(const QList<SecureStorageChange>& changes) = 0;
  virtual QMap<QString, QString> readAll() = 0;
};

// Keeps everything in memory; for tests and for the "no store" fallback.
class InMemorySecureStorage : public SecureStorage {
 public:
  std::optional<QString> read(const QString& key) override;
  void write(const QString& key, const QString& value) override;
  void remove(const QString& key) override;
  void apply(const QList<SecureStorageChange>& changes) override;
  QMap<QString, QString> readAll() override;

  // Tests: make every following call fail with this error until cleared.
  void failWith(std::optional<SecureStorageError::Kind> kind) { _failure = kind; }

 private:
  void throwIfFailing() const;
  QMap<QString, QString> _values;
  std::optional<SecureStorageError::Kind> _failure;
};

}  // namespace lumex
