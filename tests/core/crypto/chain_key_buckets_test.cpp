// The split of remembered chain keys into stored buckets.

#include "core/crypto/chain_key_buckets.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumex {
namespace {

// The ends of the counter range, where rounding or a bounds check could overflow.
constexpr qint64 kMin = std::numeric_limits<qint64>::min();
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

// Buckets are 64 counters wide and rounded down, not toward zero: plain C++ division would put -1
// into bucket 0 together with 1, while here -1 to -64 make up bucket -1 and -65 starts bucket -2.
TEST(ChainKeyBuckets, CountersFallIntoBucketsRoundedDown) {
  const struct {
    qint64 counter;
    qint64 bucket;
  } cases[] = {{0, 0},   {1, 0},    {63, 0},   {64, 1},           {129, 2},
               {-1, -1}, {-64, -1}, {-65, -2}, {kMax, kMax / 64}, {kMin, kMin / 64}};
  for (const auto& c : cases) {
    EXPECT_EQ(ChainKeyBuckets::bucketOf(c.counter), c.bucket) << c.counter;
    EXPECT_TRUE(ChainKeyBuckets::isBucket(c.bucket)) << c.counter;
  }
  // One step past the buckets of the largest and smallest counters; no counter can fall there.
  EXPECT_FALSE(ChainKeyBuckets::isBucket(kMax / 64 + 1));
  EXPECT_FALSE(ChainKeyBuckets::isBucket(kMin / 64 - 1));
}

TEST(ChainKeyBuckets, StorageKeysReadBackAndNoOtherKeyReadsAsOne) {
  for (const qint64 bucket : {qint64(0), qint64(31), qint64(-2), kMax / 64, kMin / 64}) {
    // The session names contain underscores themselves, so the bucket number has to be split off
    // without cutting the session short.
    for (const QString session : {"e2ee_session_u1_u2_d2", "e2ee_session_u_1_x_2_7"}) {
      const auto parsed = ChainKeyBuckets::parseStorageKey(ChainKeyBuckets::storageKey(session, bucket));
      ASSERT_TRUE(parsed) << bucket;
      EXPECT_EQ(parsed->first, session);
      EXPECT_EQ(parsed->second, bucket);
    }
  }
  // The first long number fits in qint64 but lies above kMax / 64, so it is refused by the bucket
  // range; the negative one does not fit in qint64 at all.
  const char* others[] = {
      "e2ee_session_u1_u2_d2",                     // a session itself
      "e2ee_chain_keys_3",                         // no session
      "e2ee_chain_keys__e2ee_session_u1_u2_d2",    // no bucket
      "e2ee_chain_keys_3x_e2ee_session_u1_u2_d2",  // not a number
      "e2ee_chain_keys_+3_e2ee_session_u1_u2_d2",
      "e2ee_chain_keys_3_e2ee_trusted_sign_u1_u2_d2",           // not a session
      "e2ee_chain_keys_999999999999999999_e2ee_session_u_p_d",  // beyond every counter
      "e2ee_chain_keys_-9999999999999999999999_e2ee_session_u_p_d",
      "auth.u1.access_token",
  };
  for (const char* key : others) EXPECT_FALSE(ChainKeyBuckets::parseStorageKey(key)) << key;
}

RememberedChainKeys keysOf(std::initializer_list<std::pair<qint64, QString>> entries) {
  return RememberedChainKeys(entries);
}

TEST(ChainKeyBuckets, ChangedBucketsAreThoseWhoseEntriesDiffer) {
  // Each changed bucket is listed once, in ascending order. In "oldest dropped, newest added", 100
  // leaves bucket 1 and 300 enters bucket 4, while 130 stays as it was, so bucket 2 is not listed.
  // With negative counters, -1 and -2 share bucket -1, which appears a single time.
  const struct {
    const char* what;
    RememberedChainKeys before;
    RememberedChainKeys after;
    QList<qint64> changed;
  } cases[] = {
      {"same", keysOf({{1, "a"}, {70, "b"}}), keysOf({{1, "a"}, {70, "b"}}), {}},
      {"both empty", {}, {}, {}},
      {"first keys", {}, keysOf({{1, "a"}, {200, "b"}}), {0, 3}},
      {"all gone", keysOf({{1, "a"}, {200, "b"}}), {}, {0, 3}},
      {"next counter", keysOf({{1, "a"}, {64, "b"}}), keysOf({{1, "a"}, {64, "b"}, {65, "c"}}), {1}},
      {"oldest dropped, newest added",
       keysOf({{1, "a"}, {100, "b"}, {130, "c"}}),
       keysOf({{1, "a"}, {130, "c"}, {300, "d"}}),
       {1, 4}},
      {"key replaced", keysOf({{1, "a"}, {64, "b"}}), keysOf({{1, "a"}, {64, "B"}}), {1}},
      {"negative counters", keysOf({{-1, "a"}, {0, "b"}}), keysOf({{-2, "a"}, {0, "b"}}), {-1}},
      {"interleaved",
       keysOf({{1, "a"}, {65, "b"}, {190, "c"}}),
       keysOf({{2, "a"}, {130, "b"}, {191, "c"}}),
       {0, 1, 2}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChainKeyBuckets::changedBuckets(c.before, c.after), c.changed) << c.what;
}

TEST(ChainKeyBuckets, ABucketTextHoldsItsOwnEntriesAndReadsBack) {
  // 63 and 64 sit on either side of a bucket border, so the text of bucket 0 must hold the first
  // and leave out the second.
  const RememberedChainKeys keys = keysOf({{1, "a2V5"}, {63, "c2l4"}, {64, "next"}, {-1, "bWludXM="}});
  EXPECT_EQ(ChainKeyBuckets::text(keys, 0), R"({"1":"a2V5","63":"c2l4"})");
  EXPECT_EQ(ChainKeyBuckets::text(keys, -1), R"({"-1":"bWludXM="})");
  // A bucket without entries still gives a valid empty object.
  EXPECT_EQ(ChainKeyBuckets::text(keys, 5), "{}");

  RememberedChainKeys read;
  EXPECT_TRUE(ChainKeyBuckets::read(ChainKeyBuckets::text(keys, 0), 0, &read));
  EXPECT_EQ(read, keysOf({{1, "a2V5"}, {63, "c2l4"}}));
  // What does not belong to the bucket, or is no key, is passed over.
  RememberedChainKeys odd;
  // For bucket 0, counter 64 belongs to bucket 1, 3 has an empty key, 4 is null and "z" is no
  // counter. The number 7 is kept as the text "7", and the read as a whole succeeds.
  EXPECT_TRUE(ChainKeyBuckets::read(R"({"64":"x","2":"y","3":"","4":null,"z":"w","5":7})", 0, &odd));
  EXPECT_EQ(odd, keysOf({{2, "y"}, {5, "7"}}));
  // Anything but a JSON object fails the read, unlike a bad entry inside one.
  for (const char* text : {"[1]", "not json", "", "\"text\""})
    EXPECT_FALSE(ChainKeyBuckets::read(text, 0, &odd));
  // The text is fine here; the bucket number alone, one past the last, makes the read fail.
  EXPECT_FALSE(ChainKeyBuckets::read(R"({"1":"a"})", kMax / 64 + 1, &odd));
}

TEST(ChainKeyBuckets, TheListInASessionEntryIsBounded) {
  Json entry = Json::object();
  // An empty list adds no field, so the entry stays as it was.
  ChainKeyBuckets::list({}, &entry);
  EXPECT_EQ(dumpJson(entry), "{}");
  ChainKeyBuckets::list({0, 3, 9}, &entry);
  EXPECT_EQ(dumpJson(entry), R"({"chainKeyBuckets":[0,3,9]})");
  EXPECT_EQ(ChainKeyBuckets::listedIn(entry), (QList<qint64>{0, 3, 9}));

  // A missing or wrongly typed list reads as empty. In the mixed one only whole numbers within the
  // bucket range count: the text "3", 2.5 and the oversized number are passed over, the repeated 9
  // is kept once, and the result is sorted to -1, 9.
  const struct {
    const char* entry;
    QList<qint64> listed;
  } cases[] = {
      {R"({})", {}},
      {R"({"chainKeyBuckets":7})", {}},
      {R"({"chainKeyBuckets":{"0":1}})", {}},
      {R"({"chainKeyBuckets":[9,"3",null,-1,9,2.5,[1],999999999999999999]})", {-1, 9}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChainKeyBuckets::listedIn(*parseJson(std::string_view(c.entry))), c.listed) << c.entry;

  // A list far longer than there can be buckets: the last ones count.
  Json huge = Json::object();
  QList<qint64> many;
  for (qint64 i = 0; i < 100'000; ++i) many.append(i);
  ChainKeyBuckets::list(many, &huge);
  const QList<qint64> listed = ChainKeyBuckets::listedIn(huge);
  // Each remembered key falls into one bucket, so there are never more buckets in use than
  // maxEntries. The size is asserted first because front() and back() need a list that is not
  // empty.
  ASSERT_EQ(listed.size(), RememberedChainKeys::maxEntries);
  EXPECT_EQ(listed.front(), 100'000 - RememberedChainKeys::maxEntries);
  EXPECT_EQ(listed.back(), 99'999);
}

}  // namespace
}  // namespace lumex
