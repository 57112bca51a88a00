#pragma once
// Sign-in with five-digit codes, sessions and account deletion.

#include "testserver/server_core.h"

namespace lumex::testserver {

class AuthRoutes : public RouteGroup {
 public:
  explicit AuthRoutes(ServerCore& core);

 private:
  HttpResponse requestCode(HttpRequest& request);
  HttpResponse verify(HttpRequest& request);
  HttpResponse logout(HttpRequest& request);
  HttpResponse deleteAccount(HttpRequest& request);

  // 429 "auth_blocked" while the phone is blocked.
  void checkBlocked(const PhoneAuthState& state);
  QString issueCode(const QString& phone, PhoneAuthState& state, const QString& email);

  ServerCore& _core;
};

}  // namespace lumex::testserver
