/*
 * Serves the key bundles in the store's bundles map, which is keyed by device id. A device writes
 * only its own entry, through upload, which checks the whole body before it changes the store. It
 * then either replaces the bundle, when there is none or the identity key is new, or refreshes it
 * and adds to its pool. Peers read through bundle and identity, which both resolve the target with
 * peerDevice; of the two, only bundle uses up a one-time key. A changed identity key makes upload
 * call announceRotation, which sends sync frames to chat partners and to the user's other devices.
 */
#include "testserver/prekey_routes.h"

namespace lumex::testserver {

namespace {
using S = ServerCore;

// Returns the error instead of throwing it, so the throw stays visible at the call. For nested
// values callers pass the outer name: a bad publicKey inside signedPreKey is reported as
// signedPreKey.
HttpError badField(const char* field) {
  return HttpError(400, QStringLiteral("bad_request"), {{"field", field}});
}

// Requires a non-empty string of at most 4096 bytes, counted on the UTF-8 text and not in
// characters. key is the name to read, field the name to report.
QString keyText(const Json& object, std::string_view key, const char* field) {
  const Json* value = member(object, key);
  // is_string has to be tested first: get_ref throws the JSON library's own type error on any
  // other type, and the client would not get the bad_request answer.
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty() ||
      value->get_ref<const std::string&>().size() > 4096) {
    throw badField(field);
  }
  return stringValue(*value);
}

// Zero passes here. A number that must start at 1 needs its own check, as registrationId has in
// upload.
qint64 keyNumber(const Json& object, std::string_view key, const char* field) {
  const auto value = integerValue(object, key);
  if (!value || *value < 0) throw badField(field);
  return *value;
}
}  // namespace

PreKeyRoutes::PreKeyRoutes(ServerCore& core) : _core(core) {
  Router& r = core.router;
  const Access in = Access::signedIn;
  r.add("GET", "/v1/crypto/prekeys/status", in, [this](HttpRequest& q) { return status(q); });
  r.add("PUT", "/v1/crypto/prekeys/bundle", in, [this](HttpRequest& q) { return upload(q); });
  r.add("GET", "/v1/crypto/prekeys/bundle/{}/{}", in, [this](HttpRequest& q) { return bundle(q); });
  r.add("GET", "/v1/crypto/identity/{}/{}", in, [this](HttpRequest& q) { return identity(q); });
  r.add("GET", "/v1/crypto/users/{}/device-ids", in, [this](HttpRequest& q) { return deviceIds(q); });
}

Json PreKeyRoutes::statusJson(const QString& deviceId) {
  Json out = Json::object();
  out["deviceId"] = S::str(deviceId);
  auto it = _core.store.bundles.find(deviceId);
  const bool has = it != _core.store.bundles.end();
  out["hasIdentity"] = has;
  out["availableOneTimePreKeys"] = has ? it->second.oneTimePreKeys.size() : 0;
  // Without a bundle these two members are left out altogether, so a reader must not count on
  // them.
  if (has) {
    // Gives null when the signed pre-key has no keyId, as with the empty object that
    // RecordCodec::decodeBundle falls back to.
    out["activeSignedPreKeyId"] = it->second.signedPreKey.value("keyId", Json());
    out["registrationId"] = it->second.registrationId;
  }
  return out;
}

HttpResponse PreKeyRoutes::status(HttpRequest& request) {
  // Answers before any upload too: a device without keys is "no identity".
  return HttpResponse::json(Json{{"status", statusJson(request.deviceId)}});
}

