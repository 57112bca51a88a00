// The secure store's readers of stored bytes: the older single-file store
// (read once to move it into the database) and the rows of the database.
// Bytes come both as they are (nearly all fail authentication) and sealed
// under the fuzzer's key, so that what lies behind the seal is reached too.
// Anything may come in; nothing may crash or throw.

#include <cstddef>
#include <cstdint>

#include "platform/legacy_secure_store_file.h"
#include "platform/secure_store_row.h"
#include "platform/store_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumex;
  static const QByteArray key(32, '\x5a');
  static const StoreCipher cipher(key);
  static const QByteArray magic = QByteArrayLiteral("LXS1");
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  // The older file: as found on disk, and with these bytes as its plaintext.
  LegacySecureStoreFile::decode(key, bytes);
  if (const auto values =
          LegacySecureStoreFile::decode(key, magic + StoreCipher::sealWithKey(key, bytes, magic))) {
    // What was read writes back and reads again to the same entries.
    if (LegacySecureStoreFile::decode(key, LegacySecureStoreFile::encode(key, *values)) != values)
      __builtin_trap();
  }

  // A row: the input split into hash, sealed name and sealed value.
  const qsizetype third = bytes.size() / 3;
  SecureStoreRow::decode(cipher, bytes.left(third), bytes.mid(third, third), bytes.mid(2 * third));
  // A row sealed properly around the input's halves decodes to them.
  const QString name = QString::fromUtf8(bytes.left(bytes.size() / 2));
  const QString value = QString::fromUtf8(bytes.mid(bytes.size() / 2));
  const SecureStoreRow row = SecureStoreRow::encode(cipher, name, value);
  const auto entry = SecureStoreRow::decode(cipher, row.nameHash, row.sealedName, row.sealedValue);
  if (!entry || entry->name != name || entry->value != value) __builtin_trap();
  // The same row with its parts swapped never decodes.
  if (SecureStoreRow::decode(cipher, row.nameHash, row.sealedValue, row.sealedName)) __builtin_trap();
  return 0;
}
