#pragma once
// Signing in over the server: asking for a code for a number (with the
// e-mail some numbers need) and checking it (with the name a new number is
// registered under), and reading the server's refusals the sign-in screen
// answers on its own: the device limit and a missing name.

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>
#include <optional>

#include "core/api/korvo_api_results.h"

namespace lumex {

class ApiException;
class KorvoApi;

class SignInService {
 public:
  // Each call reaches the API `api` gives at that moment (the app's client
  // can be replaced while the service lives).
  explicit SignInService(std::function<KorvoApi&()> api);
  explicit SignInService(KorvoApi& api);

  // Sends a code to `phone` (normalized, "+7..."). The answer says whether
  // the number is registered, where the code went, or that an e-mail must be
  // given first (nothing is sent then). Throws what the API throws.
  QCoro::Task<AuthRequestCodeResult> requestCode(QString phone, std::optional<QString> email);

  // Checks `code`; a new number is registered under `displayName` at the
  // same time. `replaceOldestDevice` answers the device limit. The device's
  // install key goes along when this platform has one. Throws what the API
  // throws; `deviceLimit` and `needsName` read its refusals.
  QCoro::Task<AuthVerifyResult> verify(QString phone, QString code, std::optional<QString> displayName,
                                       bool replaceOldestDevice);

  // The server refused a sign-in because the account has reached its device
  // limit: the limit it gave (3 when it gave no sane number). Nothing for
  // any other error.
  static std::optional<int> deviceLimit(const ApiException& error);

  // The server refused a code without a name: the number is not registered
  // yet, so the code is checked together with the name.
  static bool needsName(const ApiException& error);

 private:
  std::function<KorvoApi&()> _api;
};

}  // namespace lumex