// Collects everything in locals first. Each check that throws a 400 runs before the store is
// touched, so a refused upload leaves the old bundle as it was.
HttpResponse PreKeyRoutes::upload(HttpRequest& request) {
  const Json& body = request.json();
  PreKeyBundle incoming;
  const qint64 registrationId = keyNumber(body, "registrationId", "registrationId");
  if (registrationId < 1) throw badField("registrationId");
  incoming.registrationId = registrationId;
  incoming.identityKeyPublic = keyText(body, "identityKeyPublic", "identityKeyPublic");
  incoming.identitySignKeyPublic = keyText(body, "identitySignKeyPublic", "identitySignKeyPublic");
  const Json* signedKey = member(body, "signedPreKey");
  if (!signedKey || !signedKey->is_object()) throw badField("signedPreKey");
  // Copies the three known members one by one, so anything else the client puts into signedPreKey
  // is not stored.
  Json spk = Json::object();
  spk["keyId"] = keyNumber(*signedKey, "keyId", "signedPreKey");
  spk["publicKey"] = S::str(keyText(*signedKey, "publicKey", "signedPreKey"));
  spk["signature"] = S::str(keyText(*signedKey, "signature", "signedPreKey"));
  incoming.signedPreKey = std::move(spk);
  // The list is optional: without it the upload still renews the signed pre-key and adds nothing
  // to the pool. 500 entries pass and 501 are refused, and one bad entry refuses the whole upload.
  const Json* oneTime = member(body, "oneTimePreKeys");
  if (oneTime && !oneTime->is_array()) throw badField("oneTimePreKeys");
  if (oneTime && oneTime->size() > 500) throw badField("oneTimePreKeys");
  std::vector<Json> keys;
  if (oneTime) {
    for (const Json& key : *oneTime) {
      if (!key.is_object()) throw badField("oneTimePreKeys");
      keys.push_back(Json{{"keyId", keyNumber(key, "keyId", "oneTimePreKeys")},
                          {"publicKey", S::str(keyText(key, "publicKey", "oneTimePreKeys"))}});
    }
  }

  auto it = _core.store.bundles.find(request.deviceId);
  _core.store.touch("prekeys", request.deviceId);
  // A device's first upload is not a rotation and is not announced. This must be worked out before
  // the store changes, since insert_or_assign below overwrites the old key and moves incoming
  // away.
  const bool rotated =
      it != _core.store.bundles.end() && it->second.identityKeyPublic != incoming.identityKeyPublic;
  if (it == _core.store.bundles.end() || rotated) {
    // A new identity replaces everything, the old pool included.
    it = _core.store.bundles.insert_or_assign(request.deviceId, std::move(incoming)).first;
  } else {
    // Same identity: new signed pre-key, one-time keys added to the pool
    // (the client keeps the private halves of earlier ones).
    it->second.registrationId = incoming.registrationId;
    it->second.identitySignKeyPublic = incoming.identitySignKeyPublic;
    it->second.signedPreKey = incoming.signedPreKey;
  }
  // After a replacement this pool is empty, because the uploaded keys were kept apart from
  // incoming; otherwise it still holds the earlier keys.
  auto& pool = it->second.oneTimePreKeys;
  for (Json& key : keys) {
    // Searches the pool as it grows, so a keyId repeated within one upload is dropped too. With 4
    // and 5 in the pool, uploading 5, 6, 6 leaves 4, 5, 6, and the key stored first under an id
    // stays.
    const bool known =
        std::any_of(pool.begin(), pool.end(), [&](const Json& k) { return k["keyId"] == key["keyId"]; });
    if (!known) pool.push_back(std::move(key));
  }
  // Comes after the new bundle is stored, so a peer that reacts by fetching it gets the new
  // identity.
  if (rotated) announceRotation(request.userId, request.deviceId, it->second.identityKeyPublic);
  return HttpResponse::json(Json{{"status", statusJson(request.deviceId)}});
}

