/*
 * Pins the four-member JSON form in which an encrypted message is stored: reading it strictly,
 * writing it in one exact spelling, and building it from a server message with defaults. Reading
 * answers with nothing unless the text is a single object with alg, kid, iv and ct, while building
 * from a server message fills the gaps instead. The last test covers the text form of the
 * encryption exception.
 */
#include "core/crypto/stored_crypto_payload.h"

#include <gtest/gtest.h>

#include "core/crypto/e2ee_encryption_exception.h"

using namespace lumex;

namespace lumex {
// Sits in the type's own namespace because GoogleTest finds PrintTo by argument-dependent lookup;
// elsewhere a failure would print raw bytes.
void PrintTo(const StoredCryptoPayload& p, std::ostream* os) {
  *os << '{' << p.algorithm.toStdString() << ", " << p.keyId.toStdString() << ", " << p.iv.toStdString()
      << ", " << p.ciphertext.toStdString() << '}';
}
}  // namespace lumex

namespace {

// Dereferences the parse result unchecked, so it is meant for literals known to be valid JSON.
Json object(const char* text) { return *parseJson(std::string_view(text)); }

}  // namespace

TEST(StoredCryptoPayload, ParsesOnlyExactlyOneObjectWithTheFourKeys) {
  const QString good = QStringLiteral(R"({"alg":"signal-ratchet-v1","kid":"u_d","iv":"MQ==","ct":"box"})");
  struct Case {
    QString text;
    std::optional<StoredCryptoPayload> expected;
  };
  const StoredCryptoPayload parsed{"signal-ratchet-v1", "u_d", "MQ==", "box"};
  // Blanks around the object are accepted, but other text after it is not, not even a second good
  // payload. A number is read in its text form, so kid 7 gives "7", whereas null counts as
  // missing. The long names used in server messages are not accepted here.
  const Case cases[] = {
      {good, parsed},
      {QStringLiteral("  \n\t") + good, parsed},
      {good + QStringLiteral(" \n"), parsed},
      {good + QStringLiteral(" x"), std::nullopt},
      {good + good, std::nullopt},
      {QStringLiteral(R"({"alg":"a","kid":7,"iv":"i","ct":"c"})"), StoredCryptoPayload{"a", "7", "i", "c"}},
      {QStringLiteral(R"({"ct":"c","iv":"i","kid":"k","alg":"a"})"), StoredCryptoPayload{"a", "k", "i", "c"}},
      {QStringLiteral(R"({"alg":null,"kid":"k","iv":"i","ct":"c"})"), std::nullopt},
      {QStringLiteral(R"({"alg":"a","kid":"k","iv":"i"})"), std::nullopt},
      {QStringLiteral(R"({"algorithm":"a","keyId":"k","iv":"i","ciphertext":"c"})"), std::nullopt},
      {QStringLiteral(R"([{"alg":"a","kid":"k","iv":"i","ct":"c"}])"), std::nullopt},
      {QStringLiteral(R"("{\"alg\":\"a\"}")"), std::nullopt},
      {QStringLiteral("{not json"), std::nullopt},
      {QString(), std::nullopt},
      {QStringLiteral("[plain]hello"), std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StoredCryptoPayload::tryParse(c.text), c.expected) << c.text.toStdString();
}

TEST(StoredCryptoPayload, EncodesCompactInKeyOrderAndReadsBack) {
  // The ciphertext is itself JSON with Cyrillic text: its quotes have to be escaped, while the
  // letters stay as they are.
  const StoredCryptoPayload payload{"sender-keys-v1", "sk:g1:u1:d1:1", "MA==", "{\"c\":\"ключ\"}"};
  const QString encoded = payload.encode();
  EXPECT_EQ(encoded,
            QStringLiteral(
                R"({"alg":"sender-keys-v1","kid":"sk:g1:u1:d1:1","iv":"MA==","ct":"{\"c\":\"ключ\"}"})"));
  EXPECT_EQ(StoredCryptoPayload::tryParse(encoded), payload);
}

// A stored wire form is compared with the one packed from the server's copy
// at the next merge: any other spelling of the same payload would read as an
// edit of every message kept in wire form.
TEST(StoredCryptoPayload, EncodesAsTheGeneralJsonWriterDoes) {
  QString everyAscii;
  // Runs from 0 to 0x7F, which takes in the control characters, the quote and the backslash, the
  // places where escaping can differ between two writers.
  for (char16_t ch = 0; ch < 0x80; ++ch) everyAscii.append(QChar(ch));
  // The last two texts contain surrogates without a partner: a high one in the middle, a low one
  // at the start and a high one at the end. They are not valid UTF-16, so what counts is that both
  // writers treat them alike.
  const QString texts[] = {
      QString(),
      QStringLiteral("MQ=="),
      QStringLiteral(R"({"v":1,"ek":"a\/b","n":7})"),
      everyAscii,
      QStringLiteral("ключ \u00e9 \u2028 \u00ff"),
      QStringLiteral("эмодзи \U0001F600 в паре"),
      QStringLiteral("x") + QChar(0xD800) + QStringLiteral("y"),
      QChar(0xDC00) + QStringLiteral("\"") + QChar(0xD83D),
  };
  for (const QString& text : texts) {
    // Puts the text into one field at a time, so a field written without escaping shows up by its
    // index in the failure message.
    for (int field = 0; field < 4; ++field) {
      StoredCryptoPayload payload{"signal-ratchet-v1", "u_d", "MQ==", "box"};
      QString* const fields[] = {&payload.algorithm, &payload.keyId, &payload.iv, &payload.ciphertext};
      *fields[field] = text;
      // The members go in as alg, kid, iv, ct because the writer keeps insertion order, and the
      // comparison is made character by character.
      Json object = Json::object();
      object["alg"] = toJson(payload.algorithm);
      object["kid"] = toJson(payload.keyId);
      object["iv"] = toJson(payload.iv);
      object["ct"] = toJson(payload.ciphertext);
      EXPECT_EQ(payload.encode(), dumpJsonText(object)) << field << ' ' << text.toStdString();
    }
  }
}

TEST(StoredCryptoPayload, FromRemoteMessageFillsDefaults) {
  struct Case {
    const char* message;
    StoredCryptoPayload expected;
  };
  // "keyId" wins over "key_id", but a null counts as absent, so {"keyId":null,"key_id":"old"}
  // gives "old". With neither, the key id becomes "local", as does a missing iv; a missing
  // algorithm becomes "local-aes-gcm-v1" and a missing ciphertext an empty text. The number 5 for
  // iv is read as "5".
  const Case cases[] = {
      {R"({"algorithm":"signal-ratchet-v1","keyId":"k1","iv":"MQ==","ciphertext":"c"})",
       {"signal-ratchet-v1", "k1", "MQ==", "c"}},
      {R"({"algorithm":"a","key_id":"old","iv":"i","ciphertext":"c"})", {"a", "old", "i", "c"}},
      {R"({"algorithm":"a","key_id":"old","keyId":"new","iv":"i","ciphertext":"c"})", {"a", "new", "i", "c"}},
      {R"({"algorithm":"a","keyId":null,"key_id":"old"})", {"a", "old", "local", ""}},
      {R"({"iv":5,"ciphertext":"x"})", {"local-aes-gcm-v1", "local", "5", "x"}},
      {R"({"algorithm":null,"keyId":null,"key_id":null,"iv":null,"ciphertext":null})",
       {"local-aes-gcm-v1", "local", "local", ""}},
      {R"({})", {"local-aes-gcm-v1", "local", "local", ""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StoredCryptoPayload::fromRemoteMessage(object(c.message)), c.expected) << c.message;
  // A map that is not an object at all still yields the defaults.
  EXPECT_EQ(StoredCryptoPayload::fromRemoteMessage(Json::array()),
            (StoredCryptoPayload{"local-aes-gcm-v1", "local", "local", ""}));
}

TEST(E2eeEncryptionException, TextFormCarriesTheReason) {
  // The reason has Cyrillic letters so that the round trip through what(), which holds UTF-8
  // bytes, is tested beyond ASCII.
  const E2eeEncryptionException error(QStringLiteral("encrypt_failed:Bad state: ошибка"));
  EXPECT_EQ(error.reason(), QStringLiteral("encrypt_failed:Bad state: ошибка"));
  // The type's name is added in the text form alone; reason() stays bare, so code can compare it
  // with a fixed text.
  EXPECT_EQ(QString::fromUtf8(error.what()),
            QStringLiteral("E2eeEncryptionException: encrypt_failed:Bad state: ошибка"));
  EXPECT_EQ(error.textForm(), QString::fromUtf8(error.what()));
}
