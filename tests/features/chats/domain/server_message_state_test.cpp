/*
 * Checks how read and delivery state is taken from a message as the server sends it. One function
 * finds when a given user read a message, another works out the status of the user's own message,
 * and a third tells whether a message was delivered to a given user. They look at the readBy and
 * deliveredToUserIds lists, and fields or entries of the wrong shape count as absent instead of
 * failing.
 */
#include "features/chats/domain/server_message_state.h"

#include <gtest/gtest.h>

#include <QDateTime>

using namespace lumex;

namespace {

// value() throws when the parse failed, so a broken fixture cannot pass for a message without
// state.
Json parsed(const char* text) { return parseJson(std::string_view(text)).value(); }

// The times end in Z and are read as UTC, so the results do not depend on the machine's time zone.
qint64 millisOf(const char* iso) {
  return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

}  // namespace

TEST(ServerMessageState, ReadTimeOfTheUserComesFromTheFirstOfTheirEntries) {
  struct Case {
    const char* name;
    const char* message;
    std::optional<qint64> expected;
  };
  // The search stops at the first entry with the user's id. If that entry has no usable time the
  // answer is nullopt, even when a later entry of the same user has one.
  const Case cases[] = {
      {"own entry",
       R"({"readBy":[{"userId":"b","at":"2026-01-01T00:00:01Z"},{"userId":"a","at":"2026-01-01T00:00:02Z"}]})",
       millisOf("2026-01-01T00:00:02Z")},
      {"first entry wins even without a time",
       R"({"readBy":[{"userId":"a"},{"userId":"a","at":"2026-01-01T00:00:02Z"}]})", std::nullopt},
      {"unparsable time", R"({"readBy":[{"userId":"a","at":"yesterday"}]})", std::nullopt},
      {"time of the wrong type", R"({"readBy":[{"userId":"a","at":12}]})", std::nullopt},
      {"not a list", R"({"readBy":{"userId":"a","at":"2026-01-01T00:00:02Z"}})", std::nullopt},
      {"entries of the wrong shape are skipped",
       R"({"readBy":[null,"a",[1],{"userId":null},{"userId":"a","at":"2026-01-01T00:00:03Z"}]})",
       millisOf("2026-01-01T00:00:03Z")},
      {"no entry", R"({"readBy":[]})", std::nullopt},
      {"not an object", R"([1,2])", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(serverReadTimeOf(parsed(c.message), "a"), c.expected) << c.name;
  }
}

// With a peer given, only that user's entries count; without one, anybody's do except the sender's
// own.
TEST(ServerMessageState, OwnMessageIsReadBeforeDeliveredAndOnlyThePeerCountsInADirectChat) {
  using S = MessageDeliveryStatus;
  struct Case {
    const char* name;
    const char* message;
    std::optional<QString> peer;
    std::optional<S> status;
    std::optional<qint64> readAt;
  };
  // Read needs a usable time, so the entry with "bad" falls through to the delivered list, where
  // the sender's id and the empty id are passed over and "b" gives delivered. In the list of wrong
  // types, the number 7 is still taken as an id and is enough for delivered.
  const Case cases[] = {
      {"read by the peer although also delivered",
       R"({"readBy":[{"userId":"b","at":"2026-01-01T00:00:05Z"}],"deliveredToUserIds":["b"]})", QString("b"),
       S::read, millisOf("2026-01-01T00:00:05Z")},
      {"own read entry never counts", R"({"readBy":[{"userId":"a","at":"2026-01-01T00:00:05Z"}]})",
       QString("b"), std::nullopt, std::nullopt},
      {"another user than the peer does not count",
       R"({"readBy":[{"userId":"c","at":"2026-01-01T00:00:05Z"}],"deliveredToUserIds":["c"]})", QString("b"),
       std::nullopt, std::nullopt},
      {"in a group any other member counts", R"({"readBy":[{"userId":"c","at":"2026-01-01T00:00:05Z"}]})",
       std::nullopt, S::read, millisOf("2026-01-01T00:00:05Z")},
      {"an entry without a time is skipped for the next",
       R"({"readBy":[{"userId":"b"},{"userId":"c","at":"2026-01-01T00:00:06Z"}]})", std::nullopt, S::read,
       millisOf("2026-01-01T00:00:06Z")},
      {"a read entry without a time falls back to delivered",
       R"({"readBy":[{"userId":"b","at":"bad"}],"deliveredToUserIds":["a","","b"]})", QString("b"),
       S::delivered, std::nullopt},
      {"delivered ids of the wrong type are skipped", R"({"deliveredToUserIds":[null,{"id":"b"},["b"],7]})",
       std::nullopt, S::delivered, std::nullopt},
      {"nothing said", R"({"id":"m"})", QString("b"), std::nullopt, std::nullopt},
      {"fields of the wrong type", R"({"readBy":"b","deliveredToUserIds":"b"})", std::nullopt, std::nullopt,
       std::nullopt},
  };
  for (const Case& c : cases) {
    const auto state = serverDeliveryOfOwnMessage(parsed(c.message), "a", c.peer);
    // Stops here on a mismatch, because the lines below dereference both optionals.
    ASSERT_EQ(state.has_value(), c.status.has_value()) << c.name;
    if (!state) continue;
    EXPECT_EQ(state->status, *c.status) << c.name;
    EXPECT_EQ(state->readAtMillis, c.readAt) << c.name;
  }
}

// The id must be an item of a list: the bare text "a" does not count, nor does an object that has
// "a" as a key.
TEST(ServerMessageState, DeliveredToNeedsTheIdInAList) {
  EXPECT_TRUE(serverDeliveredTo(parsed(R"({"deliveredToUserIds":["b","a"]})"), "a"));
  EXPECT_FALSE(serverDeliveredTo(parsed(R"({"deliveredToUserIds":["b"]})"), "a"));
  EXPECT_FALSE(serverDeliveredTo(parsed(R"({"deliveredToUserIds":"a"})"), "a"));
  EXPECT_FALSE(serverDeliveredTo(parsed(R"({"deliveredToUserIds":[{"a":1}]})"), "a"));
  EXPECT_FALSE(serverDeliveredTo(parsed(R"({})"), "a"));
}
