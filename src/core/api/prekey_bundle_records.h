#pragma once
// The pre-key and identity records exchanged with the crypto endpoints, with
// their tolerant readers of the server's JSON and the upload writer.

#include <QList>
#include <QString>
#include <optional>

#include "base/json/json.h"

namespace lumex {

// Tolerant integers of the server's JSON: JSON integers, other numbers cut
// toward zero, and decimal texts (trimmed); none when below the bound.
std::optional<qint64> parsePositiveInt(const Json& value);
std::optional<qint64> parseNonNegativeInt(const Json& value);

struct PreKeyPublic {
  qint64 keyId = 0;
  QString publicKey;

  static std::optional<PreKeyPublic> fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const PreKeyPublic&) const = default;
};

struct SignedPreKeyPublic {
  qint64 keyId = 0;
  QString publicKey;
  QString signature;

  static std::optional<SignedPreKeyPublic> fromJson(const Json& json);
  Json toJson() const;
  bool operator==(const SignedPreKeyPublic&) const = default;
};

// The body of this device's bundle upload.
struct PreKeyBundleUpload {
  qint64 registrationId = 0;
  QString identityKeyPublic;
  QString identitySignKeyPublic;
  SignedPreKeyPublic signedPreKey;
  QList<PreKeyPublic> oneTimePreKeys;

  Json toJson() const;
};

// A peer device's bundle as fetched.
struct PreKeyBundleResponse {
  QString identityKeyPublic;
  QString identitySignKeyPublic;
  SignedPreKeyPublic signedPreKey;
  std::optional<PreKeyPublic> oneTimePreKey;

  static std::optional<PreKeyBundleResponse> fromJson(const Json& json);
};

// The server's view of this device's bundle.
struct PreKeyBundleStatus {
  bool hasIdentity = false;
  qint64 availableOneTimePreKeys = 0;
  std::optional<qint64> activeSignedPreKeyId;

  static std::optional<PreKeyBundleStatus> fromJson(const Json& json);
};

// A device's public identity.
struct DeviceIdentityPublic {
  QString identityKeyPublic;
  QString identitySignKeyPublic;

  static std::optional<DeviceIdentityPublic> fromJson(const Json& json);
  bool operator==(const DeviceIdentityPublic&) const = default;
};

}  // namespace lumex
