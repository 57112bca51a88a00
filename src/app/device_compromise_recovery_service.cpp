#include "app/device_compromise_recovery_service.h"

#include <limits>

#include "core/crypto/device_identity_service.h"
#include "core/crypto/e2ee_session_store.h"
#include "core/crypto/e2ee_trusted_sign_keys_store.h"
#include "core/crypto/sender_key_store.h"
#include "core/e2ee/prekey_registration_service.h"
#include "core/e2ee/verified_contacts_store.h"
#include "core/errors/state_error.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/settings/data/account_repository.h"

namespace lumex {

DeviceCompromiseRecoveryService::DeviceCompromiseRecoveryService(
    AuthSessionRepository& auth, AccountRepository& account, DeviceIdentityService& identity,
    PreKeyRegistrationService& registration, RecoveryKeyStores stores,
    RevokedDeviceCleanup cleanupAfterRevokedDevice, LocalWipe clearLocalSensitiveData)
    : _auth(auth),
      _account(account),
      _identity(identity),
      _registration(registration),
      _stores(stores),
      _cleanupAfterRevokedDevice(std::move(cleanupAfterRevokedDevice)),
      _clearLocalSensitiveData(std::move(clearLocalSensitiveData)) {}

QCoro::Task<DeviceCompromiseRecoveryResult> DeviceCompromiseRecoveryService::recover() {
  const std::optional<QString> activeUserId = co_await _auth.readActiveUserId();
  const std::optional<QString> activeDeviceId = co_await _auth.readDeviceId();
  if (!activeUserId || activeUserId->isEmpty() || !activeDeviceId || activeDeviceId->isEmpty())
    throw StateError(QStringLiteral("auth_missing"));
  // The ids read here serve every step, whatever happens to the session meanwhile.
  const QString userId = *activeUserId;
  const QString deviceId = *activeDeviceId;

  // Always asked of the server: the list here may be out of date, and a
  // failed request stops the recovery before anything here is wiped.
  const OtherDevicesSignOut signedOut = co_await _account.signOutAllOtherDevices();
  for (const QString& revokedId : signedOut.deviceIds) co_await _cleanupAfterRevokedDevice(revokedId);

  co_await _clearLocalSensitiveData();
  _identity.rotateIdentity(deviceId, userId);
  _stores.sessions.clearAllForUser(userId);
  _stores.trustedKeys.clearForUser(userId);
  co_await _stores.senderKeys.clearAllForUser(userId);
  const int clearedVerifications = _stores.verifiedContacts.clearAllForUser(userId);
  co_await _registration.forceUpload(deviceId, userId);

  DeviceCompromiseRecoveryResult result;
  // The server's count, also of devices this computer had not listed yet.
  result.revokedDevices = int(std::min<qint64>(signedOut.revokedCount, std::numeric_limits<int>::max()));
  result.clearedVerifications = clearedVerifications;
  co_return result;
}

}  // namespace lumex
