/*
 * Converts a sealed message between its struct and the compact JSON text that carries it, with the
 * signature and signing key as optional parts.
 */
#include "core/crypto/sender_key_cipher_box.h"

namespace lumex {

SenderKeyCipherBox SenderKeyCipherBox::copyWith(const QString& signature,
                                                const std::optional<QString>& signingKey) const {
  SenderKeyCipherBox copy = *this;
  copy.sig = signature;
  // Without a signing key the box keeps the one it had, whereas the signature is replaced on every
  // call.
  if (signingKey) copy.spk = signingKey;
  return copy;
}

Json SenderKeyCipherBox::toJson() const {
  Json json = Json::object();
  json["n"] = lumex::toJson(n);
  json["c"] = lumex::toJson(c);
  json["m"] = lumex::toJson(m);
  json["sd"] = lumex::toJson(sd);
  // Unset optional parts are left out rather than written as null, so an unsigned box has just
  // four members.
  if (sig) json["sig"] = lumex::toJson(*sig);
  if (spk) json["spk"] = lumex::toJson(*spk);
  return json;
}

QString SenderKeyCipherBox::encode() const { return dumpJsonText(toJson()); }

std::optional<SenderKeyCipherBox> SenderKeyCipherBox::decode(QStringView text) {
  const auto json = parseJsonText(text.toString());
  if (!json || !json->is_object()) return std::nullopt;
  auto n = optionalText(*json, "n");
  auto c = optionalText(*json, "c");
  auto m = optionalText(*json, "m");
  auto sd = optionalText(*json, "sd");
  // The first three texts must be present but may be empty here; `sd` must also hold something.
  if (!n || !c || !m || !sd || sd->isEmpty()) return std::nullopt;
  SenderKeyCipherBox box{std::move(*n),
                         std::move(*c),
                         std::move(*m),
                         std::move(*sd),
                         optionalText(*json, "sig"),
                         optionalText(*json, "spk")};
  return box;
}

}  // namespace lumex
