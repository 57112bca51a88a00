// The box and session JSON as peers and storage read them.

#include <gtest/gtest.h>

#include "core/crypto/chat_crypto_service.h"
#include "core/crypto/crypto_errors.h"
#include "core/crypto/e2ee_cipher_box.h"
#include "core/crypto/e2ee_session_state.h"
#include "core/crypto/payload_json.h"
#include "core/crypto/stored_crypto_payload.h"
#include "crypto_test_support.h"

namespace lumex {
namespace {

using test::jsonKeys;

// Pins down the JSON text of cipher boxes, stored payloads and session states, in both directions.
// Reading a box either yields a value or nothing. Reading a session yields nothing when a required
// text is missing but throws TypeError when a number has the wrong type, so callers meet two kinds
// of failure. Written text is compared character for character, which makes key order part of the
// format. Where two routes lead to the same result, such as decode and decodeParsed or toJsonText
// and dumpJsonText, the tests hold them equal.
TEST(E2eeCipherBox, DecodeTable) {
  struct Case {
    const char* text;
    std::optional<qint64> counter;  // none: the box is refused
  };
  // The counter "mc" takes any JSON number: fractions are cut toward zero (2.7 gives 2, -3.9 gives
  // -3) and values beyond qint64 stop at its maximum. "spk" is stricter and refuses even 1.0. A
  // null optional field counts as absent, while null in "c" or "mc" refuses the box. Blanks around
  // the object are allowed, other trailing text is not.
  const Case cases[] = {
      {R"({"n":"bg==","c":"","m":"bQ==","mc":1})", 1},
      {R"({"n":"bg==","c":"","m":"bQ==","mc":2.0})", 2},
      {R"({"n":"bg==","c":"","m":"bQ==","mc":2.7})", 2},
      {R"({"n":"bg==","c":"","m":"bQ==","mc":-3.9})", -3},
      {R"({"n":"bg==","c":"","m":"bQ==","mc":1e300})", std::numeric_limits<qint64>::max()},
      {R"({"n":"bg==","c":"","m":"bQ==","mc":18446744073709551615})", std::numeric_limits<qint64>::max()},
      {R"({"n":"bg==","c":"","m":"bQ==","mc":1,"spk":null,"opk":null,"ek":null})", 1},
      {R"(  {"n":"bg==","c":"","m":"bQ==","mc":1}  )", 1},
      {R"({"n":"bg==","c":"","m":"bQ==","mc":1,"opk":"5"})", std::nullopt},
      {R"({"n":"bg==","c":"","m":"bQ==","mc":1,"spk":1.0})", std::nullopt},
      {R"({"n":"bg==","c":"","m":"bQ==","mc":"1"})", std::nullopt},
      {R"({"n":"bg==","c":"","m":"bQ==","mc":null})", std::nullopt},
      {R"({"n":"bg==","c":"","m":"bQ=="})", std::nullopt},
      {R"({"c":"","m":"bQ==","mc":1})", std::nullopt},
      {R"({"n":"bg==","c":null,"m":"bQ==","mc":1})", std::nullopt},
      {R"([{"n":"bg==","c":"","m":"bQ==","mc":1}])", std::nullopt},
      {R"({"n":"bg==","c":"","m":"bQ==","mc":1} x)", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    // The explicit string_view selects the byte overload; the QString overload is compared with
    // the general reader in the next test.
    const auto box = E2eeCipherBox::decode(std::string_view(c.text));
    // This has to be an ASSERT: once both sides agree on having a value, dereferencing c.counter
    // below is valid whenever a box was read.
    ASSERT_EQ(box.has_value(), c.counter.has_value()) << c.text;
    if (box) {
      EXPECT_EQ(box->mc, *c.counter) << c.text;
    }
  }
}

// Boxes, payloads and copies in the usual flat shape are read without a JSON
// tree; every text, flat or not, must read exactly as the general reader
// reads it.
TEST(FlatPayloadShapes, ReadAsTheGeneralReaderReadsThem) {
  // UTF-16 literals allow a lone surrogate among the texts, which UTF-8 cannot express. The rest
  // probe where a quick reader could differ from a full one: 18 and 19 digit counters, leading
  // zeros, repeated keys, escapes, nested values and cut-off objects.
  const char16_t* texts[] = {
      uR"({"n":"bg==","c":"","m":"bQ==","mc":1})",
      uR"({"ek":"ZWs=","ik":"aWs=","isk":"aXNr","sig":"c2ln","spk":1,"opk":7,"sd":"d1","n":"bg==","c":"Yw==","m":"bQ==","mc":1})",
      u"{ \"n\" : \"bg==\" ,\t\"c\":\"\", \"m\":\"bQ==\",\r\n \"mc\":-0 }  ",
      uR"({"n":"b\/g==","c":"\"\\\b\f\n\r\t","m":"bQ==","mc":3,"sd":"д1"})",
      uR"({"n":"bg==","c":"","m":"bQ==","mc":123456789012345678})",
      uR"({"n":"bg==","c":"","m":"bQ==","mc":1234567890123456789})",
      uR"({"n":"bg==","c":"","m":"bQ==","mc":-9223372036854775808})",
      uR"({"n":"bg==","c":"","m":"bQ==","mc":01})",
      uR"({"n":"bg==","c":"","m":"bQ==","mc":1.5})",
      uR"({"n":"bg==","c":"","m":"bQ==","mc":1e2})",
      uR"({"n":"bg==","c":"","m":"bQ==","mc":1,"mc":2})",
      uR"({"n":"bg==","n":"eA==","c":"","m":"bQ==","mc":1})",
      uR"({"n":"bg==","c":"","m":"bQ==","mc":1,"spk":"1"})",
      uR"({"n":"bg==","c":"","m":"bQ==","mc":1,"sd":7})",
      uR"({"n":"bg==","c":"","m":"bQ==","mc":1,"x":{"y":1}})",
      uR"({"n":"\u0062g==","c":"","m":"bQ==","mc":1})",
      uR"({"n":"bg==","c":"","m":"bQ==","mc":1} x)",
      uR"({"n":"bg==","c":"","m":"bQ==","mc":1)",
      uR"({"n":"bg==","c":"","m":"bQ==","mc":})",
      uR"({"n":"bg==","c":"","m":"bQ==","mc":1,})",
      uR"({"n:"bg==","c":"","m":"bQ==","mc":1})",
      uR"({"n":"bg==","c":"a\qb","m":"bQ==","mc":1})",
      uR"( {"n":"bg==","c":"","m":"bQ==","mc":1})",
      uR"({"n":"bg==","c":"","m":"bQ=="})",
      uR"({"alg":"signal-ratchet-v1","kid":"u_d","iv":"MQ==","ct":"{\"n\":\"bg==\",\"c\":\"\",\"m\":\"bQ==\",\"mc\":1}"})",
      uR"({"alg":"a","kid":7,"iv":"i","ct":"c"})",
      uR"({"alg":"a","kid":"k","iv":"i","ct":"c","alg":"b"})",
      uR"({"alg":"a","kid":"k","iv":"i"})",
      uR"({"alg":"a","kid":"k","iv":"i","ct":null})",
      uR"({"alg":"a","kid":"k","iv":"i","ct":"c","n":"","c":"","m":""})",
      uR"({"alg":"a","kid":"k\u00e9","iv":"i","ct":"c"})",
      uR"({"alg":"a","kid":"😀","iv":"i","ct":"c"})",
      u"{\"alg\":\"a\",\"kid\":\"\xD83D\",\"iv\":\"i\",\"ct\":\"c\"}",
      u"{\"alg\":\"a\",\"kid\":\"k\x01\",\"iv\":\"i\",\"ct\":\"c\"}",
      u"\u00a0{\"alg\":\"a\",\"kid\":\"k\",\"iv\":\"i\",\"ct\":\"c\"}",
      uR"({"n":"","c":"","m":""})",
      uR"({"n":"","c":"","m":"","v":1})",
      uR"({})",
      uR"([])",
      u"",
  };
  for (const char16_t* raw : texts) {
    // fromUtf16 without a length stops at the first zero unit, so no text in the table may contain
    // U+0000.
    const QString text = QString::fromUtf16(raw);
    const QByteArray utf8 = text.toUtf8();
    // The view borrows the bytes of utf8, which must stay alive and unchanged until the last
    // comparison.
    const std::string_view bytes(utf8.constData(), static_cast<size_t>(utf8.size()));
    SCOPED_TRACE(text.toStdString());
    // Two empty optionals compare equal, so this also demands that both readers refuse the same
    // texts.
    EXPECT_EQ(E2eeCipherBox::decode(text), E2eeCipherBox::decodeParsed(bytes));
    EXPECT_EQ(E2eeCipherBox::decode(bytes), E2eeCipherBox::decodeParsed(bytes));
    EXPECT_EQ(StoredCryptoPayload::tryParse(text), StoredCryptoPayload::tryParseParsed(text));
    const auto object = parsePayloadObject(text);
    // Only the presence of keys counts, not their types, and "mc" is not needed:
    // {"n":"","c":"","m":""} qualifies, while the same three keys next to "alg" do not.
    EXPECT_EQ(ChatCryptoService::looksLikeLocalPayload(text),
              object && object->contains("n") && object->contains("c") && object->contains("m") &&
                  !object->contains("alg"));
  }
}

