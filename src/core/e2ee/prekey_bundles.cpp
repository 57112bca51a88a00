/*
 * Packs the local identity into an uploadable bundle and, for a peer's bundle, decodes the keys
 * and verifies the Ed25519 signature that ties the signed pre-key to the identity signing key.
 * Neither function keeps state of its own: building goes through the identity service, and the
 * check reports a bad bundle only by throwing.
 */
#include "core/e2ee/prekey_bundles.h"

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"
#include "core/crypto/ed25519_key_pair.h"

namespace lumex {

PreKeyBundleUpload PreKeyBundles::buildUploadBundle(DeviceIdentityService& identity, const QString& deviceId,
                                                    const QString& userId) {
  // Id, public key and signature of the signed pre-key are copied from this one snapshot, so they
  // belong together.
  const DeviceIdentityState state = identity.ensureIdentity(deviceId, userId);
  const QList<GeneratedPreKey> oneTime = identity.generateOneTimePreKeys(deviceId, userId);
  PreKeyBundleUpload upload;
  upload.registrationId = state.registrationId;
  upload.identityKeyPublic = state.identityDhPublicKey;
  upload.identitySignKeyPublic = state.identitySignPublicKey;
  upload.signedPreKey = {state.signedPreKeyId, state.signedPreKeyPublic, state.signedPreKeySignature};
  for (const GeneratedPreKey& key : oneTime) upload.oneTimePreKeys.append({key.keyId, key.publicKey});
  return upload;
}

void PreKeyBundles::verifyPreKeyBundle(const PreKeyBundleResponse& bundle) {
  const QString signKeyText = bundle.identitySignKeyPublic.trimmed();
  if (signKeyText.isEmpty()) throw StateError(QStringLiteral("missing_identity_sign_key"));
  const QByteArray signKey = b64Decode(signKeyText);
  const QByteArray signedPreKey = b64Decode(bundle.signedPreKey.publicKey);
  const QByteArray signature = b64Decode(bundle.signedPreKey.signature);
  // Checked before verify, so a key or signature of the wrong length gives a CryptoError and not
  // invalid_signed_pre_key.
  if (signKey.size() != Ed25519KeyPair::keySize) throw CryptoError("identity signing key is not 32 bytes");
  if (signature.size() != Ed25519KeyPair::signatureSize) throw CryptoError("signature is not 64 bytes");
  if (!Ed25519KeyPair::verify(signKey, signedPreKey, signature)) {
    throw StateError(QStringLiteral("invalid_signed_pre_key"));
  }
}

}  // namespace lumex
