#pragma once
// What core reads of the signed-in session: the active account, its access
// token and this device's id. The auth feature keeps the sessions and
// implements it; core never sees how they are stored.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

namespace lumex {

class SignedInSession {
 public:
  virtual ~SignedInSession() = default;

  // None when nobody is signed in.
  virtual QCoro::Task<std::optional<QString>> readActiveUserId() = 0;
  virtual QCoro::Task<std::optional<QString>> readAccessToken() = 0;
  virtual QCoro::Task<std::optional<QString>> readDeviceId() = 0;
};

}  // namespace lumex
