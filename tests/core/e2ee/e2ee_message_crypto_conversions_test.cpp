/*
 * Checks how a message in the server's JSON becomes the text kept on the device, and which of
 * those texts count as encrypted payloads. Tables of messages go through packRemoteCiphertext and
 * packRemote, and the resulting form, wire and readable values are compared. packRemote's second
 * argument says whether bot text may arrive in the clear; with false, such text is still kept, but
 * as a payload that cannot be read. The functions under test are static, so no account, storage or
 * order of calls matters.
 */
#include <gtest/gtest.h>

#include "core/e2ee/e2ee_message_crypto.h"

using namespace lumex;

// The two encrypted algorithms get their fields renamed to alg, kid, iv and ct, with keyId and
// key_id both accepted. Bot text becomes "[plain]" plus the ciphertext, and a missing ciphertext
// leaves just the marker. The other rows yield the bare ciphertext, or an empty string.
TEST(E2eeMessageCrypto, PacksServerMessagesForTheLocalFile) {
  const std::pair<const char*, QString> cases[] = {
      {R"({"algorithm":"signal-ratchet-v1","keyId":"B_B1","iv":"MQ==","ciphertext":"box"})",
       R"({"alg":"signal-ratchet-v1","kid":"B_B1","iv":"MQ==","ct":"box"})"},
      {R"({"algorithm":"sender-keys-v1","key_id":"sk:g:u:d:1","iv":"MA==","ciphertext":"b"})",
       R"({"alg":"sender-keys-v1","kid":"sk:g:u:d:1","iv":"MA==","ct":"b"})"},
      {R"({"algorithm":"bot-plain-utf8-v1","keyId":"bot","iv":"none","ciphertext":"hi"})", "[plain]hi"},
      {R"({"algorithm":"bot-plain-utf8-v1"})", "[plain]"},
      // The name test is exact: other cases and padding pass the text through.
      {R"({"algorithm":"SENDER-KEYS-V1","ciphertext":"raw"})", "raw"},
      {R"({"algorithm":" sender-keys-v1 ","ciphertext":"raw"})", "raw"},
      {R"({"ciphertext":"{\"n\":\"a\",\"c\":\"b\",\"m\":\"c\"}"})", R"({"n":"a","c":"b","m":"c"})"},
      {R"({})", ""},
      // A server text that is itself a wire payload is kept as it came.
      {R"({"ciphertext":"{\"alg\":\"sender-keys-v1\",\"kid\":\"k\",\"iv\":\"i\",\"ct\":\"c\"}"})",
       R"({"alg":"sender-keys-v1","kid":"k","iv":"i","ct":"c"})"},
  };
  for (const auto& [message, expected] : cases) {
    const Json parsed = *parseJson(std::string_view(message));
    EXPECT_EQ(E2eeMessageCrypto::packRemoteCiphertext(parsed), expected) << message;
    // The merge holds what is still a wire payload by this answer.
    const E2eeMessageCrypto::PackedRemote packed = E2eeMessageCrypto::packRemote(parsed);
    EXPECT_EQ(packed.form, expected) << message;
    // The flag follows from the packed text, not from the message's algorithm: the last row names
    // no algorithm, yet its text is a full payload and counts as wire.
    EXPECT_EQ(packed.wire, E2eeMessageCrypto::isProductionWireStored(expected)) << message;
  }
}

TEST(E2eeMessageCrypto, OnlyEndToEndPayloadsAndAllowedBotTextReadWhenTheServerMayNotSayPlain) {
  const char* const refused[] = {
      R"({"algorithm":"bot-plain-utf8-v1","keyId":"bot","iv":"none","ciphertext":"hi"})",
      R"({"algorithm":"local-aes-gcm-v1","ciphertext":"hi"})",
      R"({"ciphertext":"hi"})",
      R"({"algorithm":12345,"keyId":12345,"iv":12345,"ciphertext":12345})",
      R"({"algorithm":"x","ciphertext":"[plain]hi"})",
      R"({"algorithm":"x","ciphertext":"{\"n\":\"a\",\"c\":\"b\",\"m\":\"c\"}"})",
      R"({"algorithm":"SENDER-KEYS-V1","ciphertext":"raw"})",
  };
  for (const char* message : refused) {
    const Json parsed = *parseJson(std::string_view(message));
    const E2eeMessageCrypto::PackedRemote packed = E2eeMessageCrypto::packRemote(parsed, false);
    EXPECT_FALSE(packed.readable) << message;
    EXPECT_FALSE(packed.wire) << message;
    // The server's fields, kept as a payload no key opens.
    EXPECT_EQ(StoredCryptoPayload::tryParse(packed.form), StoredCryptoPayload::fromRemoteMessage(parsed))
        << message;
  }
  // Must stay the first row of the table: the same bot message was refused there, so only the flag
  // can make it readable here.
  const Json bot = *parseJson(std::string_view(refused[0]));
  EXPECT_EQ(E2eeMessageCrypto::packRemote(bot, true).form, "[plain]hi");
  EXPECT_TRUE(E2eeMessageCrypto::packRemote(bot, true).readable);
  // Only the exact name, as a text, is the bots' algorithm.
  const Json padded = *parseJson(std::string_view(R"({"algorithm":" bot-plain-utf8-v1","ciphertext":"hi"})"));
  EXPECT_FALSE(E2eeMessageCrypto::packRemote(padded, true).readable);
  const Json wire = *parseJson(std::string_view(
      R"({"algorithm":"signal-ratchet-v1","keyId":"B_B1","iv":"MQ==","ciphertext":"[plain]box"})"));
  // The algorithm decides, so "[plain]" at the start of an encrypted message's ciphertext is
  // carried along as data and not taken for the marker.
  EXPECT_EQ(E2eeMessageCrypto::packRemote(wire, false).form,
            R"({"alg":"signal-ratchet-v1","kid":"B_B1","iv":"MQ==","ct":"[plain]box"})");
  EXPECT_TRUE(E2eeMessageCrypto::packRemote(wire, false).wire);
}

// Unlike packing, which compares the name exactly, this test of a stored text ignores spaces
// around alg. Case still counts, and a payload without ct is no wire payload.
TEST(E2eeMessageCrypto, ProductionWireStoredTrimsTheAlgorithmName) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"alg":" sender-keys-v1 ","kid":"k","iv":"i","ct":"c"})", true},
      {R"({"alg":"signal-ratchet-v1","kid":"k","iv":"i","ct":"c"})", true},
      {R"({"alg":"Signal-Ratchet-V1","kid":"k","iv":"i","ct":"c"})", false},
      {R"({"alg":"bot-plain-utf8-v1","kid":"k","iv":"i","ct":"c"})", false},
      {R"({"alg":"signal-ratchet-v1","kid":"k","iv":"i"})", false},
      {R"({"n":"a","c":"b","m":"c"})", false},
      {"[plain]signal-ratchet-v1", false},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(E2eeMessageCrypto::isProductionWireStored(QString::fromUtf8(text)), expected) << text;
}
