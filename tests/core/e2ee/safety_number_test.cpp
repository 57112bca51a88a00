// Safety numbers: known answers, the same number from both sides, and the
// verified-contact records the status is resolved against.

#include "core/e2ee/safety_number.h"

#include <gtest/gtest.h>

#include "base/json/json.h"
#include "core/e2ee/verified_contacts_store.h"

namespace lumex {
namespace {

// 44 characters each, the length of 32 bytes in base64.
const QString keyA = QString(43, u'A') + u'=';
const QString keyB = QString(43, u'B') + u'=';
const QString keyC = QString(43, u'C') + u'=';
const QString keyD = QString(43, u'D') + u'=';

TEST(SafetyNumber, KnownAnswerAndGroups) {
  // Digest bytes 0x06 and 0x09 appear, so single-digit values keep their zero.
  const auto number = SafetyNumber::derive("alice", "dA1", keyA, keyB, "bob", "dB1", keyC, keyD);
  EXPECT_EQ(number.fingerprintHex, "78d5a69906eb6b745f190906fe29397b43c8f50c911eddabb15d9a8dd1bb8939");
  // Each pair of digits is a digest byte modulo 100: 0x78 is 120 and gives 20, 0xd5 is 213 and
  // gives 13, 0x06 gives 06. The first 30 of the 32 bytes make the 60 digits, so the last two,
  // 0x89 and 0x39, show only in the hex form.
  EXPECT_EQ(number.digits, "201366530635071695250906544157236700451245302171779354410987");
  ASSERT_EQ(number.groups.size(), 12);
  for (const auto& group : number.groups) EXPECT_EQ(group.size(), 5);
  EXPECT_EQ(number.groups.join(QString()), number.digits);
  // Groups are cut from the joined digits, five at a time, so they cross byte pairs: 20, 13 and 66
  // start as 20136 and leave a 6 for the next group.
  EXPECT_EQ(number.groups.first(), "20136");
}

TEST(SafetyNumber, BothSidesAgreeAndKeysAreTrimmed) {
  const auto fromAlice = SafetyNumber::derive("alice", "dA1", keyA, keyB, "bob", "dB1", keyC, keyD);
  // The parties are passed in the opposite order, as the peer's device would do it. Equal results
  // need derive to sort the two sides itself, and to trim the space and newline around the key
  // before hashing.
  const auto fromBob =
      SafetyNumber::derive("bob", "dB1", " " + keyC + "\n", keyD, "alice", "dA1", keyA, keyB);
  EXPECT_EQ(fromAlice, fromBob);
  // Any other key gives another number.
  EXPECT_NE(SafetyNumber::derive("alice", "dA1", keyA, keyB, "bob", "dB1", keyC, keyA).fingerprintHex,
            fromAlice.fingerprintHex);
}

TEST(SafetyNumber, OrdersByUtf16CodeUnits) {
  // U+1F600 is a surrogate pair (0xD83D...) and sorts before U+FF21 in UTF-16,
  // although its code point is larger; peers order by code units.
  const auto number = SafetyNumber::derive(QString::fromUtf8("\U0001F600"), "d1", "k1", "s1",
                                           QString::fromUtf8("\uFF21"), "d2", "k2", "s2");
  EXPECT_EQ(number.fingerprintHex, "773a418f3cb6ec717771e7679e28049439822290bc93dfa34c5534120e8767a9");
}

TEST(SafetyNumber, QrPayloadKeysInOrder) {
  const auto number = SafetyNumber::derive("alice", "dA1", keyA, keyB, "bob", "dB1", keyC, keyD);
  const auto json = parseJsonText(number.toQrPayload("dA1", "alice", "dB1", QString::fromUtf8("Боб"), "bob"));
  ASSERT_TRUE(json);
  // Collects the keys in the order they were written. This relies on Json keeping insertion order;
  // a sorted map would put "app" before "v".
  QStringList keys;
  for (auto it = json->begin(); it != json->end(); ++it) keys << QString::fromStdString(it.key());
  EXPECT_EQ(keys, QStringList({"v", "app", "localUserId", "localDeviceId", "peerUserId", "peerDeviceId",
                               "peerName", "fp", "sn"}));
  EXPECT_EQ((*json)["v"], 2);
  EXPECT_EQ((*json)["app"], "tavrel");
  EXPECT_EQ((*json)["peerName"], "Боб");
  EXPECT_EQ(textForm(*json, "fp"), number.fingerprintHex);
  EXPECT_EQ(textForm(*json, "sn"), number.digits);
}

// Walks one contact through the three states: no record is unverified, an equal fingerprint is
// verified, and a different one is keyChanged.
TEST(VerifiedContactsStore, SavesLoadsAndResolves) {
  InMemorySecureStorage storage;
  VerifiedContactsStore store(storage);
  EXPECT_FALSE(store.load("bob", "alice"));
  EXPECT_EQ(VerifiedContactsStore::resolveStatus("ff", std::nullopt), ContactVerificationStatus::unverified);

  store.save({"bob", "ff", 1700000000123, QString("dB2")}, "alice");
  // Pins the stored format: the key names the local user first and the peer second, although save
  // and load take the local user last. Changing either the key or the field names would orphan
  // records already on devices.
  EXPECT_EQ(
      storage.read("verified_contact_alice_bob"),
      R"({"peerUserId":"bob","fingerprintHex":"ff","verifiedAtMillis":1700000000123,"peerDeviceId":"dB2"})");
  const auto loaded = store.load("bob", "alice");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (VerifiedContactRecord{"bob", "ff", 1700000000123, QString("dB2")}));
  EXPECT_EQ(VerifiedContactsStore::resolveStatus("ff", loaded), ContactVerificationStatus::verified);
  EXPECT_EQ(VerifiedContactsStore::resolveStatus("ee", loaded), ContactVerificationStatus::keyChanged);

