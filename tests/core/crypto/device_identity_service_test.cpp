/*
 * Checks the life of a device's identity keys in secure storage: creation on first use, one-time
 * key batches, rotation, purge, listing, and the handling of damaged or missing entries. Each test
 * gets an empty in-memory store with a service on top, acts through the service, then looks at the
 * store or rebuilds key pairs to see whether private and published keys still match. Several tests
 * edit the store directly to set up states that the service must cope with. Storage names end in
 * the user id and then the device id, while the service methods take the device id first.
 */
#include "core/crypto/device_identity_service.h"

#include <gtest/gtest.h>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"
#include "crypto_test_support.h"

namespace lumex {
namespace {

using test::CountingStorage;

class DeviceIdentity : public ::testing::Test {
 protected:
  // Declared before service because service is constructed with it; members are initialized in
  // declaration order.
  CountingStorage storage;
  DeviceIdentityService service{storage};
};

TEST_F(DeviceIdentity, FirstIdentityStoresStateAndThreePrivateKeys) {
  const auto state = service.ensureIdentity("d1", "u1");
  // QMap returns its keys sorted, so the expected names are in alphabetical order. The exact list
  // also shows that no one-time key is stored at this point.
  EXPECT_EQ(storage.readAll().keys(),
            QStringList({"e2ee_identity_dh_private_v1_u1_d1", "e2ee_identity_sign_private_v1_u1_d1",
                         "e2ee_identity_state_v1_u1_d1", "e2ee_signed_prekey_private_v1_u1_d1"}));
  EXPECT_EQ(state.signedPreKeyId, 1);
  EXPECT_EQ(state.nextOneTimePreKeyId, 2);
  EXPECT_GE(state.registrationId, 1);
  EXPECT_LE(state.registrationId, 16379);
  // This list is not alphabetical, so the check fixes the order in which the fields are written as
  // well as their names.
  EXPECT_EQ(test::jsonKeys(parseJsonText(*storage.read("e2ee_identity_state_v1_u1_d1")).value()),
            QStringList({"registrationId", "identityDhPublicKey", "identitySignPublicKey", "signedPreKeyId",
                         "signedPreKeyPublic", "signedPreKeySignature", "nextOneTimePreKeyId"}));

  // The signature covers the raw public-key bytes, not their base64 text.
  const QByteArray signKey = b64Decode(state.identitySignPublicKey);
  const QByteArray signature = b64Decode(state.signedPreKeySignature);
  EXPECT_TRUE(Ed25519KeyPair::verify(signKey, b64Decode(state.signedPreKeyPublic), signature));
  EXPECT_FALSE(Ed25519KeyPair::verify(signKey, state.signedPreKeyPublic.toUtf8(), signature));

  // Stored private keys rebuild the published pairs; a second call changes nothing.
  EXPECT_EQ(b64Encode(service.identityDhKeyPair("d1", "u1").publicKey()), state.identityDhPublicKey);
  EXPECT_EQ(b64Encode(service.identitySignKeyPair("d1", "u1").publicKey()), state.identitySignPublicKey);
  EXPECT_EQ(b64Encode(service.signedPreKeyDhKeyPair("d1", "u1").publicKey()), state.signedPreKeyPublic);
  EXPECT_EQ(service.ensureIdentity("d1", "u1"), state);
  EXPECT_EQ(service.loadState("d1", "u1"), state);
}

// Nothing creates the identity beforehand: the accessor has to do it, and the state it stored must
// publish the key of the pair it returned.
TEST_F(DeviceIdentity, KeyPairAccessCreatesTheIdentityOnFirstUse) {
  const auto pair = service.identitySignKeyPair("d1", "u1");
  EXPECT_EQ(b64Encode(pair.publicKey()), service.loadState("d1", "u1")->identitySignPublicKey);
}

TEST_F(DeviceIdentity, OneTimeKeysComeInBatchesOfTwenty) {
  service.ensureIdentity("d1", "u1");
  const auto first = service.generateOneTimePreKeys("d1", "u1");
  // Ids run on without gaps: 20 keys starting at 2 end at 21, so the next free id is 22. The
  // second batch takes 22 to 41 and leaves 42.
  ASSERT_EQ(first.size(), 20);
  EXPECT_EQ(first.front().keyId, 2);
  EXPECT_EQ(first.back().keyId, 21);
  EXPECT_EQ(service.loadState("d1", "u1")->nextOneTimePreKeyId, 22);
  const auto second = service.generateOneTimePreKeys("d1", "u1");
  EXPECT_EQ(second.front().keyId, 22);
  EXPECT_EQ(second.back().keyId, 41);
  EXPECT_EQ(service.loadState("d1", "u1")->nextOneTimePreKeyId, 42);
  for (int i = 1; i < second.size(); ++i) EXPECT_EQ(second[i].keyId, second[i - 1].keyId + 1);

  // Ids start at 2, so key 7 is at index 7 - 2 = 5 of the first batch.
  const auto rebuilt = service.oneTimeDhKeyPair("d1", 7, "u1");
  ASSERT_TRUE(rebuilt);
  EXPECT_EQ(b64Encode(rebuilt->publicKey()), first[5].publicKey);
  // An id with no stored entry gives an empty optional, while an entry that exists but holds an
  // empty value throws. A caller can thus tell an unknown key from a damaged one.
  EXPECT_FALSE(service.oneTimeDhKeyPair("d1", 99, "u1"));
  storage.write("e2ee_otk_private_99_u1_d1", "");
  EXPECT_THROW(service.oneTimeDhKeyPair("d1", 99, "u1"), CryptoError);
}

TEST_F(DeviceIdentity, RotationContinuesTheIdsAndDropsOldKeys) {
  service.ensureIdentity("d1", "u1");
  service.generateOneTimePreKeys("d1", "u1");
  auto state = *service.loadState("d1", "u1");
  // Writes counters the service did not reach by itself; after one batch the stored next id was
  // 22. Rotation must therefore start from the stored state: the signed pre-key id goes from 3 to
  // 4, and the one-time id stays at 62 so that earlier ids are not handed out again.
  state.signedPreKeyId = 3;
  state.nextOneTimePreKeyId = 62;
  storage.write("e2ee_identity_state_v1_u1_d1", dumpJsonText(state.toJson()));

  const auto rotated = service.rotateIdentity("d1", "u1");
  EXPECT_EQ(rotated.signedPreKeyId, 4);
  EXPECT_EQ(rotated.nextOneTimePreKeyId, 62);
  EXPECT_NE(rotated.identityDhPublicKey, state.identityDhPublicKey);
  EXPECT_NE(rotated.identitySignPublicKey, state.identitySignPublicKey);
  EXPECT_NE(rotated.signedPreKeyPublic, state.signedPreKeyPublic);
  for (const auto& key : storage.readAll().keys())
    EXPECT_FALSE(key.startsWith("e2ee_otk_private_")) << key.toStdString();
  EXPECT_EQ(b64Encode(service.identityDhKeyPair("d1", "u1").publicKey()), rotated.identityDhPublicKey);

  // Rotating a device that has no identity yet works like a first creation, with the counters at
  // their starting values.
  const auto fresh = service.rotateIdentity("d9", "u1");
  EXPECT_EQ(fresh.signedPreKeyId, 1);
  EXPECT_EQ(fresh.nextOneTimePreKeyId, 2);
}

// Both pairs are used once before the second service replaces them, so anything the first service
// remembered would now be out of date. Its answers must follow the shared store.
TEST_F(DeviceIdentity, KeyPairsFollowTheStoredKeysWhenAnotherInstanceReplacesThem) {
  const auto first = service.ensureIdentity("d1", "u1");
  EXPECT_EQ(b64Encode(service.identityDhKeyPair("d1", "u1").publicKey()), first.identityDhPublicKey);
  EXPECT_EQ(b64Encode(service.signedPreKeyDhKeyPair("d1", "u1").publicKey()), first.signedPreKeyPublic);

  DeviceIdentityService other(storage);
  const auto rotated = other.rotateIdentity("d1", "u1");
  EXPECT_EQ(b64Encode(service.identityDhKeyPair("d1", "u1").publicKey()), rotated.identityDhPublicKey);
  EXPECT_EQ(b64Encode(service.signedPreKeyDhKeyPair("d1", "u1").publicKey()), rotated.signedPreKeyPublic);
  EXPECT_EQ(b64Encode(service.readIdentityDhKeyPair("d1", "u1")->publicKey()), rotated.identityDhPublicKey);

  // After the purge the read variants return nothing: they neither serve a remembered pair nor
  // create a new identity.
  other.purgeLocalSecrets("d1", "u1");
  EXPECT_FALSE(service.readIdentityDhKeyPair("d1", "u1"));
  EXPECT_FALSE(service.readSignedPreKeyDhKeyPair("d1", "u1"));
}

TEST_F(DeviceIdentity, PurgeRemovesExactlyThisDevicesKeyMaterial) {
  service.ensureIdentity("d1", "u1");
  service.ensureIdentity("d2", "u1");
  // Its names end in "_x_u1_d1", which also ends in "_u1_d1", so matching on that suffix alone
  // would delete this user's keys too.
  service.ensureIdentity("d1", "x_u1");  // a user whose id ends like the scope
  // Written directly and not issued by the service, so the purge has to find it by its name in the
  // store.
  storage.write("e2ee_otk_private_7_u1_d1", "a2V5");
  storage.write("auth.u1.access_token", "t");
  service.purgeLocalSecrets("d1", "u1");
  const auto keys = storage.readAll().keys();
  EXPECT_FALSE(keys.contains("e2ee_identity_state_v1_u1_d1"));
  EXPECT_FALSE(keys.contains("e2ee_otk_private_7_u1_d1"));
  EXPECT_FALSE(keys.contains("e2ee_identity_dh_private_v1_u1_d1"));
  EXPECT_TRUE(keys.contains("e2ee_identity_state_v1_u1_d2"));
  EXPECT_TRUE(keys.contains("e2ee_identity_state_v1_x_u1_d1"));
  EXPECT_TRUE(keys.contains("e2ee_identity_dh_private_v1_x_u1_d1"));
  EXPECT_TRUE(keys.contains("auth.u1.access_token"));
}

TEST_F(DeviceIdentity, ListsLocalDeviceIdsFromStorageOnceUntilAnIdentityIsCreated) {
  EXPECT_TRUE(service.listLocalDeviceIds("").isEmpty());
  // An empty user id is answered without scanning the store.
  EXPECT_EQ(storage.readAlls, 0);
  service.ensureIdentity("d1", "u1");
  service.ensureIdentity("d2", "u1");
  // "u10" begins with "u1", so a plain prefix match would wrongly list d3 for u1.
  service.ensureIdentity("d3", "u10");
  EXPECT_EQ(service.listLocalDeviceIds("u1"), QStringList({"d1", "d2"}));
  EXPECT_EQ(service.listLocalDeviceIds("u1"), QStringList({"d1", "d2"}));
  // One full read covers both listings, so the second came from the cache. Creating the three
  // identities needed no full read either.
  EXPECT_EQ(storage.readAlls, 1);
  service.ensureIdentity("d0", "u1");
  // Creating d0 made the cached list out of date, and the new result is in sorted order, not in
  // order of creation.
  EXPECT_EQ(service.listLocalDeviceIds("u1"), QStringList({"d0", "d1", "d2"}));
  // A purge alone leaves the cached list as it was.
  service.purgeLocalSecrets("d0", "u1");
  EXPECT_EQ(service.listLocalDeviceIds("u1"), QStringList({"d0", "d1", "d2"}));
}

TEST_F(DeviceIdentity, InvalidStoredStateIsReplacedByANewIdentity) {
  const auto original = service.ensureIdentity("d1", "u1");
  auto json = original.toJson();
  // A number stored as text is not converted: loadState rejects the whole state, and
  // ensureIdentity then treats the device as having none and makes new keys.
  json["registrationId"] = "7";
  storage.write("e2ee_identity_state_v1_u1_d1", dumpJsonText(json));
  EXPECT_FALSE(service.loadState("d1", "u1"));
  const auto replaced = service.ensureIdentity("d1", "u1");
  EXPECT_NE(replaced.identityDhPublicKey, original.identityDhPublicKey);
  EXPECT_EQ(b64Encode(service.identityDhKeyPair("d1", "u1").publicKey()), replaced.identityDhPublicKey);
}

TEST_F(DeviceIdentity, MissingPrivateKeysFailInsteadOfCreatingNewOnes) {
  service.ensureIdentity("d1", "u1");
  storage.remove("e2ee_identity_dh_private_v1_u1_d1");
  storage.remove("e2ee_signed_prekey_private_v1_u1_d1");
  // The state entry is still there, so the identity counts as existing and its keys must not be
  // silently replaced. Comparing the store before and after shows that the failed call wrote
  // nothing.
  const auto before = storage.readAll();
  EXPECT_THROW(service.identityDhKeyPair("d1", "u1"), StateError);
  EXPECT_EQ(storage.readAll(), before);
  // EXPECT_THROW does not give access to the message, hence the try block. FAIL ends the test if
  // no exception arrives.
  try {
    service.signedPreKeyDhKeyPair("d1", "u1");
    FAIL() << "no error";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "signed pre-key missing");
  }
  EXPECT_FALSE(service.readIdentityDhKeyPair("d1", "u1"));
  EXPECT_FALSE(service.readSignedPreKeyDhKeyPair("d1", "u1"));
  // An empty stored value counts as a missing key for the read variant, which returns nothing
  // instead of throwing.
  storage.write("e2ee_identity_dh_private_v1_u1_d1", "");
  EXPECT_FALSE(service.readIdentityDhKeyPair("d1", "u1"));
  EXPECT_FALSE(service.readIdentityDhKeyPair("d7", "u1"));
  // The device is still listed although two of its private keys are gone. The loadState check
  // after it shows that the read call for d7 did not create an identity.
  EXPECT_TRUE(service.listLocalDeviceIds("u1").contains("d1"));
  EXPECT_FALSE(service.loadState("d7", "u1"));
}

}  // namespace
}  // namespace lumex