void PreKeyRoutes::announceRotation(const QString& userId, const QString& deviceId,
                                    const QString& identityKey) {
  // Someone who shares several chats with the user gets one frame, sent for the first chat that
  // lists them.
  QSet<QString> told;
  for (const ChatRecord* chat : _core.chatsOf(userId)) {
    for (const QString& memberId : chat->memberUserIds) {
      if (memberId == userId || told.contains(memberId)) continue;
      told.insert(memberId);
      Json payload = Json::object();
      payload["event"] = "crypto.peer_identity_rotated";
      payload["peerUserId"] = S::str(userId);
      payload["peerDeviceId"] = S::str(deviceId);
      payload["identityKeyPublic"] = S::str(identityKey);
      if (chat->type == QLatin1String("direct")) payload["chatId"] = S::str(chat->id);
      _core.syncFrame(memberId, QStringLiteral("state"), payload);
    }
  }
  Json own = Json::object();
  own["event"] = "crypto.peer_identity_rotated";
  own["peerUserId"] = S::str(userId);
  own["peerDeviceId"] = S::str(deviceId);
  own["identityKeyPublic"] = S::str(identityKey);
  _core.syncFrame(userId, QStringLiteral("state"), own, deviceId);
}

// Checks the user, then blocking, then the device. An unknown device, another user's device and an
// inactive one all give the same 404.
const DeviceRecord& PreKeyRoutes::peerDevice(const HttpRequest& request) {
  const UserRecord& user = _core.requireUser(request.args.value(0));
  if (_core.blockedBetween(request.userId, user.id)) throw HttpError(403, QStringLiteral("blocked"));
  const DeviceRecord* device = _core.store.device(request.args.value(1));
  if (!device || device->userId != user.id || !device->active()) {
    throw HttpError(404, QStringLiteral("device_not_found"));
  }
  return *device;
}

HttpResponse PreKeyRoutes::bundle(HttpRequest& request) {
  const DeviceRecord& device = peerDevice(request);
  auto it = _core.store.bundles.find(device.id);
  if (it == _core.store.bundles.end()) throw HttpError(404, QStringLiteral("prekey_bundle_not_found"));
  _core.store.touch("prekeys", device.id);
  PreKeyBundle& stored = it->second;
  Json out = Json::object();
  out["userId"] = S::str(device.userId);
  out["deviceId"] = S::str(device.id);
  out["registrationId"] = stored.registrationId;
  out["identityKeyPublic"] = S::str(stored.identityKeyPublic);
  out["identitySignKeyPublic"] = S::str(stored.identitySignKeyPublic);
  out["signedPreKey"] = stored.signedPreKey;
  // An empty pool is no error: the bundle then goes out without oneTimePreKey. With keys 7 and 8
  // in the pool, the first fetch gets 7, the second 8 and the third none.
  if (!stored.oneTimePreKeys.empty()) {
    // Each one-time key is handed out once.
    out["oneTimePreKey"] = stored.oneTimePreKeys.front();
    // Must follow the copy above, because front() refers to the element that is removed here.
    stored.oneTimePreKeys.pop_front();
  }
  return HttpResponse::json(Json{{"bundle", out}});
}

// Leaves the pool alone, so it can be called repeatedly without costing the peer any one-time
// keys.
HttpResponse PreKeyRoutes::identity(HttpRequest& request) {
  const DeviceRecord& device = peerDevice(request);
  auto it = _core.store.bundles.find(device.id);
  if (it == _core.store.bundles.end()) throw HttpError(404, QStringLiteral("identity_not_found"));
  Json out = Json::object();
  out["userId"] = S::str(device.userId);
  out["deviceId"] = S::str(device.id);
  out["registrationId"] = it->second.registrationId;
  out["identityKeyPublic"] = S::str(it->second.identityKeyPublic);
  out["identitySignKeyPublic"] = S::str(it->second.identitySignKeyPublic);
  return HttpResponse::json(Json{{"identity", out}});
}

// Lists active devices whether or not they have uploaded keys, so a listed id can still get a 404
// from bundle.
HttpResponse PreKeyRoutes::deviceIds(HttpRequest& request) {
  const UserRecord& user = _core.requireUser(request.args.value(0));
  Json ids = Json::array();
  for (const DeviceRecord* device : _core.store.activeDevices(user.id)) ids.push_back(S::str(device->id));
  return HttpResponse::json(Json{{"deviceIds", ids}});
}

}  // namespace lumex::testserver
