/*
 * Serves the devices of the signed-in user and lets the holder of a login-alert token revoke one
 * device without signing in. The constructor registers the handlers, which read and change records
 * in the store that ServerCore shares. Rename and revoke look up the id from the path through
 * ownDevice, while push-token removal works on the device the request came from. The revoking
 * handlers leave the work itself to ServerCore::revokeDevice.
 */
#include "testserver/device_routes.h"

namespace lumex::testserver {

DeviceRoutes::DeviceRoutes(ServerCore& core) : _core(core) {
  Router& r = core.router;
  r.add("GET", "/v1/devices", Access::signedIn, [this](HttpRequest& q) { return list(q); });
  r.add("PATCH", "/v1/devices/{}", Access::signedIn, [this](HttpRequest& q) { return rename(q); });
  r.add("DELETE", "/v1/devices/{}", Access::signedIn, [this](HttpRequest& q) { return revoke(q); });
  r.add("POST", "/v1/devices/revoke-all", Access::signedIn, [this](HttpRequest& q) { return revokeAll(q); });
  r.add("POST", "/v1/devices/login-alert/revoke", Access::open,
        [this](HttpRequest& q) { return alertRevoke(q); });
  r.add("DELETE", "/v1/devices/push-token", Access::signedIn,
        [this](HttpRequest& q) { return deletePushToken(q); });
}

// Another user's device and an inactive one give the same 404 as an unknown id, so the answer does
// not tell which case it was. The reference leads to the stored record, so rename changes the
// store by assigning through it.
DeviceRecord& DeviceRoutes::ownDevice(const HttpRequest& request) {
  DeviceRecord* device = _core.store.device(request.args.value(0));
  if (!device || device->userId != request.userId || !device->active()) {
    throw HttpError(404, QStringLiteral("device_not_found"));
  }
  return *device;
}

HttpResponse DeviceRoutes::list(HttpRequest& request) {
  Json devices = Json::array();
  for (const DeviceRecord* device : _core.store.activeDevices(request.userId)) {
    devices.push_back(_core.store.deviceJson(*device));
  }
  return HttpResponse::json(Json{{"devices", devices}});
}

HttpResponse DeviceRoutes::rename(HttpRequest& request) {
  DeviceRecord& device = ownDevice(request);
  // Trimming comes first, so a name of blanks is refused as empty and the limit of 100 applies to
  // the trimmed name.
  const QString name = request.requiredString("name").trimmed();
  if (name.isEmpty() || name.size() > 100)
    throw HttpError(400, QStringLiteral("bad_request"), {{"field", "name"}});
  device.name = name;
  return HttpResponse::json(Json{{"device", _core.store.deviceJson(device)}});
}

HttpResponse DeviceRoutes::revoke(HttpRequest& request) {
  const QString id = ownDevice(request).id;
  _core.revokeDevice(id);
  return HttpResponse::json(Json{{"ok", true}});
}

HttpResponse DeviceRoutes::revokeAll(HttpRequest& request) {
  // Every device but the caller's.
  int count = 0;
  for (const DeviceRecord* device : _core.store.activeDevices(request.userId)) {
    if (device->id == request.deviceId) continue;
    _core.revokeDevice(device->id);
    ++count;
  }
  return HttpResponse::json(Json{{"revokedCount", count}});
}

HttpResponse DeviceRoutes::alertRevoke(HttpRequest& request) {
  const QString token = request.requiredString("token");
  // The token is taken out before the device is checked, so it is spent even when the device is
  // already inactive and the answer is 404.
  const QString deviceId = _core.store.alertTokens.take(ServerStore::secretKey(token));
  _core.store.touch("alert_tokens", ServerStore::secretKey(token));
  const DeviceRecord* device = _core.store.device(deviceId);
  if (!device || !device->active()) throw HttpError(404, QStringLiteral("alert_token_not_found"));
  _core.revokeDevice(deviceId);
  return HttpResponse::json(Json{{"ok", true}});
}

HttpResponse DeviceRoutes::deletePushToken(HttpRequest& request) {
  if (DeviceRecord* device = _core.store.device(request.deviceId)) {
    device->hasPushToken = false;
    device->pushTokenUpdatedMicros = 0;
  }
  return HttpResponse::json(Json{{"ok", true}});
}

}  // namespace lumex::testserver
