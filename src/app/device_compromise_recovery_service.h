#pragma once
// Recovery after the user fears the account or this computer was
// compromised: every other device is signed out, everything this device
// keeps about chats and keys is wiped, the device gets a new identity with
// new pre-keys, and every session, sender key, trusted key and verification
// of the user is forgotten before the new keys are published.

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>

namespace lumex {

class AccountRepository;
class AuthSessionRepository;
class DeviceIdentityService;
class E2eeSessionStore;
class E2eeTrustedSignKeysStore;
class PreKeyRegistrationService;
class SenderKeyStore;
class VerifiedContactsStore;

struct DeviceCompromiseRecoveryResult {
  int revokedDevices = 0;
  int clearedVerifications = 0;
};

// The key-material stores the recovery clears; they are the ones the
// encryption facade reads, so nothing it keeps in memory outlives the wipe.
struct RecoveryKeyStores {
  E2eeSessionStore& sessions;
  E2eeTrustedSignKeysStore& trustedKeys;
  SenderKeyStore& senderKeys;
  VerifiedContactsStore& verifiedContacts;
};

class DeviceCompromiseRecoveryService {
 public:
  // The registry's routines: the clean-up after another device was revoked,
  // and the wipe of local chat data and key material.
  using RevokedDeviceCleanup = std::function<QCoro::Task<>(QString deviceId)>;
  using LocalWipe = std::function<QCoro::Task<>()>;

  DeviceCompromiseRecoveryService(AuthSessionRepository& auth, AccountRepository& account,
                                  DeviceIdentityService& identity, PreKeyRegistrationService& registration,
                                  RecoveryKeyStores stores, RevokedDeviceCleanup cleanupAfterRevokedDevice,
                                  LocalWipe clearLocalSensitiveData);

  // Fails with the state error "auth_missing", before any change, without an
  // active account or device id; any later failure stops it at that step.
  QCoro::Task<DeviceCompromiseRecoveryResult> recover();

 private:
  AuthSessionRepository& _auth;
  AccountRepository& _account;
  DeviceIdentityService& _identity;
  PreKeyRegistrationService& _registration;
  RecoveryKeyStores _stores;
  RevokedDeviceCleanup _cleanupAfterRevokedDevice;
  LocalWipe _clearLocalSensitiveData;
};

}  // namespace lumex