TEST(E2eeCipherBox, EncodeKeepsKeyOrderAndRoundTrips) {
  // The fields are set in the reverse of the written order, so the order in the text can only come
  // from encode().
  E2eeCipherBox box;
  box.mc = 1;
  box.m = "bQ==";
  box.c = "Yw==";
  box.n = "bg==";
  box.sd = "d1";
  box.opk = 7;
  box.spk = 1;
  box.sig = "c2ln";
  box.isk = "aXNr";
  box.ik = "aWs=";
  box.ek = "ZWs=";
  EXPECT_EQ(
      box.encode(),
      R"({"ek":"ZWs=","ik":"aWs=","isk":"aXNr","sig":"c2ln","spk":1,"opk":7,"sd":"d1","n":"bg==","c":"Yw==","m":"bQ==","mc":1})");
  EXPECT_EQ(E2eeCipherBox::decode(box.encode()), box);
  // Texts of other JSON types are taken in their text form.
  const auto numeric =
      E2eeCipherBox::decode(std::string_view(R"({"sd":42,"n":"bg==","c":"","m":"bQ==","mc":1})"));
  ASSERT_TRUE(numeric);
  EXPECT_EQ(numeric->sd, "42");
}

// An absent signature and an empty one both count as unsigned. copyWith returns a changed copy,
// and the signing key stays unset unless it is passed too.
TEST(E2eeCipherBox, CopyWithSignatureAndSigningKey) {
  E2eeCipherBox box;
  EXPECT_FALSE(box.hasSenderSignature());
  box.sig = "";
  EXPECT_FALSE(box.hasSenderSignature());
  const auto signed1 = box.copyWith("c2ln");
  EXPECT_TRUE(signed1.hasSenderSignature());
  EXPECT_FALSE(signed1.isk);
  EXPECT_EQ(box.copyWith("c2ln", QString("aXNr")).isk, "aXNr");
}

