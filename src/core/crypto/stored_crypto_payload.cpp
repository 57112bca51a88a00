#include "core/crypto/stored_crypto_payload.h"

#include "core/crypto/flat_json_object.h"
#include "core/crypto/payload_json.h"

namespace lumex {

namespace {

// A payload in the shape this app writes, a flat object of strings, read
// without a tree: the payload, or none when a member is missing. No answer
// for any other shape (a value that is not a string, a repeated member,
// leading blanks): the general reader decides those.
std::optional<std::optional<StoredCryptoPayload>> readFlat(QStringView text) {
  StoredCryptoPayload payload;
  unsigned seen = 0;
  auto take = [&](const flatjson::Member<char16_t>& member) {
    QString* slot = nullptr;
    unsigned bit = 0;
    if (flatjson::named(member.name, "alg")) {
      slot = &payload.algorithm;
      bit = 1;
    } else if (flatjson::named(member.name, "kid")) {
      slot = &payload.keyId;
      bit = 2;
    } else if (flatjson::named(member.name, "iv")) {
      slot = &payload.iv;
      bit = 4;
    } else if (flatjson::named(member.name, "ct")) {
      slot = &payload.ciphertext;
      bit = 8;
    } else {
      return true;
    }
    if (!member.isString || (seen & bit)) return false;
    seen |= bit;
    *slot = flatjson::text(member);
    return true;
  };
  if (!flatjson::read(flatjson::view(text), take)) return std::nullopt;
  if (seen != 15) return std::optional<StoredCryptoPayload>();
  return std::optional<StoredCryptoPayload>(std::move(payload));
}

}  // namespace

std::optional<StoredCryptoPayload> StoredCryptoPayload::tryParse(QStringView text) {
  if (auto flat = readFlat(text)) return std::move(*flat);
  return tryParseParsed(text);
}

std::optional<StoredCryptoPayload> StoredCryptoPayload::tryParseParsed(QStringView text) {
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
