// Key ids, counter texts, boxes and stored records of sender keys.

#include <gtest/gtest.h>

#include "core/crypto/crypto_bytes.h"
#include "core/crypto/own_sender_key_record.h"
#include "core/crypto/received_sender_key_record.h"
#include "core/crypto/sender_key_cipher_box.h"
#include "core/crypto/sender_key_distribution_payload.h"
#include "core/crypto/sender_key_id.h"
#include "core/errors/state_error.h"

namespace lumex {
namespace {

// Pins the text and JSON forms of sender-key data: the exact text the encoders write, and which
// input the decoders take, repair or refuse. Most checks are tables run through one loop that
// prints the failing input. Stored records go through toJson and fromJson with a separate JSON
// parser, while the cipher box and the distribution payload read and write text themselves. A
// refusal is an empty optional, except for message counters, where it is a StateError with a fixed
// code. The tests share no state and can run in any order.
TEST(SenderKeyId, ParseTable) {
  // 3 characters of prefix, 117 of chat id and 8 for ":u1:d1:3" make exactly 128, the longest id
  // accepted.
  const QString longChat(117, u'c');
  const QString longId = QStringLiteral("sk:") + longChat + QStringLiteral(":u1:d1:3");
  ASSERT_EQ(longId.size(), 128);
  struct Case {
    QString text;
    std::optional<SenderKeyIdParts> expected;
  };
  // The last three parts are user, device and distribution id, and whatever stands between them
  // and the prefix is the chat id, colons included: "sk:g:1:u1:d1:3" gives the chat "g:1". That is
  // why "sk:u1:d1:3" fails, as nothing is left for the chat. Each part must be non-empty, the
  // number must be at least 1 and may go up to the largest qint64, and the prefix is
  // case-sensitive.
  const Case cases[] = {
      {"sk:g:1:u1:d1:3", SenderKeyIdParts{"g:1", "u1", "d1", 3}},
      {"  sk:g:u1:d1:42\n", SenderKeyIdParts{"g", "u1", "d1", 42}},
      {"sk:a:b:c:d:9223372036854775807", SenderKeyIdParts{"a:b", "c", "d", 9223372036854775807}},
      {longId, SenderKeyIdParts{longChat, "u1", "d1", 3}},
      {" " + longId + " ", SenderKeyIdParts{longChat, "u1", "d1", 3}},  // measured after trimming
      {longId + "4", std::nullopt},                                     // 129 characters
      {"sk:g:u1:d1:0", std::nullopt},
      {"sk:g:u1:d1:-3", std::nullopt},
      {"sk:g:u1:d1:x", std::nullopt},
      {"sk:g:u1:d1:", std::nullopt},
      {"sk:u1:d1:3", std::nullopt},
      {"sk::u1:d1:3", std::nullopt},
      {"sk:g::d1:3", std::nullopt},
      {"sk:g:u1::3", std::nullopt},
      {"SK:g:u1:d1:3", std::nullopt},
      {"g:u1:d1:3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(SenderKeyId::parse(c.text), c.expected) << c.text.toStdString();
}

TEST(SenderKeyId, FormatParsesBack) {
  // Colons are used only in the chat id, because parsing gives extra colons to the chat. The round
  // trip relies on user and device ids having none.
  const SenderKeyIdParts parts{"chat:with:colons", "user-1", "device_1", 17};
  EXPECT_EQ(SenderKeyId::format(parts), "sk:chat:with:colons:user-1:device_1:17");
  EXPECT_EQ(SenderKeyId::parse(SenderKeyId::format(parts)), parts);
}

TEST(SenderKeyMessageCounter, Table) {
  struct Case {
    const char* text;
    std::optional<qint64> expected;
  };
  // A counter travels as base64 of its decimal digits: 12 becomes the text "12" and then "MTI=".
  // Base64 is preferred, so "MTIz" reads as 123, and the plain number is what remains for text
  // such as "5" that is not base64. Surrounding whitespace is ignored, and negative values are
  // refused in either form.
  const Case cases[] = {
      {"MA==", 0},
      {"MTI=", 12},
      {" \tMjU2\n", 256},
      {"5", 5},   // not base64: the plain number
      {"+7", 7},  // not base64 either
      {"MTIz", 123},
      {"LTE=", std::nullopt},  // base64 of "-1", and not a number itself
      {"-1", std::nullopt},
      {"/w==", std::nullopt},  // decodes to a byte that is not UTF-8
      {"YWJj", std::nullopt},  // "abc"
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.expected) {
      EXPECT_EQ(parseSenderKeyMessageCounter(QString::fromUtf8(c.text)), *c.expected) << c.text;
    } else {
      // Refusal is an exception here, so reaching the line after the call already means the text
      // was wrongly accepted.
      try {
        parseSenderKeyMessageCounter(QString::fromUtf8(c.text));
        ADD_FAILURE() << "parsed: " << c.text;
      } catch (const StateError& error) {
        EXPECT_EQ(error.message(), "invalid_sender_key_iv") << c.text;
      }
    }
  }
  EXPECT_EQ(encodeSenderKeyMessageCounter(0), "MA==");
  EXPECT_EQ(encodeSenderKeyMessageCounter(12), "MTI=");
  // This is 2^53 + 1, the first whole number a double cannot hold. A detour through floating point
  // would bring back a value one lower.
  EXPECT_EQ(parseSenderKeyMessageCounter(encodeSenderKeyMessageCounter(9007199254740993)), 9007199254740993);
}

TEST(SenderKeyCipherBox, EncodesInOrderAndOmitsAbsentFields) {
  SenderKeyCipherBox box{"bg==", "Yw==", "bQ==", "d1", std::nullopt, std::nullopt};
  // The exact text fixes the order of the keys, and shows that absent fields are left out rather
  // than written as null.
  EXPECT_EQ(box.encode(), R"({"n":"bg==","c":"Yw==","m":"bQ==","sd":"d1"})");
  EXPECT_FALSE(box.hasSenderSignature());
  const auto signedBox = box.copyWith("c2ln", QStringLiteral("c3Br"));
  EXPECT_EQ(signedBox.encode(), R"({"n":"bg==","c":"Yw==","m":"bQ==","sd":"d1","sig":"c2ln","spk":"c3Br"})");
  EXPECT_TRUE(signedBox.hasSenderSignature());
  EXPECT_EQ(signedBox.copyWith("b3RoZXI=").spk, "c3Br");  // no key given: the old one stays
  EXPECT_EQ(SenderKeyCipherBox::decode(signedBox.encode()), signedBox);
  // An empty signature counts as no signature.
  EXPECT_FALSE(box.copyWith("").hasSenderSignature());
}

TEST(SenderKeyCipherBox, DecodeTable) {
  struct Case {
    const char* text;
    bool decodes;
  };
  // n, c, m and sd are all required. Unknown keys are ignored, but a null, an empty sd, an array
  // in place of the object or a missing closing brace makes the whole box unreadable.
  const Case cases[] = {
      {R"({"sd":"d1","m":"bQ==","c":"Yw==","n":"bg=="})", true},  // any key order
      {R"( {"n":"bg==","c":"Yw==","m":"bQ==","sd":"d1","extra":1} )", true},
      {R"({"n":"bg==","c":"Yw==","m":"bQ==","sd":7})", true},  // text form of a number
      {R"({"n":"bg==","c":"Yw==","m":"bQ==","sd":""})", false},
      {R"({"n":"bg==","c":"Yw==","m":"bQ=="})", false},
      {R"({"n":"bg==","c":"Yw==","sd":"d1"})", false},
      {R"({"n":null,"c":"Yw==","m":"bQ==","sd":"d1"})", false},
      {R"(["bg==","Yw==","bQ==","d1"])", false},
      {R"({"n":"bg==","c":"Yw==","m":"bQ==","sd":"d1")", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SenderKeyCipherBox::decode(QString::fromUtf8(c.text)).has_value(), c.decodes) << c.text;
  // The single letters are no valid base64 and still decode: this step checks only the shape, and
  // bad base64 comes to light when the box is opened. The numeric sd turns into the text "7".
  EXPECT_EQ(SenderKeyCipherBox::decode(QStringLiteral(R"({"n":"a","c":"b","m":"c","sd":7})"))->sd, "7");
}

TEST(OwnSenderKeyRecord, StoredFormRoundTrips) {
  const OwnSenderKeyRecord record{"g1", 3, "a2V5", 9, {"u2:d1", "u3:d7"}};
  // Compared as text too, because a round trip alone would still pass if a field were renamed in
  // both directions, and records already stored would then no longer load.
  const std::string text = dumpJson(record.toJson());
  EXPECT_EQ(
      text,
      R"({"chatId":"g1","distributionId":3,"chainKeyB64":"a2V5","messageCounter":9,"distributedTo":["u2:d1","u3:d7"]})");
  EXPECT_EQ(OwnSenderKeyRecord::fromJson(*parseJson(text)), record);
}

TEST(OwnSenderKeyRecord, ReadTable) {
  struct Case {
    const char* text;
    bool valid;
  };
  // The distribution id starts at 1 and the counter at 0, and both must be JSON integers: 1.0 and
  // "1" are refused although their value would fit. The first row also shows that distributedTo
  // may be missing.
  const Case cases[] = {
      {R"({"chatId":"g","distributionId":1,"chainKeyB64":"k","messageCounter":0})", true},
      {R"({"chatId":"g","distributionId":0,"chainKeyB64":"k","messageCounter":0})", false},
      {R"({"chatId":"g","distributionId":1.0,"chainKeyB64":"k","messageCounter":0})", false},
      {R"({"chatId":"g","distributionId":"1","chainKeyB64":"k","messageCounter":0})", false},
      {R"({"chatId":"g","distributionId":1,"chainKeyB64":"k","messageCounter":-1})", false},
      {R"({"chatId":"","distributionId":1,"chainKeyB64":"k","messageCounter":0})", false},
      {R"({"chatId":"g","distributionId":1,"chainKeyB64":"","messageCounter":0})", false},
      {R"({"chatId":"g","distributionId":1,"messageCounter":0})", false},
      {R"("g")", false},
  };
  // The result of parseJson is dereferenced unchecked, so each row has to be valid JSON, even the
  // one that is a bare string and not an object.
  for (const auto& c : cases)
    EXPECT_EQ(OwnSenderKeyRecord::fromJson(*parseJson(std::string(c.text))).has_value(), c.valid) << c.text;

  // The list is cleaned up instead of refused: the empty entry is dropped, the number 3 becomes
  // "3", and the second "u2:d1" is removed, which leaves two entries.
  const auto record = OwnSenderKeyRecord::fromJson(*parseJson(std::string(
      R"({"chatId":"g","distributionId":1,"chainKeyB64":"k","messageCounter":0,"distributedTo":["u2:d1","",3,"u2:d1"]})")));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->distributedTo, QStringList({"u2:d1", "3"}));
  // A value that is not a list reads as an empty one, so damage there does not cost the chain key
  // stored beside it.
  const auto notAList = OwnSenderKeyRecord::fromJson(*parseJson(std::string(
      R"({"chatId":"g","distributionId":1,"chainKeyB64":"k","messageCounter":0,"distributedTo":"u2:d1"})")));
  ASSERT_TRUE(notAList);
  EXPECT_TRUE(notAList->distributedTo.isEmpty());
}

TEST(ReceivedSenderKeyRecord, StoredFormWritesOptionalFieldsOnlyWhenPresent) {
  // No root and no remembered keys: the three optional fields must be missing from the text
  // altogether.
  ReceivedSenderKeyRecord record{"g1", "u2", "d2", 4, "Y2s=", 0, -1, std::nullopt, std::nullopt, {}};
  EXPECT_EQ(
      dumpJson(record.toJson()),
      R"({"chatId":"g1","senderUserId":"u2","senderDeviceId":"d2","distributionId":4,"chainKeyB64":"Y2s=","iteration":0,"highestDecryptedCounter":-1})");
  record.rootChainKeyB64 = "cm9vdA==";
  record.rootIteration = 0;
  record.iteration = 12;
  record.highestDecryptedCounter = 11;
  // Given as 10 before 2 on purpose. The map sorts by number, so "2" is written first, whereas
  // sorting the keys as text would put "10" first.
  record.chainKeysBeforeMessage = {{10, "MTA="}, {2, "Mg=="}};
  const std::string text = dumpJson(record.toJson());
  EXPECT_EQ(
      text,
      R"({"chatId":"g1","senderUserId":"u2","senderDeviceId":"d2","distributionId":4,"chainKeyB64":"Y2s=","iteration":12,"highestDecryptedCounter":11,"rootChainKeyB64":"cm9vdA==","rootIteration":0,"chainKeysBeforeMessage":{"2":"Mg==","10":"MTA="}})");
  EXPECT_EQ(ReceivedSenderKeyRecord::fromJson(*parseJson(text)), record);
}

TEST(ReceivedSenderKeyRecord, ReadTable) {
  // Ends in a comma and leaves the object open; each tail adds the remaining fields and the
  // closing brace.
  const std::string head =
      R"({"chatId":"g","senderUserId":"u","senderDeviceId":"d","distributionId":1,"chainKeyB64":"k",)";
  struct Case {
    std::string tail;
    bool valid;
  };
  // iteration may not go below 0, while highestDecryptedCounter may be -1, which stands for
  // nothing opened yet. Both are required and must be integers.
  const Case cases[] = {
      {R"("iteration":0,"highestDecryptedCounter":-1})", true},
      {R"("iteration":0,"highestDecryptedCounter":-2})", false},
      {R"("iteration":-1,"highestDecryptedCounter":-1})", false},
      {R"("iteration":1.5,"highestDecryptedCounter":0})", false},
      {R"("iteration":"1","highestDecryptedCounter":0})", false},
      {R"("iteration":1})", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ReceivedSenderKeyRecord::fromJson(*parseJson(head + c.tail)).has_value(), c.valid) << c.tail;
  EXPECT_FALSE(ReceivedSenderKeyRecord::fromJson(*parseJson(std::string(
      R"({"chatId":"g","senderUserId":"","senderDeviceId":"d","distributionId":1,"chainKeyB64":"k","iteration":0,"highestDecryptedCounter":-1})"))));

  // Optional parts are read leniently, so one bad entry does not lose the record. Of the
  // remembered keys, "x" is no number, "2" has an empty value and "3" holds a number instead of
  // text, so those three are dropped; "-4" is a readable number and stays.
  const auto record = ReceivedSenderKeyRecord::fromJson(*parseJson(
      head + R"("iteration":3,"highestDecryptedCounter":2,"rootChainKeyB64":"","rootIteration":2.9,)"
             R"("chainKeysBeforeMessage":{"1":"a","x":"b","2":"","3":7,"-4":"c"}})"));
  ASSERT_TRUE(record);
  EXPECT_FALSE(record->rootChainKeyB64);  // an empty root key counts as none
  EXPECT_EQ(record->rootIteration, 2);    // cut to an integer
  EXPECT_EQ(record->chainKeysBeforeMessage, (std::map<qint64, QString>{{-4, "c"}, {1, "a"}}));
  // 1e300 is far beyond qint64 and cannot be cut to an integer as 2.9 was, so the root iteration
  // counts as absent while the record still loads.
  const auto hugeRoot = ReceivedSenderKeyRecord::fromJson(
      *parseJson(head + R"("iteration":3,"highestDecryptedCounter":2,"rootIteration":1e300})"));
  ASSERT_TRUE(hugeRoot);
  EXPECT_FALSE(hugeRoot->rootIteration);
}

TEST(SenderKeyDistributionPayload, EncodesVersionOneInOrder) {
  // The version is not among the values given here; encode() writes it as the first key.
  const SenderKeyDistributionPayload payload{"g1", "u1", "d1", 2, "Y2s=", 7};
  EXPECT_EQ(
      payload.encode(),
      R"({"v":1,"chatId":"g1","senderUserId":"u1","senderDeviceId":"d1","distributionId":2,"chainKeyB64":"Y2s=","iteration":7})");
  EXPECT_EQ(SenderKeyDistributionPayload::tryDecode(payload.encode()), payload);
}

TEST(SenderKeyDistributionPayload, DecodeTable) {
  const std::string ids = R"("chatId":"g","senderUserId":"u","senderDeviceId":"d",)";
  struct Case {
    std::string text;
    bool decodes;
  };
  // Only the integer 1 is accepted as version, neither 1.0 nor "1". The other fields follow the
  // rules of the stored records: distribution id from 1, iteration from 0, a chain key that is not
  // empty, and all three ids present. tryDecode takes raw text, so broken JSON is a case here as
  // well.
  const Case cases[] = {
      {R"({"v":1,)" + ids + R"("distributionId":1,"chainKeyB64":"k","iteration":0})", true},
      {R"({"v":2,)" + ids + R"("distributionId":1,"chainKeyB64":"k","iteration":0})", false},
      {R"({"v":1.0,)" + ids + R"("distributionId":1,"chainKeyB64":"k","iteration":0})", false},
      {R"({"v":"1",)" + ids + R"("distributionId":1,"chainKeyB64":"k","iteration":0})", false},
      {"{" + ids + R"("distributionId":1,"chainKeyB64":"k","iteration":0})", false},  // no "v": version 0
      {R"({"v":1,)" + ids + R"("distributionId":0,"chainKeyB64":"k","iteration":0})", false},
      {R"({"v":1,)" + ids + R"("distributionId":"1","chainKeyB64":"k","iteration":0})", false},
      {R"({"v":1,)" + ids + R"("distributionId":1,"chainKeyB64":"k","iteration":-1})", false},
      {R"({"v":1,)" + ids + R"("distributionId":1,"chainKeyB64":"","iteration":0})", false},
      {R"({"v":1,"chatId":"g","senderUserId":"u","distributionId":1,"chainKeyB64":"k","iteration":0})",
       false},
      {R"({"v":1,)" + ids + R"("distributionId":1,"chainKeyB64":"k","iteration":0)", false},
      {"[]", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SenderKeyDistributionPayload::tryDecode(QString::fromStdString(c.text)).has_value(), c.decodes)
        << c.text;
}

}  // namespace
}  // namespace lumex