// Fills every field except chainKeysBeforeSend and declinedOpenings, which stay empty and
// therefore do not show up in the JSON. The counters 2, 10 and 12 tell numeric from textual order:
// sorted as text, "10" would come before "2".
E2eeSessionState fullState() {
  E2eeSessionState state;
  state.sessionId = "u2_d2";
  state.peerUserId = "u2";
  state.peerDeviceId = "d2";
  state.chainKey = "Y2hhaW4=";
  state.sendCounter = 4;
  state.receiveCounter = 12;
  state.initiatorEphemeralPublic = "ZXBo";
  state.usedSignedPreKeyId = 3;
  state.usedOneTimePreKeyId = 9;
  state.peerIdentityKeyPublic = "aWRr";
  state.chainKeysBeforeReceive = {{2, "azI="}, {10, "azEw"}, {12, "azEy"}};
  return state;
}

TEST(E2eeSessionState, JsonKeepsKeyOrderAndRoundTrips) {
  const auto state = fullState();
  EXPECT_EQ(
      dumpJson(state.toJson()),
      R"({"sessionId":"u2_d2","peerUserId":"u2","peerDeviceId":"d2","chainKey":"Y2hhaW4=","sendCounter":4,)"
      R"("receiveCounter":12,"initiatorEphemeralPublic":"ZXBo","usedSignedPreKeyId":3,"usedOneTimePreKeyId":9,)"
      R"("peerIdentityKeyPublic":"aWRr","chainKeysBeforeReceive":{"2":"azI=","10":"azEw","12":"azEy"}})");
  EXPECT_EQ(E2eeSessionState::fromJson(state.toJson()), state);
  // toJsonText must give the same text as building the document and dumping it, so a new field has
  // to appear identically in both.
  EXPECT_EQ(state.toJsonText(), dumpJsonText(state.toJson()));

  // The stored text is the document's text also for keys that need escaping.
  E2eeSessionState odd = state;
  // The negative counter must sort before 2, and the value mixes a quote, a backslash, a newline,
  // non-ASCII letters and a control character.
  odd.chainKeysBeforeReceive.insert(-3, QString::fromUtf8("q\"uo\\te\nключ\x01"));
  odd.chainKeysBeforeReceive.insert(40, "a b");
  EXPECT_EQ(odd.toJsonText(), dumpJsonText(odd.toJson()));
  EXPECT_EQ(E2eeSessionState::fromJson(*parseJsonText(odd.toJsonText())), odd);

  // Unset optional fields and empty collections are left out, but the chain key and both counters
  // are written even when empty or zero. The empty chainKey has to be there, because a text
  // without that key is not read back.
  E2eeSessionState bare;
  bare.sessionId = "u2_d2";
  bare.peerUserId = "u2";
  bare.peerDeviceId = "d2";
  EXPECT_EQ(
      dumpJson(bare.toJson()),
      R"({"sessionId":"u2_d2","peerUserId":"u2","peerDeviceId":"d2","chainKey":"","sendCounter":0,"receiveCounter":0})");
}

