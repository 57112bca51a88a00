/*
 * Copies, stores and reads back the record of a received sender key. copyWith builds the successor
 * state that a decryption hands back, while toJson and fromJson carry that state through storage.
 * Reading is strict about what the live chain needs and lenient about the rest: a bad id, chain
 * key or counter rejects the whole record, but an unusable root or remembered key is left out and
 * the live chain is kept.
 */
#include "core/crypto/received_sender_key_record.h"

#include <cmath>
#include <limits>

namespace lumex {

namespace {

// Any JSON number, a fraction cut toward zero; none for other values and
// numbers outside the 64-bit range.
std::optional<qint64> truncatedInteger(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  // Integers are taken first and as they are, because a double cannot hold every whole number
  // above 2^53 exactly.
  if (const auto integer = integerValue(*value)) return integer;
  if (!value->is_number_float()) return std::nullopt;
  // Cut before the range check: 2.9 becomes 2 and -2.9 becomes -2, while infinities and NaN pass
  // through trunc and are caught below.
  const double number = std::trunc(value->get<double>());
  // 2^63 itself is out of range, so the upper bound is exclusive.
  if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
    return std::nullopt;
  return static_cast<qint64>(number);
}

}  // namespace

ReceivedSenderKeyRecord ReceivedSenderKeyRecord::copyWith(const QString& chainKey, qint64 nextIteration,
                                                          qint64 highest,
                                                          const std::optional<QString>& rootKey,
                                                          const std::optional<qint64>& rootAt,
                                                          std::map<qint64, QString> remembered) const {
  ReceivedSenderKeyRecord copy = *this;
  copy.chainKeyB64 = chainKey;
  copy.iteration = nextIteration;
  copy.highestDecryptedCounter = highest;
  copy.rootChainKeyB64 = rootKey;
  copy.rootIteration = rootAt;
  copy.chainKeysBeforeMessage = std::move(remembered);
  return copy;
}

Json ReceivedSenderKeyRecord::toJson() const {
  Json json = Json::object();
  json["chatId"] = lumex::toJson(chatId);
  json["senderUserId"] = lumex::toJson(senderUserId);
  json["senderDeviceId"] = lumex::toJson(senderDeviceId);
  json["distributionId"] = distributionId;
  json["chainKeyB64"] = lumex::toJson(chainKeyB64);
  json["iteration"] = iteration;
  json["highestDecryptedCounter"] = highestDecryptedCounter;
  // An empty root key is left out like an absent one, which matches hasRoot and what fromJson
  // accepts.
  if (rootChainKeyB64 && !rootChainKeyB64->isEmpty())
    json["rootChainKeyB64"] = lumex::toJson(*rootChainKeyB64);
  if (rootIteration) json["rootIteration"] = *rootIteration;
  if (!chainKeysBeforeMessage.empty()) {
    Json remembered = Json::object();
    // JSON member names are text, so counter 7 is stored under "7"; fromJson turns the name back
    // into a number.
    for (const auto& [counter, key] : chainKeysBeforeMessage)
      remembered[std::to_string(counter)] = lumex::toJson(key);
    json["chainKeysBeforeMessage"] = std::move(remembered);
  }
  return json;
}

std::optional<ReceivedSenderKeyRecord> ReceivedSenderKeyRecord::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  ReceivedSenderKeyRecord record;
  for (auto [key, field] : {std::pair{"chatId", &record.chatId},
                            {"senderUserId", &record.senderUserId},
                            {"senderDeviceId", &record.senderDeviceId},
                            {"chainKeyB64", &record.chainKeyB64}}) {
    const auto text = optionalText(json, key);
    if (!text || text->isEmpty()) return std::nullopt;
    *field = *text;
  }
  const auto distributionId = integerValue(json, "distributionId");
  const auto iteration = integerValue(json, "iteration");
  const auto highest = integerValue(json, "highestDecryptedCounter");
  // -1 is a valid highest counter: it stands for a chain that has opened nothing yet. The other
  // two have their own lowest values, 1 and 0.
  if (!distributionId || *distributionId < 1 || !iteration || *iteration < 0 || !highest || *highest < -1)
    return std::nullopt;
  record.distributionId = *distributionId;
  record.iteration = *iteration;
  record.highestDecryptedCounter = *highest;

  if (auto rootKey = optionalText(json, "rootChainKeyB64"); rootKey && !rootKey->isEmpty())
    record.rootChainKeyB64 = std::move(rootKey);
  // Read independently of the root key. When just one of the two is usable, hasRoot answers false
  // and the root is not used.
  record.rootIteration = truncatedInteger(json, "rootIteration");

  if (const Json* remembered = member(json, "chainKeysBeforeMessage");
      remembered && remembered->is_object()) {
    for (const auto& [counterText, key] : remembered->items()) {
      const auto counter = parseWholeNumber(QString::fromStdString(counterText));
      const QString keyText = stringValue(key);
      if (counter && !keyText.isEmpty()) record.chainKeysBeforeMessage[*counter] = keyText;
    }
  }
  return record;
}

}  // namespace lumex
