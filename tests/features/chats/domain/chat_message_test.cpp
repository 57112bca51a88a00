/*
 * Checks the chat message value and the marker texts that carry media inside a plain message body.
 * The message tests cover the text used for searching, copying with new reactions and the names of
 * the enums. The MediaBody tests first fix the exact text written for each kind, then read such
 * texts back into a kind, a list of items, a voice length with its file, or a video note path.
 * Writer and readers share one format, a marker in square brackets followed by the payload, so a
 * change to one side has to be matched in the other.
 */
#include "features/chats/domain/chat_message.h"

#include <gtest/gtest.h>

#include "features/chats/domain/media_body.h"

using namespace lumex;

// The pieces are lower-cased and joined by single spaces in a fixed order: text, reply snippet,
// poll question, poll options. Cyrillic letters must be folded too.
TEST(ChatMessage, SearchableTextJoinsPiecesInOrder) {
  ChatMessage full;
  full.text = "Привет МИР";
  full.replySnippet = "Цитата";
  full.poll = ChatPoll{"Куда?", {"Домой", "В КИНО"}, {}};
  EXPECT_EQ(full.searchableText(), "привет мир цитата куда? домой в кино");

  // A snippet that is set but empty still adds its separator, hence the space after "ä". An unset
  // one adds nothing.
  ChatMessage emptySnippet;
  emptySnippet.text = "Ä";
  emptySnippet.replySnippet = "";
  EXPECT_EQ(emptySnippet.searchableText(), "ä ");

  // Contact cards and file names are not part of the searchable text.
  ChatMessage plain;
  plain.text = "ABC";
  plain.sharedContact = SharedContact{"+1", "Name", {}, {}};
  plain.fileName = "File.PDF";
  EXPECT_EQ(plain.searchableText(), "abc");
}

TEST(ChatMessage, CopyWithChangesOnlyReactions) {
  ChatMessage message;
  message.id = "m1";
  message.text = "t";
  message.deliveryStatus = MessageDeliveryStatus::read;
  message.reactions = {{"👍", {"u1"}}};
  const ChatMessage copy = message.copyWith({{"🔥", {"u2"}}});
  EXPECT_EQ(copy.reactions, (ReactionMap{{"🔥", {"u2"}}}));
  // Whole-value equality also catches any other field set above that the copy might lose.
  ChatMessage expected = message;
  expected.reactions = copy.reactions;
  EXPECT_EQ(copy, expected);
  EXPECT_EQ(message.reactions, (ReactionMap{{"👍", {"u1"}}}));
}

// toString gives the name with its enum type and nameOf the bare one. Reading a name back is
// case-sensitive and gives nullopt for an unknown name. The order of the statuses matters, since
// they are compared with less-than.
TEST(ChatMessage, EnumNames) {
  EXPECT_EQ(toString(ChatMessageKind::video), "ChatMessageKind.video");
  EXPECT_EQ(nameOf(ChatMessageKind::videoNote), "videoNote");
  EXPECT_EQ(toString(MessageDeliveryStatus::read), "MessageDeliveryStatus.read");
  EXPECT_EQ(deliveryStatusFromName("delivered"), MessageDeliveryStatus::delivered);
  EXPECT_EQ(deliveryStatusFromName("Delivered"), std::nullopt);
  EXPECT_LT(MessageDeliveryStatus::sent, MessageDeliveryStatus::delivered);
}

// A file name is added after "|f:" for documents and audio. A reference that already has such a
// part keeps its own, so x.mp3 wins over y.mp3, and a video leaves the given name out.
TEST(MediaBody, WritesTheMarkers) {
  EXPECT_EQ(MediaBody::photos({"fileId:a", "fileId:b"}), "[media:photos] fileId:a,fileId:b");
  EXPECT_EQ(MediaBody::singleFile(ChatMessageKind::document, "fileId:a", QString("r.pdf")),
            "[media:document] fileId:a|f:r.pdf");
  EXPECT_EQ(MediaBody::singleFile(ChatMessageKind::audio, "fileId:a|f:x.mp3", QString("y.mp3")),
            "[media:audio] fileId:a|f:x.mp3");
  EXPECT_EQ(MediaBody::singleFile(ChatMessageKind::video, "fileId:a", QString("v.mp4")),
            "[media:video] fileId:a");
  EXPECT_EQ(MediaBody::singleFile(ChatMessageKind::videoNote, "fileId:a"), "[media:videoNote] fileId:a");
  EXPECT_EQ(MediaBody::voice(12, "fileId:v"), "[media:voice] 12|fileId:v");
}

TEST(MediaBody, ReadsKindsAndParts) {
  struct KindCase {
    const char* body;
    ChatMessageKind kind;
  };
  // The marker must be the very first text: one leading space makes the body plain text, as does
  // an unknown kind. A marker without a payload still gives its kind.
  const KindCase kinds[] = {
      {"[media:photos] a", ChatMessageKind::photoAlbum},   {"[media:video] a", ChatMessageKind::video},
      {"[media:videoNote] a", ChatMessageKind::videoNote}, {"[media:document]", ChatMessageKind::document},
      {"[media:voice] 1|a", ChatMessageKind::voice},       {"[media:audio] a", ChatMessageKind::audio},
      {" [media:video] a", ChatMessageKind::text},         {"[media:gif] a", ChatMessageKind::text},
  };
  for (const auto& c : kinds) EXPECT_EQ(MediaBody::kindFromText(c.body), c.kind) << c.body;

  // Items are split at commas and trimmed, and blank ones dropped. Another kind's marker gives an
  // empty list.
  EXPECT_EQ(MediaBody::extractMediaItems("[media:photos]  a , ,b,"), (QStringList{"a", "b"}));
  EXPECT_TRUE(MediaBody::extractMediaItems("[media:video] a").isEmpty());

  struct VoiceCase {
    const char* body;
    std::optional<VoiceBodyMeta> meta;
  };
  // The length must be a number above zero and the file part must not be empty. Only the first bar
  // separates, so "7 | fileId:v|f:x " gives 7 and "fileId:v|f:x" with the file name still
  // attached.
  const VoiceCase voices[] = {
      {"[media:voice] 12|fileId:v", VoiceBodyMeta{12, "fileId:v"}},
      {"[media:voice]  7 | fileId:v|f:x ", VoiceBodyMeta{7, "fileId:v|f:x"}},
      {"[media:voice] 0|fileId:v", std::nullopt},
      {"[media:voice] x|fileId:v", std::nullopt},
      {"[media:voice] |fileId:v", std::nullopt},
      {"[media:voice] 5|", std::nullopt},
      {"[media:voice] 5", std::nullopt},
      {"[media:photos] 5|a", std::nullopt},
  };
  for (const auto& c : voices) EXPECT_EQ(MediaBody::extractVoiceMeta(c.body), c.meta) << c.body;

  EXPECT_EQ(MediaBody::extractVideoNotePath("[media:videoNote]  fileId:n "), QString("fileId:n"));
  EXPECT_EQ(MediaBody::extractVideoNotePath("[media:videoNote]  "), std::nullopt);
}
