#pragma once
// End-to-end key material per device: status, bundle upload, bundle fetch
// handing out each one-time key once, identities and device lists.

#include "testserver/server_core.h"

namespace lumex::testserver {

class PreKeyRoutes : public RouteGroup {
 public:
  explicit PreKeyRoutes(ServerCore& core);

 private:
  HttpResponse status(HttpRequest& request);
  HttpResponse upload(HttpRequest& request);
  HttpResponse bundle(HttpRequest& request);
  HttpResponse identity(HttpRequest& request);
  HttpResponse deviceIds(HttpRequest& request);

  Json statusJson(const QString& deviceId);
  // The peer's active device named in the path (user, then device).
  const DeviceRecord& peerDevice(const HttpRequest& request);
  // Tells every user sharing a chat (and the user's other devices) that this
  // device's identity changed.
  void announceRotation(const QString& userId, const QString& deviceId, const QString& identityKey);

  ServerCore& _core;
};

}  // namespace lumex::testserver
