/*
 * Packs the boxes of one message into a JSON object, reads them back, and chooses which box a
 * receiving device should try. Parsing yields an ordered list of key and box text, which the
 * selection methods search by device key. Selection first looks for the single best match, then
 * may widen to further boxes as fallbacks.
 */
#include "core/crypto/multi_device_cipher_payload.h"

#include "base/json/json.h"
#include "core/crypto/payload_json.h"

namespace lumex {

namespace {
const QString selfPrefix = QStringLiteral("self:");
}

QString MultiDeviceCipherPayload::encode(const DeviceBoxes& boxes) {
  Json payload = Json::object();
  payload["md"] = 1;
  Json& map = payload["boxes"] = Json::object();
  // A key that occurs twice in the list keeps only its last box.
  for (const auto& [key, box] : boxes) map[key.toStdString()] = toJson(box);
  return dumpJsonText(payload);
}

std::optional<DeviceBoxes> MultiDeviceCipherPayload::parseBoxes(QStringView text) {
  const auto object = parsePayloadObject(text);
  if (!object) return std::nullopt;
  const Json* md = member(*object, "md");
  const Json* boxes = member(*object, "boxes");
  // "equals the number 1": 1.0 counts, true and "1" do not.
  if (!md || !md->is_number() || *md != 1) return std::nullopt;
  if (!boxes || !boxes->is_object()) return std::nullopt;
  DeviceBoxes result;
  result.reserve(boxes->size());
  for (const auto& [key, box] : boxes->items())
    result.emplace_back(QString::fromStdString(key), textForm(box));
  return result;
}

std::optional<QString> MultiDeviceCipherPayload::_boxForDeviceId(const DeviceBoxes& boxes,
                                                                 const QString& deviceKey) {
  // The exact pass runs over the whole list first, so with keys "ABC" and "abc" a search for "abc"
  // finds the second, while "Abc" falls through to the lower-cased pass and gets the first.
  for (const auto& [key, box] : boxes)
    if (key == deviceKey) return box;
  const QString wanted = deviceKey.toLower();
  for (const auto& [key, box] : boxes)
    if (key.toLower() == wanted) return box;
  return std::nullopt;
}

std::optional<QString> MultiDeviceCipherPayload::pickBoxJson(const DeviceBoxes& boxes,
                                                             const std::optional<QString>& keyDeviceId,
                                                             bool fromPeer, bool fromSelf,
                                                             const QString& localDeviceId) {
  // Each step falls through when its key is absent. For local device "d1", a message from the own
  // account looks up "self:d1" before the key id's device is considered.
  if (fromSelf) {
    if (auto box = _boxForDeviceId(boxes, selfPrefix + localDeviceId)) return box;
  }
  if (fromPeer) {
    if (auto box = _boxForDeviceId(boxes, localDeviceId)) return box;
  }
  if (keyDeviceId) {
    if (auto box = _boxForDeviceId(boxes, *keyDeviceId)) return box;
  }
  // With several boxes and no matching key, nothing is picked.
  if (boxes.size() == 1) return boxes.front().second;
  return std::nullopt;
}

QStringList MultiDeviceCipherPayload::candidateBoxJsons(const DeviceBoxes& boxes,
                                                        const std::optional<QString>& keyDeviceId,
                                                        bool fromPeer, bool fromSelf,
                                                        const QString& localDeviceId) {
  QStringList candidates;
  const auto picked = pickBoxJson(boxes, keyDeviceId, fromPeer, fromSelf, localDeviceId);
  if (picked && !picked->isEmpty()) candidates << *picked;
  // With the sender unknown, only the picked box is offered.
  if (!fromPeer && !fromSelf) return candidates;
  for (const auto& [key, box] : boxes) {
    // Comparing box texts keeps the picked box from being tried twice. For a peer's message to
    // "d1" with boxes d1:A, self:d2:B and d3:C, the result is A, C.
    if (key.startsWith(selfPrefix) || box.isEmpty() || candidates.contains(box)) continue;
    candidates << box;
  }
  return candidates;
}

}  // namespace lumex
