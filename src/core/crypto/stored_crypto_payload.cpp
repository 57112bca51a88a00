#include "core/crypto/stored_crypto_payload.h"

#include "core/crypto/payload_json.h"

namespace lumex {

std::optional<StoredCryptoPayload> StoredCryptoPayload::tryParse(QStringView text) {
  const auto object = parsePayloadObject(text);
  if (!object) return std::nullopt;
  auto alg = optionalText(*object, "alg");
  auto kid = optionalText(*object, "kid");
  auto iv = optionalText(*object, "iv");
  auto ct = optionalText(*object, "ct");
  if (!alg || !kid || !iv || !ct) return std::nullopt;
  return StoredCryptoPayload{*alg, *kid, *iv, *ct};
}

StoredCryptoPayload StoredCryptoPayload::fromRemoteMessage(const Json& message) {
  StoredCryptoPayload payload;
  payload.algorithm = textOr(message, "algorithm", QStringLiteral("local-aes-gcm-v1"));
  payload.keyId = optionalText(message, "keyId").value_or(textOr(message, "key_id", QStringLiteral("local")));
  payload.iv = textOr(message, "iv", QStringLiteral("local"));
  payload.ciphertext = textOr(message, "ciphertext", QString());
  return payload;
}

QString StoredCryptoPayload::encode() const {
  Json object = Json::object();
  object["alg"] = toJson(algorithm);
  object["kid"] = toJson(keyId);
  object["iv"] = toJson(iv);
  object["ct"] = toJson(ciphertext);
  return dumpJsonText(object);
}

}  // namespace lumex
