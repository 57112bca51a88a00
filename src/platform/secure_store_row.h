#pragma once
// One entry of the secure store's database as it lies on disk: the keyed hash
// of its name (the lookup key), the sealed name (for listing) and the sealed
// value, whose associated data is the name, so a value moved to another row
// no longer opens.

#include <QByteArray>
#include <QString>
#include <optional>

#include "platform/store_cipher.h"

namespace lumex {

struct SecureStoreEntry {
  QString name;
  QString value;
};

struct SecureStoreRow {
  QByteArray nameHash;
  QByteArray sealedName;
  QByteArray sealedValue;

  static SecureStoreRow encode(const StoreCipher& cipher, const QString& name, const QString& value);
  // The name's parts of a row (hash and sealed name; the value left empty):
  // they can serve every later row of the same name.
  static SecureStoreRow encodeName(const StoreCipher& cipher, const QString& name);
  // The row of `named` (made by encodeName) with this value.
  static SecureStoreRow withValue(const StoreCipher& cipher, const SecureStoreRow& named, const QString& name,
                                  const QString& value);
  // nullopt when the row was not written by encode() under this key, or its
  // parts were swapped or altered.
  static std::optional<SecureStoreEntry> decode(const StoreCipher& cipher, const QByteArray& nameHash,
                                                const QByteArray& sealedName, const QByteArray& sealedValue);
};

}  // namespace lumex
