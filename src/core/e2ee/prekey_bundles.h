#pragma once
// This device's bundle for upload, and the check every fetched peer bundle
// passes before a session is started on it.

#include <QString>

#include "core/api/prekey_bundle_records.h"
#include "core/crypto/device_identity_service.h"

namespace lumex {

class PreKeyBundles {
 public:
  // Ensures the identity and makes 20 new one-time pre-keys: every bundle
  // carries exactly those and none of the earlier ones.
  static PreKeyBundleUpload buildUploadBundle(DeviceIdentityService& identity, const QString& deviceId,
                                              const QString& userId);

  // Returns when the signed pre-key is signed by the bundle's identity signing
  // key over its 32 raw bytes. State errors "missing_identity_sign_key" and
  // "invalid_signed_pre_key"; malformed base64 fails with FormatError, a key
  // or signature of the wrong length with CryptoError.
  static void verifyPreKeyBundle(const PreKeyBundleResponse& bundle);
};

}  // namespace lumex
