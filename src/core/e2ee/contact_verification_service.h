#pragma once
// Gathers the keys of this device and of one device of a peer, computes their
// safety number and tells whether the user confirmed the peer before with the
// same keys.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "core/api/korvo_api.h"
#include "core/api/signed_in_session.h"
#include "core/crypto/device_identity_service.h"
#include "core/crypto/e2ee_trusted_sign_keys_store.h"
#include "core/e2ee/safety_number.h"
#include "core/e2ee/verified_contacts_store.h"
#include "platform/clock.h"
#include "platform/secure_storage.h"

namespace lumex {

struct ContactVerificationSnapshot {
  QString localUserId;
  QString peerUserId;
  // The peer device the number was computed for; empty when none was reached.
  QString peerDeviceId;
  QString localDeviceId;
  SafetyNumber safetyNumber;
  ContactVerificationStatus status = ContactVerificationStatus::unverified;
  // A ready Russian text when no number could be computed.
  std::optional<QString> errorText;
};

class ContactVerificationService {
 public:
  ContactVerificationService(SignedInSession& auth, DeviceIdentityService& identity, KorvoApi& api,
                             SecureStorage& storage, const Clock& clock = Clock::system());

  // None without an active account, its device id or a peer. Network and
  // server failures become a snapshot with a text; it never fails for them.
  QCoro::Task<std::optional<ContactVerificationSnapshot>> buildForPeer(QString peerUserId);

  // Records the number's fingerprint as confirmed for the peer (replacing an
  // earlier one); `unverified` and nothing stored without an active account.
  QCoro::Task<ContactVerificationStatus> markVerified(QString peerDeviceId, QString peerUserId,
                                                      SafetyNumber safetyNumber);

  // The text for a server answer on a key fetch, by its message.
  static QString _cryptoAccessErrorMessage(const std::optional<QString>& apiMessage);

 private:
  QCoro::Task<ContactVerificationSnapshot> _build(QString localUserId, QString localDeviceId,
                                                  QString peerUserId);

  SignedInSession& _auth;
  DeviceIdentityService& _identity;
  KorvoApi& _api;
  const Clock& _clock;
  VerifiedContactsStore _verified;
  E2eeTrustedSignKeysStore _trustedKeys;
};

}  // namespace lumex
