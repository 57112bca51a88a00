// Building this device's bundle and checking fetched ones.

#include "core/e2ee/prekey_bundles.h"

#include <gtest/gtest.h>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"
#include "core/crypto/ed25519_key_pair.h"

namespace lumex {
namespace {

// A fetched bundle as the server would serve this device's upload.
PreKeyBundleResponse servedBundle(const PreKeyBundleUpload& upload) {
  PreKeyBundleResponse bundle;
  bundle.identityKeyPublic = upload.identityKeyPublic;
  bundle.identitySignKeyPublic = upload.identitySignKeyPublic;
  bundle.signedPreKey = upload.signedPreKey;
  // An upload carries many one-time keys but a fetched bundle holds one, so the first stands for
  // the key handed out. The upload's list must not be empty.
  bundle.oneTimePreKey = upload.oneTimePreKeys.first();
  return bundle;
}

// Key ids run on across uploads: the signed pre-key has id 1, the first twenty one-time keys take
// 2 to 21, and the next upload starts at 22. The identity key stays the same throughout.
TEST(PreKeyBundles, EachUploadCarriesTwentyNewKeys) {
  InMemorySecureStorage storage;
  DeviceIdentityService identity(storage);
  const auto first = PreKeyBundles::buildUploadBundle(identity, "d1", "u1");
  const auto state = identity.loadState("d1", "u1").value();
  EXPECT_EQ(first.registrationId, state.registrationId);
  EXPECT_EQ(first.identityKeyPublic, state.identityDhPublicKey);
  EXPECT_EQ(first.identitySignKeyPublic, state.identitySignPublicKey);
  EXPECT_EQ(first.signedPreKey.keyId, 1);
  EXPECT_EQ(first.signedPreKey.publicKey, state.signedPreKeyPublic);
  ASSERT_EQ(first.oneTimePreKeys.size(), 20);
  EXPECT_EQ(first.oneTimePreKeys.first().keyId, 2);
  EXPECT_EQ(first.oneTimePreKeys.last().keyId, 21);

  const auto second = PreKeyBundles::buildUploadBundle(identity, "d1", "u1");
  EXPECT_EQ(second.identityKeyPublic, first.identityKeyPublic);
  ASSERT_EQ(second.oneTimePreKeys.size(), 20);
  EXPECT_EQ(second.oneTimePreKeys.first().keyId, 22);
  // A later bundle must still verify, which ties its signed pre-key signature to the unchanged
  // identity.
  EXPECT_NO_THROW(PreKeyBundles::verifyPreKeyBundle(servedBundle(second)));
}

// Turns the outcome into a text that can be compared. Only StateError is caught here; a decoding
// or library error passes through, which is why those cases below call the check directly.
QString stateErrorOf(const PreKeyBundleResponse& bundle) {
  try {
    PreKeyBundles::verifyPreKeyBundle(bundle);
  } catch (const StateError& error) {
    return error.message();
  }
  return QStringLiteral("(verified)");
}

// Each case copies one good bundle and spoils a single field, so the error can only come from that
// field.
TEST(PreKeyBundles, RejectsBundlesNotSignedOverTheRawKey) {
  InMemorySecureStorage storage;
  DeviceIdentityService identity(storage);
  const auto good = servedBundle(PreKeyBundles::buildUploadBundle(identity, "d1", "u1"));
  const auto signer = identity.identitySignKeyPair("d1", "u1");

  auto noSignKey = good;
  // Blank text counts as a missing key and is reported before any signature is looked at.
  noSignKey.identitySignKeyPublic = "  ";
  EXPECT_EQ(stateErrorOf(noSignKey), "missing_identity_sign_key");

  // Signed over the base64 text instead of the 32 raw bytes.
  auto overText = good;
  overText.signedPreKey.signature = b64Encode(signer.sign(utf8Bytes(good.signedPreKey.publicKey)));
  EXPECT_EQ(stateErrorOf(overText), "invalid_signed_pre_key");

  // Signed by another key.
  auto otherSigner = good;
  // The signature itself is left intact; only the published signing key changes, so the two no
  // longer belong together.
  otherSigner.identitySignKeyPublic = b64Encode(Ed25519KeyPair::generate().publicKey());
  EXPECT_EQ(stateErrorOf(otherSigner), "invalid_signed_pre_key");

  // Undecodable or wrongly sized material is a decoding or library failure.
  auto badBase64 = good;
  badBase64.signedPreKey.signature = "***";
  EXPECT_THROW(PreKeyBundles::verifyPreKeyBundle(badBase64), FormatError);
  auto shortKey = good;
  // Valid base64 for 31 bytes, one short of an Ed25519 public key, so decoding succeeds and the
  // length is what fails.
  shortKey.identitySignKeyPublic = b64Encode(QByteArray(31, 'k'));
  EXPECT_THROW(PreKeyBundles::verifyPreKeyBundle(shortKey), CryptoError);
  auto shortSignature = good;
  // One byte short of the 64 of an Ed25519 signature.
  shortSignature.signedPreKey.signature = b64Encode(QByteArray(63, 's'));
  EXPECT_THROW(PreKeyBundles::verifyPreKeyBundle(shortSignature), CryptoError);
}

}  // namespace
}  // namespace lumex
