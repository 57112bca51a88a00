#pragma once
// The JSON text posted as the ciphertext of a group or channel message.

#include <QString>
#include <QStringView>
#include <optional>

#include "base/json/json.h"

namespace lumex {

struct SenderKeyCipherBox {
  QString n;                   // base64 of the 12-byte nonce
  QString c;                   // base64 of the ciphertext
  QString m;                   // base64 of the 16-byte tag
  QString sd;                  // sending device id
  std::optional<QString> sig;  // base64 Ed25519 signature of the sender
  std::optional<QString> spk;  // base64 signing public key; only on counter 0

  bool hasSenderSignature() const { return sig && !sig->isEmpty(); }
  // Sets the signature, and the signing key when one is given.
  SenderKeyCipherBox copyWith(const QString& signature,
                              const std::optional<QString>& signingKey = std::nullopt) const;

  // "n", "c", "m", "sd", then "sig" and "spk" when present.
  Json toJson() const;
  QString encode() const;
  // None unless the text is a JSON object with "n", "c", "m" and a non-empty
  // "sd"; never throws.
  static std::optional<SenderKeyCipherBox> decode(QStringView text);

  bool operator==(const SenderKeyCipherBox&) const = default;
};

}  // namespace lumex
