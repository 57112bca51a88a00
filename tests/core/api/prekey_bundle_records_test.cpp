/*
 * Checks how JSON from the wire becomes typed pre-key records and how an upload is turned back
 * into JSON. The integer table comes first because the later tests lean on the same tolerance for
 * padded text, fractions and zero. One valid bundle is built afresh for each case, changed in one
 * place and read both as a full bundle and as a bare device identity, so a difference between the
 * two verdicts shows which fields each reader insists on. The upload is compared as text.
 */
#include "core/api/prekey_bundle_records.h"

#include <gtest/gtest.h>

using lumex::Json;

namespace {

TEST(PreKeyRecords, TolerantIntegers) {
  struct Case {
    Json value;
    std::optional<qint64> positive;
    std::optional<qint64> nonNegative;
  };
  // Fractions are cut toward zero before the range check: 3.9 gives 3 in both columns, while 0.5
  // becomes 0, which is refused as positive but accepted as non-negative. Booleans, null, objects
  // and text with trailing letters give no value, and neither does 1e30, which is beyond qint64.
  const std::vector<Case> cases = {
      {7, 7, 7},
      {0, {}, 0},
      {-1, {}, {}},
      {3.9, 3, 3},
      {0.5, {}, 0},
      {" 7 ", 7, 7},
      {"0", {}, 0},
      {"-1", {}, {}},
      {"7x", {}, {}},
      {"", {}, {}},
      {true, {}, {}},
      {nullptr, {}, {}},
      {Json::object(), {}, {}},
      {1e30, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(lumex::dumpJson(c.value));
    EXPECT_EQ(lumex::parsePositiveInt(c.value), c.positive);
    EXPECT_EQ(lumex::parseNonNegativeInt(c.value), c.nonNegative);
  }
}

TEST(PreKeyRecords, StatusNeedsADeviceIdAndReadsFlagsStrictly) {
  // Without a device id, or with an empty one, there is no status at all, whatever else is
  // present.
  EXPECT_FALSE(lumex::PreKeyBundleStatus::fromJson(Json{{"hasIdentity", true}}));
  EXPECT_FALSE(lumex::PreKeyBundleStatus::fromJson(Json{{"deviceId", ""}}));

  // Only the device id decides acceptance, and a number will do for it. The other bad fields fall
  // back one by one: the text "true" does not count as true, and "-1" keys available becomes 0.
  const auto loose = lumex::PreKeyBundleStatus::fromJson(Json{
      {"deviceId", 5}, {"hasIdentity", "true"}, {"availableOneTimePreKeys", "-1"}, {"registrationId", "x"}});
  ASSERT_TRUE(loose);
  EXPECT_FALSE(loose->hasIdentity);
  EXPECT_EQ(loose->availableOneTimePreKeys, 0);
  EXPECT_FALSE(loose->activeSignedPreKeyId);

  const auto full = lumex::PreKeyBundleStatus::fromJson(Json{{"deviceId", "d1"},
                                                             {"hasIdentity", true},
                                                             {"availableOneTimePreKeys", 12.0},
                                                             {"activeSignedPreKeyId", "3"}});
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->hasIdentity);
  EXPECT_EQ(full->availableOneTimePreKeys, 12);
  EXPECT_EQ(full->activeSignedPreKeyId, 3);
}

// The blanks around IK are deliberate: the first read below expects them trimmed.
Json bundle() {
  return Json{{"userId", "u1"},
              {"deviceId", "d1"},
              {"registrationId", 9},
              {"identityKeyPublic", " IK "},
              {"identitySignKeyPublic", "SK"},
              {"signedPreKey", {{"keyId", 1}, {"publicKey", "SPK"}, {"signature", "SIG"}}},
              {"oneTimePreKey", {{"keyId", 4}, {"publicKey", "OPK"}}}};
}

TEST(PreKeyRecords, BundleReadsOrIsRefusedAsAWhole) {
  const auto read = lumex::PreKeyBundleResponse::fromJson(bundle());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->identityKeyPublic, "IK");
  EXPECT_EQ(read->identitySignKeyPublic, "SK");
  EXPECT_EQ(read->signedPreKey, (lumex::SignedPreKeyPublic{1, "SPK", "SIG"}));
  EXPECT_EQ(read->oneTimePreKey, (lumex::PreKeyPublic{4, "OPK"}));

