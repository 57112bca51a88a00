#pragma once
// The public identity of this device for one signed-in user.

#include <QString>
#include <optional>

#include "base/json/json.h"

namespace lumex {

struct DeviceIdentityState {
  qint64 registrationId = 0;      // random, 1 to 16379
  QString identityDhPublicKey;    // base64 X25519 identity public key
  QString identitySignPublicKey;  // base64 Ed25519 identity signing public key
  qint64 signedPreKeyId = 0;
  QString signedPreKeyPublic;      // base64 X25519 signed-pre-key public key
  QString signedPreKeySignature;   // base64 Ed25519 signature over the raw signed-pre-key public key
  qint64 nextOneTimePreKeyId = 0;  // id the next one-time pre-key made gets

  // Exactly the seven keys, in the order of the members.
  Json toJson() const;
  // None unless the value is an object with all seven keys: the ids JSON
  // integers, the keys and signature strings.
  static std::optional<DeviceIdentityState> fromJson(const Json& json);

  bool operator==(const DeviceIdentityState&) const = default;
};

}  // namespace lumex