TEST(E2eeSessionState, ReadingIsTolerantExceptForTypedNumbers) {
  // parseJson's result is dereferenced unchecked, so the texts must be valid JSON; the refusals
  // and errors below then come from fromJson.
  const auto read = [](const char* text) {
    return E2eeSessionState::fromJson(*parseJson(std::string_view(text)));
  };
  EXPECT_FALSE(read(R"({"sessionId":"s","peerUserId":"u","peerDeviceId":"d"})"));
  EXPECT_FALSE(read(R"({"sessionId":"s","peerUserId":"u","peerDeviceId":"d","chainKey":null})"));
  EXPECT_FALSE(read(R"(["s"])"));
  EXPECT_THROW(
      read(R"({"sessionId":"s","peerUserId":"u","peerDeviceId":"d","chainKey":"","sendCounter":"3"})"),
      TypeError);
  // Unlike a box's "mc", a session counter with a fraction is not cut to a whole number.
  EXPECT_THROW(
      read(R"({"sessionId":"s","peerUserId":"u","peerDeviceId":"d","chainKey":"","receiveCounter":1.5})"),
      TypeError);
  EXPECT_THROW(
      read(
          R"({"sessionId":"s","peerUserId":"u","peerDeviceId":"d","chainKey":"","usedOneTimePreKeyId":true})"),
      TypeError);

  // Of the six entries three survive: "x" is no number, "4" is empty and "5" is null, while 6
  // keeps its number as the text "7". A null sendCounter reads as 0 instead of throwing.
  const auto state =
      read(R"({"sessionId":1,"peerUserId":"u","peerDeviceId":"d","chainKey":"","sendCounter":null,)"
           R"("chainKeysBeforeReceive":{"3":"azM=","x":"azA=","4":"","5":null,"-2":"bQ==","6":7}})");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->sessionId, "1");
  EXPECT_EQ(state->sendCounter, 0);
  EXPECT_EQ(state->chainKeysBeforeReceive, (RememberedChainKeys{{-2, "bQ=="}, {3, "azM="}, {6, "7"}}));
  // A collection of the wrong JSON type costs only the remembered keys, not the session.
  EXPECT_TRUE(
      read(
          R"({"sessionId":"s","peerUserId":"u","peerDeviceId":"d","chainKey":"","chainKeysBeforeReceive":[1]})")
          ->chainKeysBeforeReceive.isEmpty());
}

