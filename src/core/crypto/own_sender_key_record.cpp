/*
 * Makes changed copies of a sender-key record and converts it to and from JSON. The copying
 * methods leave the original untouched, so a caller has to keep the returned record for a change
 * to count. Reading is strict about the identifying and chain fields but lenient about the device
 * list.
 */
#include "core/crypto/own_sender_key_record.h"

namespace lumex {

OwnSenderKeyRecord OwnSenderKeyRecord::copyWith(const QString& chainKey, qint64 counter,
                                                const QStringList& devices) const {
  // Starting from a full copy carries the chat id and distribution id over unchanged.
  OwnSenderKeyRecord copy = *this;
  copy.chainKeyB64 = chainKey;
  copy.messageCounter = counter;
  copy.distributedTo = devices;
  return copy;
}

OwnSenderKeyRecord OwnSenderKeyRecord::withDistributedTo(const QString& entry) const {
  OwnSenderKeyRecord copy = *this;
  if (!copy.distributedTo.contains(entry)) copy.distributedTo.append(entry);
  return copy;
}

Json OwnSenderKeyRecord::toJson() const {
  Json devices = Json::array();
  // The namespace is spelled out because the member of the same name hides the free function here.
  for (const QString& entry : distributedTo) devices.push_back(lumex::toJson(entry));
  Json json = Json::object();
  json["chatId"] = lumex::toJson(chatId);
  json["distributionId"] = distributionId;
  json["chainKeyB64"] = lumex::toJson(chainKeyB64);
  json["messageCounter"] = messageCounter;
  json["distributedTo"] = std::move(devices);
  return json;
}

std::optional<OwnSenderKeyRecord> OwnSenderKeyRecord::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto chatId = optionalText(json, "chatId");
  const auto chainKey = optionalText(json, "chainKeyB64");
  const auto distributionId = integerValue(json, "distributionId");
  const auto counter = integerValue(json, "messageCounter");
  if (!chatId || chatId->isEmpty() || !chainKey || chainKey->isEmpty()) return std::nullopt;
  // A distribution id starts at 1, while a counter of 0 is valid.
  if (!distributionId || *distributionId < 1 || !counter || *counter < 0) return std::nullopt;
  OwnSenderKeyRecord record{*chatId, *distributionId, *chainKey, *counter, {}};
  // A missing or non-array list leaves the record valid with no devices.
  if (const Json* devices = member(json, "distributedTo"); devices && devices->is_array()) {
    for (const Json& element : *devices) {
      const QString entry = textForm(element);
      // Keeps the list free of blanks and repeats: "a", "", "a" is read as just "a".
      if (!entry.isEmpty() && !record.distributedTo.contains(entry)) record.distributedTo.append(entry);
    }
  }
  return record;
}

}  // namespace lumex
