/*
 * Checks the codec that packs a message body and its extras (forward flag, reply, edit time,
 * reactions, poll, contact) into one JSON text and reads it back. Text that cannot be read as a
 * version 1 envelope is taken as a legacy message, whose body is the text itself and whose only
 * extra is the forward marker. A parsed envelope can be changed through copyWith and encoded
 * again. The later tests cover the reaction maps shared with server data, and a quick test that
 * can rule out reactions without a full read.
 */
#include "features/chats/domain/message_envelope.h"

#include <gtest/gtest.h>

using namespace lumex;

namespace {

ParsedEnvelope parse(const char* text) { return MessageEnvelopeCodec::parse(QString::fromUtf8(text)); }

}  // namespace

// A [fwd] anywhere in legacy text marks it as forwarded and trims the body, but the marker is
// removed only from the start. So "see [fwd] inside" keeps its marker, and "  no marker" keeps its
// blanks because nothing was found.
TEST(MessageEnvelope, LegacyForms) {
  struct Case {
    const char* text;
    const char* body;
    bool forwarded;
  };
  // The last case shows the fallback at work on JSON: the numeric poll question fails the read,
  // the raw text is then searched for the marker, and the [fwd] inside its body sets the flag.
  const Case cases[] = {
      {"Привет", "Привет", false},
      {"[fwd] hello", "hello", true},
      {"[fwd]\n\t hello [fwd] again", "hello [fwd] again", true},
      {"see [fwd] inside", "see [fwd] inside", true},
      {"  leading [fwd]", "leading [fwd]", true},
      {"  no marker", "  no marker", false},
      // Not version 1, or a body that is not text: the whole JSON is the body.
      {R"({"v":2,"body":"x"})", R"({"v":2,"body":"x"})", false},
      {R"({"v":1,"body":5})", R"({"v":1,"body":5})", false},
      {R"({"v":1})", R"({"v":1})", false},
      {R"([1,2])", R"([1,2])", false},
      {R"({"v":1,"body":"x")", R"({"v":1,"body":"x")", false},
      // A field of a type the reader cannot take fails the whole read.
      {R"({"v":1,"body":"x","reply":{"id":7,"s":"s"}})", R"({"v":1,"body":"x","reply":{"id":7,"s":"s"}})",
       false},
      {R"({"v":1,"body":"x","edited":"123"})", R"({"v":1,"body":"x","edited":"123"})", false},
      {R"({"v":1,"body":"x [fwd]","poll":{"q":3,"opts":["a","b"]}})",
       R"({"v":1,"body":"x [fwd]","poll":{"q":3,"opts":["a","b"]}})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedEnvelope env = parse(c.text);
    EXPECT_EQ(env.body, QString::fromUtf8(c.body));
    EXPECT_EQ(env.isForwarded, c.forwarded);
    // A failed read must leave nothing half-filled, even when some fields came before the bad one.
    EXPECT_FALSE(env.replyToMessageId);
    EXPECT_FALSE(env.editedAtMillis);
    EXPECT_FALSE(env.poll);
    EXPECT_FALSE(env.contact);
    EXPECT_TRUE(env.reactions.isEmpty());
  }
}

// The encoded text must match the source character for character, so the order of the keys is
// fixed. Emoji and votes keep their order of insertion, with "2" before "0", and an empty reaction
// list or votes object is written too.
TEST(MessageEnvelope, RoundTripKeepsKeyAndReactionOrder) {
  const char* texts[] = {
      R"({"v":1,"body":"hi"})",
      R"({"v":1,"body":"Привет 👋","fwd":true,"reply":{"id":"m1","s":"цитата"},"edited":1700000000123,)"
      R"("react":{"🔥":["u9","u1"],"👍":["u3"],"❤️":[]},"poll":{"q":"Q?","opts":["a","b","c"],)"
      R"("votes":{"2":["u1"],"0":["u2","u3"]}},"contact":{"phone":"+79990001122","name":"Анна","uid":"u5","av":"🙂"}})",
      R"({"v":1,"body":"[media:photos] fileId:a,fileId:b","poll":{"q":"","opts":["x","y"],"votes":{}}})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const ParsedEnvelope env = parse(text);
    EXPECT_EQ(MessageEnvelopeCodec::encodeV1(env), QString::fromUtf8(text));
  }
}

// Unlike the legacy cases, these oddities are ones the reader can take: each is converted or left
// out on its own while the rest of the envelope is still read. Blanks before the brace and a
// version of 1.0 are accepted.
TEST(MessageEnvelope, ReadsVersionOneFieldsTolerantly) {
  const ParsedEnvelope env = parse(
      R"(  {"v":1.0,"body":"b","fwd":1,"reply":{"id":null,"s":"snip"},"edited":12.9,)"
      R"("react":{"👍":["u1",7,null],"x":"u2"},)"
      R"("poll":{"q":null,"opts":[" a ",""," ",2],"votes":{"1":["u1"],"x":["u2"],"9":["u3"],"0":"u4"}},)"
      R"("contact":{"phone":" +7 ","name":"N","uid":null,"av":" a "}})");
  EXPECT_EQ(env.body, "b");
  EXPECT_FALSE(env.isForwarded);  // only the JSON value true
  // A null id does not take the snippet with it.
  EXPECT_FALSE(env.replyToMessageId);
  EXPECT_EQ(env.replySnippet, QStringLiteral("snip"));
  // The fraction is cut off, not rounded: 12.9 gives 12.
  EXPECT_EQ(env.editedAtMillis, 12);
  // The entry "x" is gone because its value is a text, not a list.
  ASSERT_EQ(env.reactions.size(), 1);
  // Ids that are not text are turned into text, so even null stays in the list, as "null".
  EXPECT_EQ(env.reactions.valueOr(QStringLiteral("👍"), {}), (QStringList{"u1", "7", "null"}));
  ASSERT_TRUE(env.poll);
  EXPECT_EQ(env.poll->question, "");
  // Options are trimmed, blank ones dropped and numbers turned into text, so four items leave two,
  // just enough for a poll.
  EXPECT_EQ(env.poll->options, (QStringList{"a", "2"}));
  // Indices are not checked against the options; keys that are not numbers go.
  EXPECT_EQ(env.poll->votes.keys(), (QList<qint64>{1, 9}));
  ASSERT_TRUE(env.contact);
  // The phone is trimmed, but the avatar below keeps its blanks.
  EXPECT_EQ(env.contact->phone, "+7");
  EXPECT_FALSE(env.contact->userId);
  EXPECT_EQ(env.contact->avatar, QStringLiteral(" a "));
}

// A poll needs two options that are not blank, and here only "one" is left. A contact needs a name
// besides its phone. Missing content drops just that part, while a wrong type can fail the whole
// read.
TEST(MessageEnvelope, IncompletePollAndContactAreDroppedButTheRestIsRead) {
  const ParsedEnvelope env = parse(
      R"({"v":1,"body":"b","fwd":true,"poll":{"q":"Q","opts":["one"," ",""]},"contact":{"phone":"1"}})");
  EXPECT_EQ(env.body, "b");
  EXPECT_TRUE(env.isForwarded);
  EXPECT_FALSE(env.poll);
  EXPECT_FALSE(env.contact);
}

TEST(MessageEnvelope, EncodingLeavesOutEmptyParts) {
  ParsedEnvelope env;
  env.body = "x";
  // An empty reply id counts as no reply, and an empty user id or unset avatar is left out in the
  // same way.
  env.replyToMessageId = "";
  env.contact = ContactEnvelope{"+1", "N", QString(), std::nullopt};
  EXPECT_EQ(MessageEnvelopeCodec::encodeV1(env), R"({"v":1,"body":"x","contact":{"phone":"+1","name":"N"}})");

  env.contact.reset();
  env.replyToMessageId = "m1";  // no snippet: "s" is written as the empty text
  const QString encoded = MessageEnvelopeCodec::encodeV1(env);
  EXPECT_EQ(encoded, R"({"v":1,"body":"x","reply":{"id":"m1","s":""}})");
  // The empty snippet comes back as a set, empty text and not as unset.
  EXPECT_EQ(MessageEnvelopeCodec::parse(encoded).replySnippet, QString(""));
}

TEST(MessageEnvelope, CopyWithReplacesOnlyWhatIsGiven) {
  // Each optional part is filled, so a part lost in copying shows up in the comparison.
  const ParsedEnvelope env =
      parse(R"({"v":1,"body":"b","fwd":true,"reply":{"id":"r","s":"s"},"edited":5,"react":{"👍":["u1"]},)"
            R"("poll":{"q":"Q","opts":["a","b"],"votes":{}},"contact":{"phone":"1","name":"n"}})");
  EXPECT_EQ(env.copyWith(), env);

  // Copying a poll replaces its votes and keeps question and options.
  const PollEnvelope voted = env.poll->copyWith(PollVotes{{0, {"u1"}}});
  // A member left out of the braces means "keep". An empty reaction map is a given value, so it
  // clears the reactions.
  const ParsedEnvelope changed =
      env.copyWith({.body = QString("new"), .editedAtMillis = 9, .poll = voted, .reactions = ReactionMap()});
  EXPECT_EQ(changed.body, "new");
  EXPECT_EQ(changed.editedAtMillis, 9);
  EXPECT_EQ(changed.poll->votes.keys(), QList<qint64>{0});
  EXPECT_EQ(changed.poll->question, "Q");
  EXPECT_TRUE(changed.reactions.isEmpty());
  EXPECT_TRUE(changed.isForwarded);
  EXPECT_EQ(changed.replyToMessageId, env.replyToMessageId);
  EXPECT_EQ(changed.contact, env.contact);
  EXPECT_EQ(env.body, "b");  // the source is untouched
}

// Anything but an object gives an empty map, and an emoji whose value is no list is skipped.
// Numeric ids become text, and an emoji with an empty list is kept.
TEST(ReactionMaps, ParseFromServer) {
  EXPECT_TRUE(parseApiReactions(Json::array({1})).isEmpty());
  EXPECT_TRUE(parseApiReactions(Json("u1")).isEmpty());
  EXPECT_TRUE(parseApiReactions(Json()).isEmpty());
  EXPECT_TRUE(parseApiReactions(*parseJson(std::string_view(R"({"👍":"u1"})"))).isEmpty());
  const ReactionMap parsed = parseApiReactions(*parseJson(std::string_view(R"({"👍":["u1",7],"🔥":[]})")));
  EXPECT_EQ(parsed, (ReactionMap{{"👍", {"u1", "7"}}, {"🔥", {}}}));
}

TEST(MessageEnvelope, NestingTooDeepInAnyFieldIsReadAsLegacyText) {
  // 10^5 levels: deep enough to overflow the stack of any walk that recurses.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // The brackets are balanced, so the JSON is well formed and only its depth is at fault. The
  // nested value is put into a different field each time, since a guard in one field's reader
  // would not cover the others.
  const std::pair<const char*, std::string> cases[] = {
      {"react", R"({"v":1,"body":"x","react":{"👍":[)" + deep + "]}}"},
      {"poll.opts", R"({"v":1,"body":"x","poll":{"q":"q","opts":["a",)" + deep + "]}}"},
      {"poll.votes", R"({"v":1,"body":"x","poll":{"q":"q","opts":["a","b"],"votes":{"0":[)" + deep + "]}}}"},
      {"contact", R"({"v":1,"body":"x","contact":{"phone":)" + deep + R"(,"name":"n"}})"},
  };
  for (const auto& [field, text] : cases) {
    SCOPED_TRACE(field);
    const ParsedEnvelope parsed = MessageEnvelopeCodec::parse(QString::fromStdString(text));
    // The whole input becomes the body, and the well-formed "body":"x" is not used.
    EXPECT_EQ(parsed.body, QString::fromStdString(text));
    EXPECT_TRUE(parsed.reactions.isEmpty());
    EXPECT_FALSE(parsed.poll);
    EXPECT_FALSE(parsed.contact);
  }
}

// Order and repeats of users do not matter, so u1, u2 equals u2, u1, u1. The emoji must match
// exactly, though: one with an empty list still makes the maps differ.
TEST(ReactionMaps, CompareAsSets) {
  EXPECT_TRUE(sameMessageReactions({{"👍", {"u1", "u2"}}}, {{"👍", {"u2", "u1", "u1"}}}));
  EXPECT_FALSE(sameMessageReactions({{"👍", {"u1"}}}, {{"👍", {"u1"}}, {"❤️", {}}}));
  EXPECT_FALSE(sameMessageReactions({{"👍", {"u1"}}}, {{"❤️", {"u1"}}}));
  EXPECT_FALSE(sameMessageReactions({{"👍", {"u1", "u2"}}}, {{"👍", {"u1"}}}));
  EXPECT_TRUE(sameMessageReactions({}, {}));
}

// Emoji and users of the first map come first, then new ones from the second, each user once per
// emoji. For example, u2 merged with u2, u1 gives u2, u1. An emoji left without users is dropped.
TEST(ReactionMaps, MergeKeepsOrderAndDropsEmpty) {
  EXPECT_EQ(mergeMessageReactions({{"👍", {"u1"}}}, {{"👍", {"u2"}}, {"❤️", {"u3"}}}),
            (ReactionMap{{"👍", {"u1", "u2"}}, {"❤️", {"u3"}}}));
  EXPECT_EQ(mergeMessageReactions({{"👍", {}}}, {}), ReactionMap());
  EXPECT_EQ(mergeMessageReactions({{"🔥", {"u1", "u1"}}, {"👍", {"u2"}}}, {{"👍", {"u2", "u1"}}}),
            (ReactionMap{{"🔥", {"u1"}}, {"👍", {"u2", "u1"}}}));
}

// A peer writes the envelope: whatever the quick answer takes as without
// reactions must have none when read whole, however the reactions are hidden.
TEST(MessageEnvelope, QuickAnswerOfNoReactionsHoldsWhenReadWhole) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"v":1,"body":"Привет"})", true},
      {R"({"v":1,"body":"a \"quoted\" \\ line\n","fwd":1,"edited":1700000000000})", true},
      {R"({"react":"👍","v":1,"body":"x"})", false},
      {R"({"v":1,"body":"x","react":"u1"})", true},
      {R"({"v":1,"body":"x","react":{"👍":["u1"]}})", false},
      {R"({"v":1,"body":"x","re\u0061ct":{"👍":["u1"]}})", false},
      {R"({"v":1,"body":"x","react":{"👍":["u1"]},"react":"u1"})", false},
      {R"({"v":1,"body":"x","reply":{"id":"m","s":"s"}})", false},
      {R"(  {"v":1,"body":"x","react":{"👍":["u1"]}})", false},
      {R"({"v":1,"body":"x"} {"react":{"👍":["u1"]}})", false},
      {R"({"v":1.0,"body":"x","react":{"👍":["u1"]}})", false},
      {"[fwd] просто текст", false},
      {"", false},
  };
  for (const auto& [text, quick] : cases) {
    const QString envelope = QString::fromUtf8(text);
    EXPECT_EQ(MessageEnvelopeCodec::surelyWithoutReactions(envelope), quick) << text;
    // Only a true answer is checked against the full read; a false one claims nothing.
    if (MessageEnvelopeCodec::surelyWithoutReactions(envelope)) {
      EXPECT_TRUE(MessageEnvelopeCodec::parse(envelope).reactions.isEmpty()) << text;
    }
  }
  // Those the quick answer leaves open are read whole: these do carry some.
  EXPECT_FALSE(parse(R"({"v":1,"body":"x","re\u0061ct":{"👍":["u1"]}})").reactions.isEmpty());
  EXPECT_FALSE(parse(R"(  {"v":1,"body":"x","react":{"👍":["u1"]}})").reactions.isEmpty());
}