TEST(E2eeSessionState, OwnSendPositionsAndDeclinedOpeningsRoundTripBounded) {
  auto state = fullState();
  state.chainKeysBeforeSend = {"czE=", "czI="};
  state.declinedOpenings = {"ZWs="};
  // Once filled, the two lists are written between peerIdentityKeyPublic and
  // chainKeysBeforeReceive.
  EXPECT_EQ(
      dumpJson(state.toJson()),
      R"({"sessionId":"u2_d2","peerUserId":"u2","peerDeviceId":"d2","chainKey":"Y2hhaW4=","sendCounter":4,)"
      R"("receiveCounter":12,"initiatorEphemeralPublic":"ZXBo","usedSignedPreKeyId":3,"usedOneTimePreKeyId":9,)"
      R"("peerIdentityKeyPublic":"aWRr","chainKeysBeforeSend":["czE=","czI="],"declinedOpenings":["ZWs="],)"
      R"("chainKeysBeforeReceive":{"2":"azI=","10":"azEw","12":"azEy"}})");
  EXPECT_EQ(E2eeSessionState::fromJson(state.toJson()), state);
  EXPECT_EQ(state.toJsonText(), dumpJsonText(state.toJson()));

  // Damaged lists read tolerantly; of long ones only the newest entries stay.
  const auto read = [](const std::string& text) {
    return E2eeSessionState::fromJson(*parseJson(std::string_view(text)));
  };
  const std::string head = R"({"sessionId":"s","peerUserId":"u","peerDeviceId":"d","chainKey":"",)";
  // The number 1 is dropped here, whereas a number in chainKeysBeforeReceive is kept as text.
  const auto odd = read(head + R"("chainKeysBeforeSend":["a",1,"",null,"b"],"declinedOpenings":"x"})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->chainKeysBeforeSend, QStringList({"a", "b"}));
  EXPECT_TRUE(odd->declinedOpenings.isEmpty());
  std::string many;
  // Builds "k0","k1" up to "k99", with a comma before each entry but the first.
  for (int i = 0; i < 100; ++i) many += (i ? ",\"k" : "\"k") + std::to_string(i) + "\"";
  const auto bounded =
      read(head + R"("chainKeysBeforeSend":[)" + many + R"(],"declinedOpenings":[)" + many + "]}");
  ASSERT_TRUE(bounded);
  EXPECT_EQ(bounded->chainKeysBeforeSend.size(), E2eeSessionState::maxChainKeysBeforeSend);
  EXPECT_EQ(bounded->chainKeysBeforeSend.last(), "k99");
  EXPECT_EQ(bounded->declinedOpenings.size(), E2eeSessionState::maxDeclinedOpenings);
  // With k99 as the newest of 100 entries, a first entry of k92 means that 8 are kept, k92 to k99.
  EXPECT_EQ(bounded->declinedOpenings.first(), "k92");
}

TEST(E2eeSessionState, CopyWithReplacesOnlyWhatIsGiven) {
  const auto state = fullState();
  const auto next = state.copyWith({.chainKey = QString("bmV3"), .receiveCounter = 13});
  EXPECT_EQ(next.chainKey, "bmV3");
  EXPECT_EQ(next.receiveCounter, 13);
  // Putting the two changed fields back must give the original state, which shows that copyWith
  // touched nothing else.
  EXPECT_EQ(next.copyWith({.chainKey = state.chainKey, .receiveCounter = 12}), state);
}

}  // namespace
}  // namespace lumex
