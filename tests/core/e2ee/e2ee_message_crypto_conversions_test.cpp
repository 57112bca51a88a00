#include <gtest/gtest.h>

#include "core/e2ee/e2ee_message_crypto.h"

using namespace lumex;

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
    EXPECT_EQ(packed.wire, E2eeMessageCrypto::isProductionWireStored(expected)) << message;
  }
}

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
