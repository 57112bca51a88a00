/*
 * Turns the crypto endpoints' JSON into records and writes the upload body. The readers return
 * none when a field they depend on is missing or malformed, so a record that exists has passed
 * those checks. They build on one another: a bundle needs a signed key, and a signed key is read
 * as a plain key plus a signature. The integer and text helpers are shared, which keeps the
 * tolerance the same for the whole set.
 */
#include "core/api/prekey_bundle_records.h"

#include <algorithm>
#include <cmath>

namespace lumex {

namespace {

// The bound is tested in each branch, so an accepted number is never below `lowest`; booleans,
// null, arrays and objects fall through to none.
std::optional<qint64> parseAtLeast(const Json& value, qint64 lowest) {
  if (value.is_number_integer()) {
    // Unsigned values above the signed range are no usable key id either.
    if (value.is_number_unsigned() && value.get<quint64>() > quint64(INT64_MAX)) return std::nullopt;
    const qint64 number = value.get<qint64>();
    return number >= lowest ? std::optional(number) : std::nullopt;
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // The negated comparison also refuses NaN, which compares false with everything. The bound is
    // tested before the cut: with a lowest of 0, -0.5 is refused and does not become 0, while 1.9
    // becomes 1. The upper limit lies just under 2^63, so the cast below cannot overflow.
    if (!(number >= double(lowest)) || number >= 9.2e18) return std::nullopt;
    return static_cast<qint64>(std::trunc(number));
  }
  if (value.is_string()) {
    const auto number = parseWholeNumber(stringValue(value).trimmed());
    return number && *number >= lowest ? number : std::nullopt;
  }
  return std::nullopt;
}

// A member in text form, trimmed; empty when missing or null.
QString trimmedText(const Json& object, std::string_view key) {
  return optionalText(object, key).value_or(QString()).trimmed();
}

// Does no trimming of its own, unlike `trimmedText`, so the two are not interchangeable.
bool hasText(const Json& object, std::string_view key) {
  const auto text = optionalText(object, key);
  return text && !text->isEmpty();
}

// The keys that decide whether a bundle or identity exists at all.
bool hasRequiredIdentityKeys(const Json& json) {
  // The user id, device id and registration id are only checked here; neither record built after
  // this check carries them.
  const Json* registrationId = member(json, "registrationId");
  return hasText(json, "userId") && hasText(json, "deviceId") && registrationId &&
         parsePositiveInt(*registrationId) && !trimmedText(json, "identityKeyPublic").isEmpty();
}

}  // namespace

std::optional<qint64> parsePositiveInt(const Json& value) { return parseAtLeast(value, 1); }

std::optional<qint64> parseNonNegativeInt(const Json& value) { return parseAtLeast(value, 0); }

std::optional<PreKeyPublic> PreKeyPublic::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const Json* keyId = member(json, "keyId");
  const auto id = keyId ? parsePositiveInt(*keyId) : std::nullopt;
  const QString publicKey = trimmedText(json, "publicKey");
  if (!id || publicKey.isEmpty()) return std::nullopt;
  return PreKeyPublic{*id, publicKey};
}

// The qualified name is needed: inside a member called `toJson`, the plain name would find the
// member, which takes no argument.
Json PreKeyPublic::toJson() const { return Json{{"keyId", keyId}, {"publicKey", lumex::toJson(publicKey)}}; }

std::optional<SignedPreKeyPublic> SignedPreKeyPublic::fromJson(const Json& json) {
  // The plain key reader ignores the extra signature member, so the same object can be read twice.
  const auto key = PreKeyPublic::fromJson(json);
  if (!key) return std::nullopt;
  const QString signature = trimmedText(json, "signature");
  if (signature.isEmpty()) return std::nullopt;
  return SignedPreKeyPublic{key->keyId, key->publicKey, signature};
}

Json SignedPreKeyPublic::toJson() const {
  return Json{
      {"keyId", keyId}, {"publicKey", lumex::toJson(publicKey)}, {"signature", lumex::toJson(signature)}};
}

Json PreKeyBundleUpload::toJson() const {
  // Sorts a copy, so the record keeps its own order. Ids 7, 3, 5 go out as 3, 5, 7, and entries
  // with equal ids keep their relative order and are both sent.
  QList<PreKeyPublic> ordered = oneTimePreKeys;
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const PreKeyPublic& a, const PreKeyPublic& b) { return a.keyId < b.keyId; });
  Json oneTime = Json::array();
  for (const PreKeyPublic& key : ordered) oneTime.push_back(key.toJson());
  return Json{{"registrationId", registrationId},
              {"identityKeyPublic", lumex::toJson(identityKeyPublic)},
              {"identitySignKeyPublic", lumex::toJson(identitySignKeyPublic)},
              {"signedPreKey", signedPreKey.toJson()},
              {"oneTimePreKeys", std::move(oneTime)}};
}

std::optional<PreKeyBundleResponse> PreKeyBundleResponse::fromJson(const Json& json) {
  if (!json.is_object() || !hasRequiredIdentityKeys(json)) return std::nullopt;
  const Json* signedJson = member(json, "signedPreKey");
  // The signed key is mandatory: a malformed one rejects the whole bundle, just as a missing one
  // does.
  const auto signedPreKey = signedJson ? SignedPreKeyPublic::fromJson(*signedJson) : std::nullopt;
  if (!signedPreKey) return std::nullopt;
  // The one-time key is optional: when it is missing or malformed the bundle is still returned,
  // with none in its place.
  const Json* oneTimeJson = member(json, "oneTimePreKey");
  return PreKeyBundleResponse{trimmedText(json, "identityKeyPublic"),
                              trimmedText(json, "identitySignKeyPublic"), *signedPreKey,
                              oneTimeJson ? PreKeyPublic::fromJson(*oneTimeJson) : std::nullopt};
}

std::optional<PreKeyBundleStatus> PreKeyBundleStatus::fromJson(const Json& json) {
  if (!json.is_object() || !hasText(json, "deviceId")) return std::nullopt;
  PreKeyBundleStatus status;
  status.hasIdentity = isTrue(json, "hasIdentity");
  if (const Json* available = member(json, "availableOneTimePreKeys")) {
    // A count that is negative or unreadable becomes 0, the same as a missing one, so callers
    // can't tell these cases from an empty stock.
    status.availableOneTimePreKeys = parseNonNegativeInt(*available).value_or(0);
  }
  if (const Json* active = member(json, "activeSignedPreKeyId"))
    status.activeSignedPreKeyId = parsePositiveInt(*active);
  return status;
}

std::optional<DeviceIdentityPublic> DeviceIdentityPublic::fromJson(const Json& json) {
  if (!json.is_object() || !hasRequiredIdentityKeys(json)) return std::nullopt;
  // Only the identity key is guaranteed to be non-empty; the signing key was not among the
  // required members and may be empty here.
  return DeviceIdentityPublic{trimmedText(json, "identityKeyPublic"),
                              trimmedText(json, "identitySignKeyPublic")};
}

}  // namespace lumex