  struct Change {
    const char* name;
    std::function<void(Json&)> change;
    // Two verdicts, because the identity is read from the same JSON but does not depend on the
    // signed pre-key: dropping its signature refuses the bundle and still yields an identity.
    bool bundleAccepted;
    bool identityAccepted;
  };
  const std::vector<Change> changes = {
      {"registration id as padded text", [](Json& b) { b["registrationId"] = " 7 "; }, true, true},
      {"registration id 3.9", [](Json& b) { b["registrationId"] = 3.9; }, true, true},
      {"registration id 0", [](Json& b) { b["registrationId"] = 0; }, false, false},
      {"registration id \"0\"", [](Json& b) { b["registrationId"] = "0"; }, false, false},
      {"registration id 0.5", [](Json& b) { b["registrationId"] = 0.5; }, false, false},
      {"no user id", [](Json& b) { b.erase("userId"); }, false, false},
      {"null device id", [](Json& b) { b["deviceId"] = nullptr; }, false, false},
      {"blank identity key", [](Json& b) { b["identityKeyPublic"] = "  "; }, false, false},
      {"unsigned pre-key", [](Json& b) { b["signedPreKey"].erase("signature"); }, false, true},
      {"signed pre-key not an object", [](Json& b) { b["signedPreKey"] = "SPK"; }, false, true},
      {"no signing key", [](Json& b) { b.erase("identitySignKeyPublic"); }, true, true},
      {"invalid one-time key",
       [](Json& b) {
         // Key id 0 is not positive, so this optional key is dropped and the bundle survives.
         b["oneTimePreKey"] = Json{{"keyId", 0}, {"publicKey", "x"}};
       },
       true, true},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    Json changed = bundle();
    c.change(changed);
    EXPECT_EQ(lumex::PreKeyBundleResponse::fromJson(changed).has_value(), c.bundleAccepted);
    EXPECT_EQ(lumex::DeviceIdentityPublic::fromJson(changed).has_value(), c.identityAccepted);
  }
  Json withoutOneTime = bundle();
  // The table shows only that such a bundle is accepted; here the one-time key must also come back
  // empty, not as a key with id 0.
  withoutOneTime["oneTimePreKey"] = Json{{"keyId", 0}, {"publicKey", "x"}};
  EXPECT_FALSE(lumex::PreKeyBundleResponse::fromJson(withoutOneTime)->oneTimePreKey);
  withoutOneTime.erase("identitySignKeyPublic");
  EXPECT_EQ(lumex::PreKeyBundleResponse::fromJson(withoutOneTime)->identitySignKeyPublic, "");
}

TEST(PreKeyRecords, UploadWritesItsKeysInOrder) {
  // The one-time keys are given as 11, then 10, and must be written by ascending id.
  const lumex::PreKeyBundleUpload upload{
      .registrationId = 77,
      .identityKeyPublic = "IK",
      .identitySignKeyPublic = "SK",
      .signedPreKey = {2, "SPK", "SIG"},
      .oneTimePreKeys = {{11, "B"}, {10, "A"}},
  };
  // Comparing the dumped text pins the order of the fields as well as their values.
  EXPECT_EQ(lumex::dumpJson(upload.toJson()),
            R"({"registrationId":77,"identityKeyPublic":"IK","identitySignKeyPublic":"SK",)"
            R"("signedPreKey":{"keyId":2,"publicKey":"SPK","signature":"SIG"},)"
            R"("oneTimePreKeys":[{"keyId":10,"publicKey":"A"},{"keyId":11,"publicKey":"B"}]})");
}

}  // namespace
