/*
 * Converts a key distribution payload to versioned JSON text and back. encode writes whatever the
 * fields hold, while tryDecode checks each field it reads and gives up at the first unfit one, so
 * a caller gets a complete payload or none.
 */
#include "core/crypto/sender_key_distribution_payload.h"

namespace lumex {

QString SenderKeyDistributionPayload::encode() const {
  Json json = Json::object();
  json["v"] = 1;
  json["chatId"] = toJson(chatId);
  json["senderUserId"] = toJson(senderUserId);
  json["senderDeviceId"] = toJson(senderDeviceId);
  json["distributionId"] = distributionId;
  json["chainKeyB64"] = toJson(chainKeyB64);
  json["iteration"] = iteration;
  return dumpJsonText(json);
}

std::optional<SenderKeyDistributionPayload> SenderKeyDistributionPayload::tryDecode(QStringView text) {
  const auto json = parseJsonText(text.toString());
  if (!json || !json->is_object()) return std::nullopt;
  const Json* version = member(*json, "v");
  // The version is checked before the other fields, so a payload with "v" 2 is refused even if the
  // rest would fit.
  if (!version || integerValue(*version) != 1) return std::nullopt;
  SenderKeyDistributionPayload payload;
  // Each key is paired with the field it fills. The chain key is checked only for being non-empty;
  // its base64 stays undecoded here.
  for (auto [key, field] : {std::pair{"chatId", &payload.chatId},
                            {"senderUserId", &payload.senderUserId},
                            {"senderDeviceId", &payload.senderDeviceId},
                            {"chainKeyB64", &payload.chainKeyB64}}) {
    auto value = optionalText(*json, key);
    if (!value || value->isEmpty()) return std::nullopt;
    *field = std::move(*value);
  }
  const auto distributionId = integerValue(*json, "distributionId");
  const auto iteration = integerValue(*json, "iteration");
  if (!distributionId || *distributionId < 1 || !iteration || *iteration < 0) return std::nullopt;
  payload.distributionId = *distributionId;
  payload.iteration = *iteration;
  return payload;
}

}  // namespace lumex
