/*
 * Turns an identity state into a JSON object and back, refusing anything incomplete on the way in:
 * fromJson gives either a fully filled state or none.
 */
#include "core/crypto/device_identity_state.h"

namespace lumex {

Json DeviceIdentityState::toJson() const {
  Json json = Json::object();
  json["registrationId"] = registrationId;
  json["identityDhPublicKey"] = identityDhPublicKey.toStdString();
  json["identitySignPublicKey"] = identitySignPublicKey.toStdString();
  json["signedPreKeyId"] = signedPreKeyId;
  json["signedPreKeyPublic"] = signedPreKeyPublic.toStdString();
  json["signedPreKeySignature"] = signedPreKeySignature.toStdString();
  json["nextOneTimePreKeyId"] = nextOneTimePreKeyId;
  return json;
}

std::optional<DeviceIdentityState> DeviceIdentityState::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto registrationId = integerValue(json, "registrationId");
  const auto signedPreKeyId = integerValue(json, "signedPreKeyId");
  const auto nextOneTimePreKeyId = integerValue(json, "nextOneTimePreKeyId");
  // Presence is tested, not value, so an id of 0 is accepted; only a missing or non-integer one
  // ends here.
  if (!registrationId || !signedPreKeyId || !nextOneTimePreKeyId) return std::nullopt;
  DeviceIdentityState state;
  state.registrationId = *registrationId;
  state.signedPreKeyId = *signedPreKeyId;
  state.nextOneTimePreKeyId = *nextOneTimePreKeyId;
  // Each key is paired with a pointer into the local state, so the loop fills the fields in place.
  // Returning none partway drops the half-filled state, and an empty string still passes.
  for (const auto& [key, field] : {std::pair{"identityDhPublicKey", &state.identityDhPublicKey},
                                   std::pair{"identitySignPublicKey", &state.identitySignPublicKey},
                                   std::pair{"signedPreKeyPublic", &state.signedPreKeyPublic},
                                   std::pair{"signedPreKeySignature", &state.signedPreKeySignature}}) {
    const Json* value = member(json, key);
    if (!value || !value->is_string()) return std::nullopt;
    *field = stringValue(*value);
  }
  return state;
}

}  // namespace lumex
