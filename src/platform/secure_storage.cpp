/*
 * Backs secure storage with a plain map, where an error kind set through failWith() makes each
 * operation throw before it reads or changes a value.
 */
#include "platform/secure_storage.h"

namespace lumex {

void InMemorySecureStorage::throwIfFailing() const {
  if (_failure) throw SecureStorageError(*_failure, "secure storage failure (test)");
}

std::optional<QString> InMemorySecureStorage::read(const QString& key) {
  throwIfFailing();
  auto it = _values.constFind(key);
  if (it == _values.constEnd()) return std::nullopt;
  return *it;
}

void InMemorySecureStorage::write(const QString& key, const QString& value) {
  throwIfFailing();
  _values.insert(key, value);
}

void InMemorySecureStorage::remove(const QString& key) {
  throwIfFailing();
  _values.remove(key);
}

void InMemorySecureStorage::apply(const QList<SecureStorageChange>& changes) {
  // Checked once before the loop, so a simulated failure leaves the whole batch unapplied. Changes
  // run in order, so the last one for a key wins.
  throwIfFailing();
  for (const SecureStorageChange& change : changes) {
    if (change.value) {
      _values.insert(change.key, *change.value);
    } else {
      _values.remove(change.key);
    }
  }
}

QMap<QString, QString> InMemorySecureStorage::readAll() {
  throwIfFailing();
  return _values;
}

}  // namespace lumex
