#pragma once
// The per-user sync log (pull from a cursor, push of client events), and
// presence and typing.

#include "testserver/server_core.h"

namespace lumex::testserver {

class SyncRoutes : public RouteGroup {
 public:
  explicit SyncRoutes(ServerCore& core);

 private:
  HttpResponse pull(HttpRequest& request);
  HttpResponse push(HttpRequest& request);
  HttpResponse typing(HttpRequest& request);
  HttpResponse online(HttpRequest& request);
  HttpResponse presenceOf(HttpRequest& request);

  ServerCore& _core;
};

}  // namespace lumex::testserver
