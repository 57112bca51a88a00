#pragma once
// Sign-in with five-digit codes, sessions and account deletion.

#include "testserver/server_core.h"

namespace lumex::testserver {

class AuthRoutes : public RouteGroup {
 public:
  explicit AuthRoutes(ServerCore& core);
  // Code messages delete themselves once their code has expired.
  void beforeRequest() override;

 private:
  HttpResponse requestCode(HttpRequest& request);
  HttpResponse verify(HttpRequest& request);
  HttpResponse logout(HttpRequest& request);
  HttpResponse deleteAccount(HttpRequest& request);

  // 429 "auth_blocked" while the phone is blocked.
  void checkBlocked(const PhoneAuthState& state);
  QString issueCode(const QString& phone, PhoneAuthState& state, const QString& email);
  // 400 "invalid_or_expired_code"; the count only when a code was there.
  HttpError invalidCode(std::optional<int> attemptsRemaining, std::optional<qint64> retryAfterSec);
  // The user's "Коды подтверждения" chat with the service account.
  ChatRecord& codesChat(const QString& userId);
  // Posts the current code to the user's signed-in devices.
  void postCodeMessage(const UserRecord& user, PhoneAuthState& state);
  // Deletes the code's message for everybody, if it is still there.
  void withdrawCodeMessage(PhoneAuthState& state);

  ServerCore& _core;
};

}  // namespace lumex::testserver
