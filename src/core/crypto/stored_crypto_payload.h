#pragma once
// A message that still holds wire ciphertext, as the local message file keeps
// it: {"alg","kid","iv","ct"}, compact, in that order.

#include <QString>
#include <QStringView>
#include <optional>

#include "base/json/json.h"

namespace lumex {

struct StoredCryptoPayload {
  QString algorithm;
  QString keyId;
  QString iv;
  QString ciphertext;

  // Leading white space is allowed; anything else that is not exactly one
  // object with the four keys (null counts as missing) gives nullopt. Values
  // are read in their text form, so a numeric "kid" 7 reads as "7".
  static std::optional<StoredCryptoPayload> tryParse(QStringView text);
  // tryParse through the general JSON reader alone (tryParse reads a
  // payload of the usual flat shape itself and answers the same).
  static std::optional<StoredCryptoPayload> tryParseParsed(QStringView text);

  // The four wire fields of a server message map, with the defaults an old
  // or partial map needs: "local-aes-gcm-v1", "local", "local", "".
  static StoredCryptoPayload fromRemoteMessage(const Json& message);

  QString encode() const;

  bool operator==(const StoredCryptoPayload&) const = default;
};

}  // namespace lumex
