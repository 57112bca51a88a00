#pragma once
// The devices signed in to the account: the list as last read from the
// server, renaming and signing devices out.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "base/json/json.h"
#include "features/settings/domain/device_session.h"

namespace lumex {

class AccountSharedState;
class AuthSessionRepository;
class KorvoApi;

// What signing out every other device did: the server's count and the ids of
// the other devices this computer had listed.
struct OtherDevicesSignOut {
  qint64 revokedCount = 0;
  QStringList deviceIds;
};

class AccountDevices {
 public:
  AccountDevices(AccountSharedState& state, KorvoApi& korvoApi, AuthSessionRepository& sessions);

  QList<DeviceSession> devices() const { return _devices; }

  void reset() { _devices.clear(); }
  void loadDevices();

  QCoro::Task<std::optional<QString>> readCurrentDeviceId();
  QCoro::Task<std::optional<QString>> refreshDevices();
  QCoro::Task<std::optional<QString>> renameDevice(QString deviceId, QString newName);
  QCoro::Task<bool> revokeDevice(QString deviceId);
  QCoro::Task<QStringList> revokeAllOtherDevices();
  // Asks the server whatever the list here holds and throws when the request
  // fails.
  QCoro::Task<OtherDevicesSignOut> signOutAllOtherDevices();

 private:
  DeviceSession _deviceFromApi(const Json& object, const std::optional<QString>& currentDeviceId) const;
  void _persistDevices();

  AccountSharedState& _s;
  KorvoApi& _korvoApi;
  AuthSessionRepository& _sessions;
  QList<DeviceSession> _devices;
};

}  // namespace lumex
