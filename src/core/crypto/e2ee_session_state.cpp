/*
 * Makes successor states by copying, and converts a state to JSON and back for storage. toJson
 * builds a document, while toJsonText splices the remembered keys in as text and must give the
 * same result, so the two have to change together. fromJson is strict about identity, chain key
 * and integers, but reads a malformed list as empty. The list bounds are applied again on reading,
 * so an oversized stored list shrinks on its way in.
 */
#include "core/crypto/e2ee_session_state.h"

#include "core/crypto/crypto_errors.h"

namespace lumex {

namespace {

// Missing and null both read as none, which lets the caller choose between a default of 0 and
// leaving the field unset. A value of another kind throws instead of turning into 0, because a
// counter that silently restarted would look like that of a new session.
std::optional<qint64> optionalInteger(const Json& json, std::string_view key) {
  const Json* value = member(json, key);
  if (!value || value->is_null()) return std::nullopt;
  if (auto integer = integerValue(*value)) return integer;
  throw TypeError("session field \"" + std::string(key) + "\" is not an integer");
}

// The non-empty texts of a stored list, the newest `bound` of them; any
// other value reads as an empty list.
QStringList textList(const Json& json, std::string_view key, qsizetype bound) {
  QStringList list;
  const Json* value = member(json, key);
  if (!value || !value->is_array()) return list;
  const std::size_t size = value->size();
  // With 70 stored entries and a bound of 64, reading starts at index 6, so the oldest six are
  // dropped. Empty or non-text items are skipped after this cut, so the result can be shorter than
  // the bound.
  const std::size_t first =
      size > static_cast<std::size_t>(bound) ? size - static_cast<std::size_t>(bound) : 0;
  for (std::size_t i = first; i < size; ++i) {
    const Json& item = (*value)[i];
    if (item.is_string() && !item.get_ref<const std::string&>().empty())
      list << QString::fromStdString(item.get<std::string>());
  }
  return list;
}

Json textArray(const QStringList& list) {
  Json array = Json::array();
  for (const QString& text : list) array.push_back(text.toStdString());
  return array;
}

}  // namespace

// A field left unset in the changes keeps its old value, while a set but empty list clears it:
// decrypting passes an empty chainKeysBeforeSend for just that. For the same reason
// peerIdentityKeyPublic can be replaced here but not taken back to none. Fields that Changes
// lacks, such as initiatorEphemeralPublic, are carried over and have to be assigned on the result.
E2eeSessionState E2eeSessionState::copyWith(Changes changes) const {
  E2eeSessionState next = *this;
  if (changes.chainKey) next.chainKey = std::move(*changes.chainKey);
  if (changes.sendCounter) next.sendCounter = *changes.sendCounter;
  if (changes.receiveCounter) next.receiveCounter = *changes.receiveCounter;
  if (changes.peerIdentityKeyPublic) next.peerIdentityKeyPublic = std::move(*changes.peerIdentityKeyPublic);
  if (changes.chainKeysBeforeReceive)
    next.chainKeysBeforeReceive = std::move(*changes.chainKeysBeforeReceive);
  if (changes.chainKeysBeforeSend) next.chainKeysBeforeSend = std::move(*changes.chainKeysBeforeSend);
  if (changes.declinedOpenings) next.declinedOpenings = std::move(*changes.declinedOpenings);
  return next;
}

Json E2eeSessionState::toJson() const {
  Json json = Json::object();
  json["sessionId"] = sessionId.toStdString();
  json["peerUserId"] = peerUserId.toStdString();
  json["peerDeviceId"] = peerDeviceId.toStdString();
  json["chainKey"] = chainKey.toStdString();
  json["sendCounter"] = sendCounter;
  json["receiveCounter"] = receiveCounter;
  if (initiatorEphemeralPublic) json["initiatorEphemeralPublic"] = initiatorEphemeralPublic->toStdString();
  if (usedSignedPreKeyId) json["usedSignedPreKeyId"] = *usedSignedPreKeyId;
  if (usedOneTimePreKeyId) json["usedOneTimePreKeyId"] = *usedOneTimePreKeyId;
  if (peerIdentityKeyPublic) json["peerIdentityKeyPublic"] = peerIdentityKeyPublic->toStdString();
  if (!chainKeysBeforeSend.isEmpty()) json["chainKeysBeforeSend"] = textArray(chainKeysBeforeSend);
  if (!declinedOpenings.isEmpty()) json["declinedOpenings"] = textArray(declinedOpenings);
  // This member has to stay the last one written, since toJsonText appends it behind the text of
  // all the others.
  if (!chainKeysBeforeReceive.isEmpty()) {
    Json map = Json::object();
    // Counters are unique: appended directly, not looked up one by one.
    auto& entries = map.get_ref<Json::object_t&>();
    entries.reserve(static_cast<std::size_t>(chainKeysBeforeReceive.size()));
    chainKeysBeforeReceive.forEach([&entries](qint64 counter, const QString& key) {
      entries.Container::emplace_back(std::to_string(counter), key.toStdString());
    });
    json["chainKeysBeforeReceive"] = std::move(map);
  }
  return json;
}

// The same text as dumping toJson(), written straight into the result: the
// remembered keys are most of a session and skip the document.
QString E2eeSessionState::toJsonText() const {
  // Without remembered keys toJson leaves the member out altogether, so there is nothing to splice
  // in.
  if (chainKeysBeforeReceive.isEmpty()) return dumpJsonText(toJson());
  E2eeSessionState head = *this;
  head.chainKeysBeforeReceive = RememberedChainKeys();
  // The identity members, the chain key and the counters are written in every case, so this text
  // is never an empty object and the comma added below follows a member.
  QString text = dumpJsonText(head.toJson());
  text.chop(1);  // the closing brace
  text += QLatin1String(",\"chainKeysBeforeReceive\":");
  text += chainKeysBeforeReceive.jsonText();
  text += u'}';
  return text;
}

std::optional<E2eeSessionState> E2eeSessionState::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  const auto sessionId = optionalText(json, "sessionId");
  const auto peerUserId = optionalText(json, "peerUserId");
  const auto peerDeviceId = optionalText(json, "peerDeviceId");
  const auto chainKey = optionalText(json, "chainKey");
  if (!sessionId || !peerUserId || !peerDeviceId || !chainKey) return std::nullopt;

  E2eeSessionState state;
  state.sessionId = *sessionId;
  state.peerUserId = *peerUserId;
  state.peerDeviceId = *peerDeviceId;
  state.chainKey = *chainKey;
  state.sendCounter = optionalInteger(json, "sendCounter").value_or(0);
  state.receiveCounter = optionalInteger(json, "receiveCounter").value_or(0);
  // The pre-key ids get no default: an absent id stays absent and is left out again when the state
  // is written.
  state.usedSignedPreKeyId = optionalInteger(json, "usedSignedPreKeyId");
  state.usedOneTimePreKeyId = optionalInteger(json, "usedOneTimePreKeyId");
  state.initiatorEphemeralPublic = optionalText(json, "initiatorEphemeralPublic");
  state.peerIdentityKeyPublic = optionalText(json, "peerIdentityKeyPublic");
  state.chainKeysBeforeSend = textList(json, "chainKeysBeforeSend", maxChainKeysBeforeSend);
  state.declinedOpenings = textList(json, "declinedOpenings", maxDeclinedOpenings);
  if (const Json* map = member(json, "chainKeysBeforeReceive"))
    state.chainKeysBeforeReceive.insertJsonMembers(*map);
  return state;
}

}  // namespace lumex