  // Saving again replaces the whole record, so the old "dB2" must not survive. An absent device id
  // is left out of the JSON, not written as null.
  store.save({"bob", "ee", 5, std::nullopt}, "alice");
  EXPECT_EQ(storage.read("verified_contact_alice_bob"),
            R"({"peerUserId":"bob","fingerprintHex":"ee","verifiedAtMillis":5})");
  EXPECT_EQ(store.load("bob", "alice")->peerDeviceId, std::nullopt);
}

// Fingerprint, peer and time are all required, and the first two must not be empty. Ids may be
// numbers and are read as text, but a time given as text makes the record unreadable.
TEST(VerifiedContactsStore, UnreadableRecordsCountAsNone) {
  struct Case {
    const char* stored;
    bool readable;
  };
  const Case cases[] = {
      {R"({"peerUserId":"bob","verifiedAtMillis":1})", false},  // no fingerprint
      {R"({"peerUserId":"bob","fingerprintHex":"","verifiedAtMillis":1})", false},
      {R"({"peerUserId":"","fingerprintHex":"ff","verifiedAtMillis":1})", false},
      {R"({"peerUserId":"bob","fingerprintHex":"ff","verifiedAtMillis":"1"})", false},
      {R"({"peerUserId":"bob","fingerprintHex":"ff"})", false},
      {R"(["bob"])", false},
      {"not json", false},
      {R"({"peerUserId":"bob","fingerprintHex":"ff","verifiedAtMillis":12.9})", true},
      {R"({"peerUserId":7,"fingerprintHex":"ff","verifiedAtMillis":1,"peerDeviceId":3})", true},
  };
  for (const auto& c : cases) {
    // Fresh storage for each row, so a readable record cannot carry over into the next one.
    InMemorySecureStorage storage;
    storage.write("verified_contact_alice_bob", c.stored);
    const auto record = VerifiedContactsStore(storage).load("bob", "alice");
    EXPECT_EQ(record.has_value(), c.readable) << c.stored;
  }
  InMemorySecureStorage storage;
  storage.write("verified_contact_alice_bob",
                R"({"peerUserId":7,"fingerprintHex":"ff","verifiedAtMillis":12.9,"peerDeviceId":3})");
  const auto record = VerifiedContactsStore(storage).load("bob", "alice");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->peerUserId, "7");
  // The fraction is cut off, not rounded: 12.9 becomes 12.
  EXPECT_EQ(record->verifiedAtMillis, 12);
  EXPECT_EQ(record->peerDeviceId, QString("3"));
}

TEST(VerifiedContactsStore, ClearAllForUserSparesOtherUsers) {
  InMemorySecureStorage storage;
  VerifiedContactsStore store(storage);
  store.save({"bob", "ff", 1, std::nullopt}, "u1");
  store.save({"carol", "ff", 1, std::nullopt}, "u1");
  // "u10" begins with "u1", so clearing by a prefix that lacks the separator after the user id
  // would delete this record too.
  store.save({"bob", "ff", 1, std::nullopt}, "u10");
  storage.write("auth.u1.access_token", "t");
  // The result is the number of records removed, bob's and carol's. The access token also names u1
  // but is no contact record, so it is neither counted nor deleted.
  EXPECT_EQ(store.clearAllForUser("u1"), 2);
  EXPECT_FALSE(store.load("bob", "u1"));
  EXPECT_TRUE(store.load("bob", "u10"));
  EXPECT_TRUE(storage.read("auth.u1.access_token"));
}

}  // namespace
}  // namespace lumex
