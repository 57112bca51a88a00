#pragma once
// The account's devices: list, rename, revoke, revoke-all, the login-alert
// revoke and push-token removal.

#include "testserver/server_core.h"

namespace lumex::testserver {

class DeviceRoutes : public RouteGroup {
 public:
  explicit DeviceRoutes(ServerCore& core);

 private:
  HttpResponse list(HttpRequest& request);
  HttpResponse rename(HttpRequest& request);
  HttpResponse revoke(HttpRequest& request);
  HttpResponse revokeAll(HttpRequest& request);
  HttpResponse alertRevoke(HttpRequest& request);
  HttpResponse deletePushToken(HttpRequest& request);
  DeviceRecord& ownDevice(const HttpRequest& request);

  ServerCore& _core;
};

}  // namespace lumex::testserver
