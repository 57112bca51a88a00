/*
 * Passes code requests and code checks on to the API, and reads from a refusal whether the device
 * limit or a missing name caused it. The API is looked up once per call, before the first
 * suspension, and its exceptions pass through to the caller.
 */
#include "features/auth/data/sign_in_service.h"

#include <utility>

#include "core/api/api_exception.h"
#include "core/api/korvo_api.h"
#include "platform/device_install_key.h"

namespace lumex {

namespace {

constexpr int kDefaultDeviceLimit = 3;
// A limit beyond this is no sane count to show in a question.
constexpr qint64 kLargestDeviceLimit = 1'000'000;

}  // namespace

SignInService::SignInService(std::function<KorvoApi&()> api) : _api(std::move(api)) {}

// Only a reference is captured, so `api` must outlive the service.
SignInService::SignInService(KorvoApi& api) : _api([&api]() -> KorvoApi& { return api; }) {}

QCoro::Task<AuthRequestCodeResult> SignInService::requestCode(QString phone, std::optional<QString> email) {
  KorvoApi& api = _api();
  const AuthRequestCodeResult answer = co_await api.requestCode(phone, email);
  co_return answer;
}

// The arguments are taken by value so that they stay in the coroutine frame while the answer is
// awaited.
QCoro::Task<AuthVerifyResult> SignInService::verify(QString phone, QString code,
                                                    std::optional<QString> displayName,
                                                    bool replaceOldestDevice) {
  KorvoApi& api = _api();
  const std::optional<QString> installKey = DeviceInstallKey::read();
  const AuthVerifyResult answer =
      co_await api.verify(phone, code, displayName, installKey, replaceOldestDevice);
  co_return answer;
}

std::optional<int> SignInService::deviceLimit(const ApiException& error) {
  if (error.message() != QStringLiteral("device_limit_exceeded")) return std::nullopt;
  // An integer, else a whole number written as text, else the default.
  if (error.details()) {
    const std::optional<qint64> maxDevices = tolerantInteger(*error.details(), "maxDevices");
    // The range check comes before the cast, so the value fits an int: 5 and 0 are returned as
    // they are, while -1 or 2000000 gives 3.
    if (maxDevices && *maxDevices >= 0 && *maxDevices <= kLargestDeviceLimit)
      return static_cast<int>(*maxDevices);
  }
  return kDefaultDeviceLimit;
}

bool SignInService::needsName(const ApiException& error) {
  if (error.statusCode() != 400) return false;
  // The field name may stand in either text, and the space keeps a match from forming across the
  // two.
  const QString said = error.message().value_or(QString()) + QLatin1Char(' ') +
                       (error.details() ? textOr(*error.details(), "message", QString()) : QString());
  return said.contains(QLatin1String("displayName"));
}

}  // namespace lumex
