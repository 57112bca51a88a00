#pragma once
// The secure store's older form: one file holding every entry as a JSON object
// of strings, sealed whole with AES-256-GCM under the master key (layout:
// "LXS1" | 12-byte nonce | ciphertext | 16-byte tag, the magic being the
// associated data). Read once, when its entries move into the database.

#include <QByteArray>
#include <QMap>
#include <QString>
#include <optional>

namespace lumex {

class LegacySecureStoreFile {
 public:
  // The entries; nullopt when the bytes do not decrypt with `masterKey` or do
  // not hold an object of strings.
  static std::optional<QMap<QString, QString>> decode(const QByteArray& masterKey, const QByteArray& file);
  // The file's bytes for `values` (tests and fuzz seeds make old stores with it).
  static QByteArray encode(const QByteArray& masterKey, const QMap<QString, QString>& values);
};

}  // namespace lumex
