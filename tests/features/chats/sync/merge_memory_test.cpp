// The sync engine's memory of merged server texts and waiting distributions,
// and the form it is kept in between runs.

#include "features/chats/sync/merge_memory.h"

#include <gtest/gtest.h>

namespace lumex {
namespace {

// Only the id varies, so two calls with the same id give equal messages.
Json distribution(const QString& id) {
  return Json{{"id", toJson(id)}, {"messageType", "key_distribution"}, {"ciphertext", "box"}};
}

TEST(MergeMemoryTest, TellsAChangedServerTextFromTheSameOneAndFromAnUnknownMessage) {
  MergeMemory memory;
  // The answer has three states: nullopt for a message never noted, false for the same text, true
  // for a changed one.
  EXPECT_EQ(memory.differs("c", "m", "a"), std::nullopt);
  memory.note("c", "m", "a");
  EXPECT_TRUE(memory.isDirty());
  EXPECT_EQ(memory.differs("c", "m", "a"), false);
  EXPECT_EQ(memory.differs("c", "m", "b"), true);
  // The chat is part of the key: the same id in another chat is unknown.
  EXPECT_EQ(memory.differs("c2", "m", "a"), std::nullopt);

  // Clears the mark left by the first note, so the check below sees only what the second one does.
  memory.markSaved();
  memory.note("c", "m", "a");
  EXPECT_FALSE(memory.isDirty()) << "the same text again changes nothing";
}

TEST(MergeMemoryTest, ReadsBackWhatItWroteAndAnOlderCopyNeverOverridesNewerDigests) {
  MergeMemory memory;
  memory.note("c", "m1", "old");
  // Added twice on purpose: a distribution that is already waiting is not counted again.
  memory.addPending("c", distribution("d1"));
  memory.addPending("c", distribution("d1"));
  ASSERT_EQ(memory.pendingCount(), 1);
  const std::optional<MergeMemory> read = MergeMemory::decode(memory.encode());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->differs("c", "m1", "old"), false);
  EXPECT_EQ(read->pendingCount(), 1);
  // Encoding what was read gives the same bytes, so a save and a load do not alter the form.
  EXPECT_EQ(read->encode(), memory.encode());

  MergeMemory newer;
  newer.note("c", "m1", "edited");
  // The two parts merge differently: the digest of "edited" wins over the older "old", while the
  // waiting distribution is taken over.
  newer.absorbOlder(*read);
  EXPECT_EQ(newer.differs("c", "m1", "edited"), false);
  EXPECT_EQ(newer.pendingCount(), 1);
}

TEST(MergeMemoryTest, ABrokenFormReadsAsNothingAndBadEntriesAreDropped) {
  // An entry is twice digestBytes long, so always an even number of bytes. The cut entry below is
  // four base64 characters, which make three bytes and cannot hold whole entries.
  const QByteArray entry(2 * MergeMemory::digestBytes, 'A');
  const QByteArray digests = entry.toBase64();
  struct Case {
    const char* name;
    QByteArray bytes;
    bool readable;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", false},
      {"a list", "[]", false},
      {"another version", R"({"v":2,"digests":"","pending":[]})", false},
      {"digests not text", R"({"v":1,"digests":[],"pending":[]})", false},
      {"digests not base64", R"({"v":1,"digests":"@@","pending":[]})", false},
      {"a cut entry", R"({"v":1,"digests":"QUFB","pending":[]})", false},
      {"no pending list", R"({"v":1,"digests":""})", false},
      {"empty", R"({"v":1,"digests":"","pending":[]})", true},
      {"one entry", R"({"v":1,"digests":")" + digests + R"(","pending":[]})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(MergeMemory::decode(c.bytes).has_value(), c.readable) << c.name;

  // Unlike the forms above, a bad item in the list does not spoil the rest. Dropped are the
  // number, the empty chat id, the message that is a list and the negative attempts, which leaves
  // the last item.
  const auto read = MergeMemory::decode(
      R"({"v":1,"digests":"","pending":[1,{"chatId":"","message":{},"attempts":0},)"
      R"({"chatId":"c","message":[],"attempts":0},{"chatId":"c","message":{"id":"d"},"attempts":-1},)"
      R"({"chatId":"c","message":{"id":"d"},"attempts":3}]})");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->pendingCount(), 1);
}

TEST(MergeMemoryTest, TheWaitingListIsBounded) {
  MergeMemory memory;
  // Each id is different, since repeats would count once and never reach the limit.
  for (int i = 0; i < MergeMemory::maxPending + 5; ++i)
    memory.addPending("c", distribution(QString::number(i)));
  EXPECT_EQ(memory.pendingCount(), MergeMemory::maxPending);
}

}  // namespace
}  // namespace lumex
