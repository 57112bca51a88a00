/*
 * Converts between a string map and a sealed file, with JSON inside and a plain prefix outside.
 * The prefix also goes to the cipher as associated data, so both directions must use the same
 * bytes.
 */
#include "platform/legacy_secure_store_file.h"

#include "base/json/json.h"
#include "platform/store_cipher.h"

namespace lumex {

namespace {

const QByteArray magic = QByteArrayLiteral("LXS1");

}  // namespace

std::optional<QMap<QString, QString>> LegacySecureStoreFile::decode(const QByteArray& masterKey,
                                                                    const QByteArray& file) {
  if (!file.startsWith(magic)) return std::nullopt;
  // The prefix check above keeps sliced() within the file, even when nothing follows the prefix.
  const auto plaintext =
      StoreCipher::openWithKey(masterKey, QByteArrayView(file).sliced(magic.size()), magic);
  if (!plaintext) return std::nullopt;
  const auto parsed = parseJson(*plaintext);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  QMap<QString, QString> values;
  for (const auto& [key, value] : parsed->items()) {
    // One value that is not a string rejects the whole file, so no partial map is returned.
    if (!value.is_string()) return std::nullopt;
    values.insert(QString::fromStdString(key), stringValue(value));
  }
  return values;
}

QByteArray LegacySecureStoreFile::encode(const QByteArray& masterKey, const QMap<QString, QString>& values) {
  Json object = Json::object();
  for (auto it = values.cbegin(); it != values.cend(); ++it)
    object[it.key().toStdString()] = toJson(it.value());
  return magic + StoreCipher::sealWithKey(masterKey, dumpJsonBytes(object), magic);
}

}  // namespace lumex
