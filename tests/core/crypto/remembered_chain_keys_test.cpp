// The bounded, chunk-sharing map of remembered chain keys against a plain
// ordered map that applies the same bound.

#include "core/crypto/remembered_chain_keys.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace lumex {
namespace {

using Reference = std::map<qint64, QString>;

// Applies the bound in the plainest way: past 2000 entries the lowest counter goes, except counter
// 1. After 1 to 2001 that drops 2. In a full map, a late counter below the others kept is dropped
// again at once, and a negative one goes before counter 1 is considered.
void insertBounded(Reference& reference, qint64 counter, const QString& key) {
  reference[counter] = key;
  while (static_cast<qsizetype>(reference.size()) > RememberedChainKeys::maxEntries) {
    auto oldest = reference.begin();
    if (oldest->first == 1) ++oldest;
    reference.erase(oldest);
  }
}

Reference contents(const RememberedChainKeys& keys) {
  Reference out;
  // Starting from the lowest possible value lets negative counters pass, and the strict comparison
  // also catches a counter reported twice.
  qint64 previous = std::numeric_limits<qint64>::min();
  keys.forEach([&](qint64 counter, const QString& key) {
    EXPECT_GT(counter, previous) << "not ascending";
    previous = counter;
    out.emplace(counter, key);
  });
  EXPECT_EQ(static_cast<qsizetype>(out.size()), keys.size());
  return out;
}

TEST(RememberedChainKeys, MatchesAPlainMapUnderTheBoundWhileCopiesStayApart) {
  // The fixed seed makes each run repeat the same steps, so a failure can be reproduced.
  std::mt19937_64 random(7);
  RememberedChainKeys keys;
  Reference reference;
  // Earlier versions and what they held: a change to one never shows in another.
  std::vector<std::pair<RememberedChainKeys, Reference>> versions;
  qint64 next = 1;
  for (int step = 0; step < 6000; ++step) {
    // Seven kinds in ten take the next counter, one leaves a gap, two pick a counter from -10 up
    // to next + 9.
    const int kind = static_cast<int>(random() % 10);
    qint64 counter = 0;
    if (kind < 7) {
      counter = next++;  // the usual case: the next counter
    } else if (kind < 8) {
      next += static_cast<qint64>(random() % 256);  // a gap
      counter = next++;
    } else {
      // A counter at or below the newest: a late one, a replaced one, a negative one.
      counter = static_cast<qint64>(random() % static_cast<quint64>(next + 20)) - 10;
    }
    const QString key = QStringLiteral("k%1-%2").arg(counter).arg(step);
    keys.insert(counter, key);
    insertBounded(reference, counter, key);
    if (step % 97 == 0) versions.emplace_back(keys, reference);
  }
  EXPECT_EQ(contents(keys), reference);
  EXPECT_EQ(keys.size(), RememberedChainKeys::maxEntries);
  for (const auto& [counter, key] : reference) ASSERT_EQ(keys.value(counter), key) << counter;
  EXPECT_FALSE(keys.contains(next + 1));
  EXPECT_EQ(keys.find(next + 1), nullptr);
  // Compared after the 6000 steps are over, so a chunk changed in place while an earlier copy
  // still shared it would show here.
  for (const auto& [version, held] : versions) EXPECT_EQ(contents(version), held);

  RememberedChainKeys copy = keys;
  EXPECT_EQ(copy, keys);
  copy.insert(next + 5, "new");
  EXPECT_FALSE(copy == keys);
  EXPECT_FALSE(keys.contains(next + 5));
}

TEST(RememberedChainKeys, KeepsTheFirstCounterAndTheNewestOnes) {
  RememberedChainKeys keys;
  for (qint64 counter = 1; counter <= 2500; ++counter) keys.insert(counter, QString::number(counter));
  EXPECT_EQ(keys.size(), 2000);
  EXPECT_EQ(keys.value(1), "1");
  // Of 2500 counters 500 must go. Counter 1 stays, so they are 2 to 501.
  EXPECT_FALSE(keys.contains(501));
  EXPECT_EQ(keys.value(502), "502");
  EXPECT_EQ(keys.value(2500), "2500");

  // Without counter 1, simply the newest.
  RememberedChainKeys later;
  for (qint64 counter = 10; counter < 2510; ++counter) later.insert(counter, QString::number(counter));
  // Here the 500 dropped are 10 to 509, which leaves 510 to 2509.
  EXPECT_FALSE(later.contains(509));
  EXPECT_TRUE(later.contains(510));
  EXPECT_EQ(later.size(), 2000);
}

TEST(RememberedChainKeys, EqualityIsByEntriesNotByLayout) {
  RememberedChainKeys ascending;
  RememberedChainKeys descending;
  for (qint64 counter = 1; counter <= 300; ++counter) ascending.insert(counter, QString::number(counter));
  // Each insert lands in front of the others, so the chunks may be divided differently from the
  // ascending map.
  for (qint64 counter = 300; counter >= 1; --counter) descending.insert(counter, QString::number(counter));
  EXPECT_EQ(ascending, descending);
  // Same size and same counters; just one key differs.
  descending.insert(150, "other");
  EXPECT_FALSE(ascending == descending);
  EXPECT_EQ(RememberedChainKeys(), RememberedChainKeys());
  EXPECT_TRUE(RememberedChainKeys().isEmpty());
}

}  // namespace
}  // namespace lumex
