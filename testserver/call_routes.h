#pragma once
// Calls, for now without a call state machine: no TURN servers, an empty
// history, and every call id unknown.

#include "testserver/server_core.h"

namespace lumex::testserver {

class CallRoutes : public RouteGroup {
 public:
  explicit CallRoutes(ServerCore& core);
};

}  // namespace lumex::testserver
