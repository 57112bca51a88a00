// The table-driven base64 decoder against the one-character-at-a-time
// decoder it replaced: the same bytes for every text that one accepted, and
// the same refusal for every text it refused.

#include <gtest/gtest.h>

#include <QList>
#include <random>

#include "base64_reference.h"
#include "core/crypto/base64_decode_into.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"

namespace lumex {
namespace {

reference::Decoded decodedByNew(QStringView text) {
  try {
    return {b64Decode(text), {}};
  } catch (const FormatError& error) {
    return {std::nullopt, error.what()};
  }
}

reference::Decoded decodedByNew(std::string_view text) {
  try {
    return {b64Decode(text), {}};
  } catch (const FormatError& error) {
    return {std::nullopt, error.what()};
  }
}

std::string shown(const reference::Decoded& decoded) {
  return decoded.bytes ? "bytes " + decoded.bytes->toHex().toStdString() : "refused: " + decoded.refusal;
}

// Both forms of the decoder (text and UTF-8 bytes), and the decodings into
// a reused buffer, answer as the old decoder did.
void expectSameAsBefore(const QString& text) {
  SCOPED_TRACE(text.toStdString());
  const reference::Decoded before = reference::decode(QStringView(text));
  const reference::Decoded now = decodedByNew(QStringView(text));
  EXPECT_EQ(now, before) << shown(now) << " / before: " << shown(before);
  const std::string utf8 = text.toStdString();
  const reference::Decoded beforeBytes = reference::decode(std::string_view(utf8));
  const reference::Decoded nowBytes = decodedByNew(std::string_view(utf8));
  EXPECT_EQ(nowBytes, beforeBytes) << shown(nowBytes) << " / before: " << shown(beforeBytes);
  if (beforeBytes.bytes) {
    QByteArray reused(64, 'x');
    b64DecodeInto(utf8, reused);
    EXPECT_EQ(reused, *beforeBytes.bytes);
  }
  // The exact forms, from text and from bytes, decode what they accept to
  // the same bytes, and accept everything without blanks at its ends that
  // the old decoder accepted.
  const bool blankEnds = !text.isEmpty() && (text.front().isSpace() || text.back().isSpace());
  QByteArray exact(64, 'x');
  const bool fromText = b64DecodeExactInto(QStringView(text), exact);
  if (fromText) {
    EXPECT_EQ(exact, *before.bytes);
  }
  EXPECT_EQ(fromText, before.bytes && !blankEnds);
  const bool fromBytes = b64DecodeExactInto(QByteArrayView(utf8), exact);
  if (fromBytes) {
    EXPECT_EQ(exact, *beforeBytes.bytes);
  }
  EXPECT_EQ(fromBytes, beforeBytes.bytes && !blankEnds);
}

TEST(Base64Decoder, AnswersTheTableAsTheOldDecoderDid) {
  const QList<QString> table{
      // Accepted: with and without padding, every digit, non-canonical last bits.
      "", "AA==", "AAE=", "AAEC", "//4=", "Zg==", "Zh==", "Zm9=", "Zm9v", "+/+/",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZab", "cdefghijklmnopqrstuvwxyz0123456789+/AA==",
      // White space at the ends is trimmed, ASCII and Unicode alike.
      " AAEC", "AAEC ", "\tAAEC\r\n", "\u00a0AAEC\u2003", "\u3000Zg==\u00a0", "  ", "\n",
      // Refused: length, padding in the wrong place, foreign characters,
      // white space inside.
      "A", "AA", "AAA", "AAAAA", "AAE=A", "A===", "====", "AA=A", "=AAA", "AA==AAAA",
      "AAAA====", "AAEC=", "AA-_", "AA AA", "AAAA AAA", "AA\nA", "AAé=", "AB\u0100C", "AAA\u0141",
      "AAAA\u0141AAA", "\u00a0AA", "AAA\u0000", QString(QChar(0)) + "AAA", "AAAAAAA*", "*AAAAAAA", "AAAA!AAA",
      "AA=AAAAA", "A=AAAAAA"};
  for (const QString& text : table) expectSameAsBefore(text);
}

TEST(Base64Decoder, AnswersRandomTextsAsTheOldDecoderDid) {
  // Mostly digits, with padding, blanks and foreign characters mixed in.
  const QString alphabet =
      QString::fromLatin1(reference::kAlphabet) + QStringLiteral("==  \n-_*\u00e9\u0100\u2003");
  std::mt19937 random(44);
  for (int round = 0; round < 4000; ++round) {
    const int length = static_cast<int>(random() % 48);
    QString text;
    const bool noisy = round % 4 == 0;
    for (int i = 0; i < length; ++i) {
      const qsizetype pick =
          static_cast<qsizetype>(random() % static_cast<unsigned>(noisy ? alphabet.size() : 64));
      text.append(alphabet.at(pick));
    }
    // Often a clean encoding with its padding, perhaps damaged in one place.
    if (round % 3 == 1) {
      QByteArray bytes(static_cast<qsizetype>(random() % 40), Qt::Uninitialized);
      for (char& byte : bytes) byte = static_cast<char>(random());
      text = b64Encode(bytes);
      if (!text.isEmpty() && round % 2)
        text[static_cast<qsizetype>(random() % text.size())] =
            alphabet.at(static_cast<qsizetype>(random() % alphabet.size()));
    }
    expectSameAsBefore(text);
  }
}

TEST(Base64Decoder, DecodesLongTextsAndReusesTheBuffer) {
  QByteArray bytes(300'001, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7919 % 256);
  const std::string text = b64EncodeStd(bytes);
  QByteArray out;
  b64DecodeInto(text, out);
  EXPECT_EQ(out, bytes);
  // A shorter text into the same buffer gives exactly its own bytes.
  b64DecodeInto(std::string_view(text).substr(0, 8), out);
  EXPECT_EQ(out, bytes.first(6));
  // A refused text deep inside a long one.
  std::string damaged = text;
  damaged[200'000] = '.';
  EXPECT_THROW(b64Decode(std::string_view(damaged)), FormatError);
  damaged = text;
  damaged[4] = '=';
  EXPECT_THROW(b64Decode(std::string_view(damaged)), FormatError);
}

}  // namespace
}  // namespace lumex
