#pragma once
// The "/__test/" control surface: reset, seeding, code read-out, frame
// injection, faults, server time and inspection. Installed only when the
// server is started with it enabled.

#include "testserver/server_core.h"

namespace lumex::testserver {

class TestControlRoutes : public RouteGroup {
 public:
  explicit TestControlRoutes(ServerCore& core);

  // Seeds a user (and, when asked, signed-in devices); shared with the C++ API.
  static Json seedUser(ServerCore& core, const Json& body);
  static Json seedBot(ServerCore& core, const Json& body);
  static Json messagesOf(ServerCore& core, const QString& chatId);

 private:
  HttpResponse lastCode(HttpRequest& request, bool email);
  HttpResponse injectFrame(HttpRequest& request);
  HttpResponse clock(HttpRequest& request);
  HttpResponse settings(HttpRequest& request);
  HttpResponse contactBook(HttpRequest& request);
  HttpResponse syncLog(HttpRequest& request);
  HttpResponse preKeys(HttpRequest& request);
  HttpResponse requests(HttpRequest& request);

  ServerCore& _core;
};

}  // namespace lumex::testserver
