/*
 * Keeps confirmed peer fingerprints as JSON texts in secure storage and compares a stored one with
 * the current one. Saving and loading build the same key from the local user and the peer, and
 * clearing finds a user's records by the front part of that key. Loading treats a damaged record
 * like an absent one, so the peer then resolves to unverified and not to a changed key.
 */
#include "core/e2ee/verified_contacts_store.h"

#include <cmath>

#include "base/json/json.h"

namespace lumex {

namespace {

// A JSON number cut toward zero; none for other types and for values no
// 64-bit integer can hold.
std::optional<qint64> truncatedMillis(const Json& value) {
  if (auto whole = integerValue(value)) return whole;
  if (value.is_number_unsigned()) return std::nullopt;  // above the signed range
  if (!value.is_number_float()) return std::nullopt;
  const double number = std::trunc(value.get<double>());
  // The range check must come before the cast, because converting a double that does not fit 64
  // bits is undefined. 1700000000123.9 gives 1700000000123, while 1e19 gives none.
  if (!std::isfinite(number) || number < -9.2e18 || number > 9.2e18) return std::nullopt;
  return static_cast<qint64>(number);
}

}  // namespace

QString VerifiedContactsStore::_key(const QString& localUserId, const QString& peerUserId) {
  return keyPrefix + localUserId + u'_' + peerUserId;
}

std::optional<VerifiedContactRecord> VerifiedContactsStore::load(const QString& peerUserId,
                                                                 const QString& localUserId) {
  const auto text = _storage.read(_key(localUserId, peerUserId));
  if (!text) return std::nullopt;
  const auto json = parseJsonText(*text);
  if (!json || !json->is_object()) return std::nullopt;
  const QString storedPeer = json->contains("peerUserId") ? textForm(*json, "peerUserId") : QString();
  const QString fingerprint =
      json->contains("fingerprintHex") ? textForm(*json, "fingerprintHex") : QString();
  if (storedPeer.isEmpty() || fingerprint.isEmpty()) return std::nullopt;
  const Json* millis = member(*json, "verifiedAtMillis");
  const auto verifiedAt = millis ? truncatedMillis(*millis) : std::nullopt;
  if (!verifiedAt) return std::nullopt;
  VerifiedContactRecord record{storedPeer, fingerprint, *verifiedAt, std::nullopt};
  // The only optional member: without it the record still loads, and the device id stays none.
  if (json->contains("peerDeviceId")) record.peerDeviceId = textForm(*json, "peerDeviceId");
  return record;
}

void VerifiedContactsStore::save(const VerifiedContactRecord& record, const QString& localUserId) {
  Json json = Json::object();
  json["peerUserId"] = toJson(record.peerUserId);
  json["fingerprintHex"] = toJson(record.fingerprintHex);
  json["verifiedAtMillis"] = record.verifiedAtMillis;
  if (record.peerDeviceId) json["peerDeviceId"] = toJson(*record.peerDeviceId);
  _storage.write(_key(localUserId, record.peerUserId), dumpJsonText(json));
}

int VerifiedContactsStore::clearAllForUser(const QString& localUserId) {
  // The closing underscore keeps user "u1" from matching the keys of user "u12".
  const QString prefix = keyPrefix + localUserId + u'_';
  int deleted = 0;
  // The loop walks its own copy of the entries, so removing from the storage does not disturb the
  // iteration.
  const auto all = _storage.readAll();
  for (auto it = all.keyBegin(); it != all.keyEnd(); ++it) {
    if (!it->startsWith(prefix)) continue;
    _storage.remove(*it);
    ++deleted;
  }
  return deleted;
}

ContactVerificationStatus VerifiedContactsStore::resolveStatus(
    const QString& fingerprintHex, const std::optional<VerifiedContactRecord>& record) {
  if (!record) return ContactVerificationStatus::unverified;
  // The texts are compared exactly, letter case included, and the record's device id plays no
  // part.
  return record->fingerprintHex == fingerprintHex ? ContactVerificationStatus::verified
                                                  : ContactVerificationStatus::keyChanged;
}

}  // namespace lumex
