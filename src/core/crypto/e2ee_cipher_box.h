#pragma once
// One pairwise-encrypted message for one recipient device, as JSON.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <optional>
#include <string_view>

#include "base/json/json.h"

namespace lumex {

struct E2eeCipherBox {
  std::optional<QString> ek;   // sender's ephemeral X25519 key, in the box that made the agreement
  std::optional<QString> ik;   // sender's X25519 identity key, in every box with counter 1
  std::optional<QString> isk;  // sender's Ed25519 signing key, beside "ek" once signed
  std::optional<QString> sig;  // Ed25519 signature over the ciphertext and associated data
  std::optional<qint64> spk;   // recipient's signed pre-key id used by the agreement
  std::optional<qint64> opk;   // recipient's one-time pre-key id used by the agreement
  std::optional<QString> sd;   // sender's device id
  QString n;                   // base64 of the 12-byte nonce
  QString c;                   // base64 of the ciphertext
  QString m;                   // base64 of the 16-byte tag
  qint64 mc = 0;               // message counter, from 1

  // Present keys only, in the order ek, ik, isk, sig, spk, opk, sd, n, c, m, mc.
  Json toJson() const;
  QString encode() const;

  // None for anything but a JSON object with "n", "c", "m" and a numeric
  // "mc" (a fraction dropped), whose "spk" and "opk", when present, are
  // integers.
  static std::optional<E2eeCipherBox> fromJson(const Json& json);
  static std::optional<E2eeCipherBox> decode(std::string_view text);
  static std::optional<E2eeCipherBox> decode(QStringView text);
  static std::optional<E2eeCipherBox> decode(const QString& text) { return decode(QStringView(text)); }
  // decode through the general JSON reader alone (decode reads a box of the
  // usual flat shape itself and answers the same).
  static std::optional<E2eeCipherBox> decodeParsed(std::string_view text);
  // decode's answer for a text of the usual flat shape (an object of
  // strings and whole numbers); none for any other text, which then needs
  // the general reader.
  static std::optional<std::optional<E2eeCipherBox>> decodeFlat(QStringView text);

  // A copy with a new signature and, when one is given, a new "isk".
  E2eeCipherBox copyWith(const QString& signature,
                         const std::optional<QString>& signingKey = std::nullopt) const;
  bool hasSenderSignature() const { return sig && !sig->isEmpty(); }

  bool operator==(const E2eeCipherBox&) const = default;
};

}  // namespace lumex
