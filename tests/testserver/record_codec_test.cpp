// The stored form of messages: every message reads back as it was written,
// whatever its texts hold.

#include "testserver/record_codec.h"

#include <gtest/gtest.h>

namespace lumex::testserver::test {
namespace {

// Takes one ordinary text message, lets each case change a copy of it, writes the copy as JSON
// text, parses that text and decodes it into a record again. The result must equal the changed
// message, apart from what UTF-8 cannot hold. A new field or awkward value is covered by adding a
// case to the table; the loop stays as it is.
MessageRecord plainMessage() {
  MessageRecord m;
  m.id = QStringLiteral("m1");
  m.chatId = QStringLiteral("direct_1");
  m.senderUserId = QStringLiteral("u_1");
  m.senderDeviceId = QStringLiteral("d_1");
  m.ciphertext = QStringLiteral("b3BhcXVl");
  m.algorithm = QStringLiteral("signal-ratchet-v1");
  m.keyId = QStringLiteral("k");
  m.iv = QStringLiteral("MQ==");
  m.messageType = QStringLiteral("text");
  // The final digits, 123456, would be lost if the time were stored in seconds, and 456 if in
  // milliseconds.
  m.createdMicros = 1'765'000'000'123'456;
  return m;
}

TEST(RecordCodecTest, MessagesReadBackAsWritten) {
  // change edits the plain message in place; name goes into the failure text, as the cases share
  // one loop.
  struct Case {
    const char* name;
    std::function<void(MessageRecord&)> change;
  };
  const std::vector<Case> cases{
      {"plain", [](MessageRecord&) {}},
      {"quotes, backslashes and control characters",
       [](MessageRecord& m) {
         // 0x1f is the last character that JSON requires to be escaped, while 0x7f may stand as it
         // is; both must survive.
         m.ciphertext = QStringLiteral("a\"b\\c\nd\re\tf\bg\fh") + QChar(0x01) + QChar(0x1f) + QChar(0x7f);
         // Written unescaped, this single backslash would swallow the closing quote of its string.
         m.keyId = QStringLiteral("\\");
       }},
      {"Cyrillic, emoji and a lone surrogate",
       [](MessageRecord& m) {
         // 0xd800 is the first half of a surrogate pair with no second half, unlike the emoji,
         // which is a complete pair.
         m.ciphertext = QStringLiteral("Привет 👍") + QChar(0xd800);
         m.algorithm = QStringLiteral("bot-plain-utf8-v1");
       }},
      {"receipts, reactions and deletions",
       [](MessageRecord& m) {
         m.reactions = Json{{"👍", {"u_2", "u_3"}}};
         m.hiddenForUserIds = {QStringLiteral("u_3"), QStringLiteral("u_2")};
         m.deletedForUserIds = {QStringLiteral("u_4")};
         m.deliveredToUserIds = {QStringLiteral("u_2")};
         m.readBy = {qMakePair(QStringLiteral("u_2"), qint64(17))};
         m.deletedForAllMicros = 99;
         // An empty ciphertext has to read back as empty.
         m.ciphertext.clear();
       }},
      {"key distribution, edited",
       [](MessageRecord& m) {
         m.messageType = QStringLiteral("key_distribution");
         m.targetUserId = QStringLiteral("u_2");
         m.targetDeviceId = QStringLiteral("d_2");
         m.updatedByUserId = QStringLiteral("u_1");
         m.updatedByDeviceId = QStringLiteral("d_9");
         m.revision = 3;
         // The time is signed: -5 must come back as -5.
         m.createdMicros = -5;
       }},
  };
  for (const Case& c : cases) {
    MessageRecord m = plainMessage();
    c.change(m);
    const QByteArray text = RecordCodec::encodeText(m);
    const auto parsed = parseJson(text);
    // Stops before *parsed is read if the text is not valid JSON or not an object.
    ASSERT_TRUE(parsed && parsed->is_object()) << c.name << ": " << text.toStdString();
    // For well-formed text the trip through UTF-8 gives the same string, so expected differs from
    // m in the surrogate case alone.
    MessageRecord expected = m;
    // A lone surrogate is not text: it is stored as the replacement character.
    expected.ciphertext = QString::fromUtf8(m.ciphertext.toUtf8());
    EXPECT_TRUE(RecordCodec::decodeMessage(*parsed) == expected) << c.name << ": " << text.toStdString();
  }
}

}  // namespace
}  // namespace lumex::testserver::test
