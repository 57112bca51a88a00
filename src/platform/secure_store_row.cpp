/*
 * Converts entries to sealed database rows and back. The parts form a chain: the hash is the
 * associated data of the sealed name, and the name is that of the sealed value, so decode() has to
 * open them in that order.
 */
#include "platform/secure_store_row.h"

namespace lumex {

namespace {

// The sealed name is bound to its hash, with a prefix no value's associated
// data (a name) is confused with.
QByteArray nameAad(const QByteArray& nameHash) { return QByteArrayLiteral("entry name\0") + nameHash; }

}  // namespace

SecureStoreRow SecureStoreRow::encode(const StoreCipher& cipher, const QString& name, const QString& value) {
  return withValue(cipher, encodeName(cipher, name), name, value);
}

SecureStoreRow SecureStoreRow::encodeName(const StoreCipher& cipher, const QString& name) {
  const QByteArray nameBytes = name.toUtf8();
  SecureStoreRow row;
  // The hash comes first because sealing the name needs it as associated data.
  row.nameHash = cipher.lookupHash(nameBytes);
  row.sealedName = cipher.seal(nameBytes, nameAad(row.nameHash));
  return row;
}

// The name must be the one `named` was made from: the value is bound to it, and decode() opens the
// value with the name found in the row.
SecureStoreRow SecureStoreRow::withValue(const StoreCipher& cipher, const SecureStoreRow& named,
                                         const QString& name, const QString& value) {
  SecureStoreRow row{named.nameHash, named.sealedName, {}};
  row.sealedValue = cipher.seal(value.toUtf8(), name.toUtf8());
  return row;
}

std::optional<SecureStoreEntry> SecureStoreRow::decode(const StoreCipher& cipher, const QByteArray& nameHash,
                                                       const QByteArray& sealedName,
                                                       const QByteArray& sealedValue) {
  if (nameHash.size() != StoreCipher::hashSize) return std::nullopt;
  const auto nameBytes = cipher.open(sealedName, nameAad(nameHash));
  // Recomputing the hash confirms that the row is filed under the hash its own name gives.
  if (!nameBytes || cipher.lookupHash(*nameBytes) != nameHash) return std::nullopt;
  const auto valueBytes = cipher.open(sealedValue, *nameBytes);
  if (!valueBytes) return std::nullopt;
  return SecureStoreEntry{QString::fromUtf8(*nameBytes), QString::fromUtf8(*valueBytes)};
}

}  // namespace lumex
