#include "testserver/call_routes.h"

namespace lumex::testserver {

CallRoutes::CallRoutes(ServerCore& core) {
  Router& r = core.router;
  const Access in = Access::signedIn;
  r.add("POST", "/v1/calls/turn-credentials", in, [](HttpRequest&) {
    return HttpResponse::json(Json{{"iceServers", Json::array()}});
  });
  r.add("GET", "/v1/calls/history", in, [](HttpRequest&) {
    return HttpResponse::json(Json{{"calls", Json::array()}});
  });
  const auto unknown = [](HttpRequest&) -> HttpResponse {
    throw HttpError(404, QStringLiteral("call_not_found"));
  };
  r.add("GET", "/v1/calls/{}/status", in, unknown);
  r.add("POST", "/v1/calls/{}/reject", in, unknown);
  r.add("POST", "/v1/calls/{}/hangup", in, unknown);
}

}  // namespace lumex::testserver
