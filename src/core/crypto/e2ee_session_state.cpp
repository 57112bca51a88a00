#include "core/crypto/e2ee_session_state.h"

#include <charconv>
#include <cstring>

#include "core/crypto/crypto_errors.h"

namespace lumex {

namespace {

std::optional<qint64> optionalInteger(const Json& json, std::string_view key) {
  const Json* value = member(json, key);
  if (!value || value->is_null()) return std::nullopt;
  if (auto integer = integerValue(*value)) return integer;
  throw TypeError("session field \"" + std::string(key) + "\" is not an integer");
}

}  // namespace

E2eeSessionState E2eeSessionState::copyWith(Changes changes) const {
  E2eeSessionState next = *this;
  if (changes.chainKey) next.chainKey = std::move(*changes.chainKey);
  if (changes.sendCounter) next.sendCounter = *changes.sendCounter;
  if (changes.receiveCounter) next.receiveCounter = *changes.receiveCounter;
  if (changes.peerIdentityKeyPublic) next.peerIdentityKeyPublic = std::move(*changes.peerIdentityKeyPublic);
  if (changes.chainKeysBeforeReceive)
    next.chainKeysBeforeReceive = std::move(*changes.chainKeysBeforeReceive);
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

namespace {

bool isBase64Char(char16_t u) {
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' ||
         u == '=';
}

// Writes `"<counter>":"<key>"` at `out` when the key needs no escaping
// (base64, as every key this code makes); answers the end, or nullptr.
QChar* writePlainEntry(QChar* out, qint64 counter, const QString& key) {
  const auto* chars = reinterpret_cast<const char16_t*>(key.constData());
  const qsizetype size = key.size();
  bool plain = true;
  for (qsizetype i = 0; i < size; ++i) plain &= isBase64Char(chars[i]);
  if (!plain) return nullptr;
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, counter);
  *out++ = u'"';
  for (const char* d = digits; d != end; ++d) *out++ = QLatin1Char(*d);
  *out++ = u'"';
  *out++ = u':';
  *out++ = u'"';
  std::memcpy(static_cast<void*>(out), chars, static_cast<std::size_t>(size) * sizeof(QChar));
  out += size;
  *out++ = u'"';
  return out;
}

}  // namespace

// The same text as dumping toJson(), written straight into the result: the
// remembered keys are most of a session and it is saved after every
// message, so they skip the document.
QString E2eeSessionState::toJsonText() const {
  if (chainKeysBeforeReceive.isEmpty()) return dumpJsonText(toJson());
  E2eeSessionState head = *this;
  head.chainKeysBeforeReceive = RememberedChainKeys();
  QString text = dumpJsonText(head.toJson());
  text.chop(1);  // the closing brace
  text += QLatin1String(",\"chainKeysBeforeReceive\":{");
  qsizetype room = 2;
  chainKeysBeforeReceive.forEach([&](qint64, const QString& key) { room += key.size() + 28; });
  qsizetype used = text.size();
  text.resize(used + room);
  bool first = true;
  chainKeysBeforeReceive.forEach([&](qint64 counter, const QString& key) {
    QChar* out = text.data() + used;
    if (!first) *out++ = u',';
    first = false;
    if (QChar* end = writePlainEntry(out, counter, key)) {
      used = end - text.data();
      return;
    }
    // A stored key that needs escaping: written by the JSON writer.
    const QString entry = u'"' + QString::number(counter) + QLatin1String("\":") + dumpJsonText(lumex::toJson(key));
    const qsizetype at = out - text.data();
    if (at + entry.size() + 2 > text.size()) text.resize(at + entry.size() + 2 + room);
    std::copy(entry.cbegin(), entry.cend(), text.data() + at);
    used = at + entry.size();
  });
  text.resize(used);
  text += QLatin1String("}}");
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
  state.usedSignedPreKeyId = optionalInteger(json, "usedSignedPreKeyId");
  state.usedOneTimePreKeyId = optionalInteger(json, "usedOneTimePreKeyId");
  state.initiatorEphemeralPublic = optionalText(json, "initiatorEphemeralPublic");
  state.peerIdentityKeyPublic = optionalText(json, "peerIdentityKeyPublic");
  if (const Json* map = member(json, "chainKeysBeforeReceive"); map && map->is_object()) {
    for (auto it = map->begin(); it != map->end(); ++it) {
      const auto counter = parseWholeNumber(QString::fromStdString(it.key()));
      if (!counter || it.value().is_null()) continue;
      const QString key = textForm(it.value());
      if (!key.isEmpty()) state.chainKeysBeforeReceive.insert(*counter, key);
    }
  }
  return state;
}

}  // namespace lumex
