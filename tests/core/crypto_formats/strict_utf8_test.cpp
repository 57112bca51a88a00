#include "core/crypto/strict_utf8.h"

#include <gtest/gtest.h>

#include <QStringDecoder>

using namespace lumex;

TEST(StrictUtf8, AcceptsWellFormedTextOnly) {
  const std::pair<QByteArray, std::optional<QString>> cases[] = {
      {QByteArray(), QString()},
      {QByteArray("\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"), QStringLiteral("привет")},
      {QByteArray("\xf0\x9f\x98\x80"), QStringLiteral("😀")},
      {QByteArray("\xef\xbb\xbfhi"), QStringLiteral("\ufeffhi")},
      {QByteArray("a\0b", 3), QString(QStringLiteral("a")) + QChar(0) + QStringLiteral("b")},
      {QByteArray("\xc0\xaf"), std::nullopt},          // overlong "/"
      {QByteArray("\xed\xa0\x80"), std::nullopt},      // an encoded surrogate
      {QByteArray("\xd0"), std::nullopt},              // truncated
      {QByteArray("ok\xff"), std::nullopt},            // never valid
      {QByteArray("\xf4\x90\x80\x80"), std::nullopt},  // above U+10FFFF
      {QByteArray("\xe0\x9f\xbf"), std::nullopt},      // overlong three bytes
      {QByteArray("\xe2\x82"), std::nullopt},          // truncated three bytes
      {QByteArray("\x80"), std::nullopt},              // a lone continuation
      {QByteArray("\xed\x9f\xbf\xee\x80\x80"),
       QString(QChar(0xD7FF)) + QChar(0xE000)},  // around the surrogates
      {QByteArray("abcdefgh\xe2\x82\xac!"), QStringLiteral("abcdefgh€!")},
  };
  for (const auto& [bytes, expected] : cases)
    EXPECT_EQ(decodeStrictUtf8(bytes), expected) << bytes.toHex().constData();
}

namespace {

std::optional<QString> byQt(QByteArrayView bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

const QByteArray kForms[] = {
    QByteArray("\xd0\xbf"),
    QByteArray("\xe2\x82\xac"),
    QByteArray("\xf0\x9f\x98\x80"),
    QByteArray("\xef\xbb\xbf"),
    QByteArray("\xef\xbf\xbe"),
    QByteArray("\xef\xbf\xbf"),
    QByteArray("\xef\xb7\x90"),
    QByteArray("\xef\xb7\xaf"),
    QByteArray("\xef\xb7\xb0"),
    QByteArray("\xed\xa0\x80"),
    QByteArray("\xed\xbf\xbf"),
    QByteArray("\xe0\xa0\x80"),
    QByteArray("\xc2\x80"),
    QByteArray("\xc1\xbf"),
    QByteArray("\xdf\xbf"),
    QByteArray("\xd0"),
    QByteArray("\xe2\x82"),
    QByteArray("\xbf"),
    QByteArray("\xf8\x88\x80\x80"),
    QByteArray("\xf4\x8f\xbf\xbf"),
    QByteArray("\0", 1),
    QByteArray("\xe0\x80"),
    QByteArray("\xdf"),
    QByteArray("\xc2\xc2"),
};

}  // namespace

// Sixteen bytes of ASCII and two-byte characters are decoded at a time:
// every form, at every place among such text over several blocks, and
// such text cut anywhere, read as Qt's strict decoder reads them.
TEST(StrictUtf8, AnswersAsQtsDecoderAmongTwoByteCharacters) {
  // Two-byte characters and ASCII, so a block may end in a lead.
  const QByteArray text = QStringLiteral("про планы 12 ёж—ok Ωμέγα щ ñ ß ").toUtf8().repeated(2);
  for (const QByteArray& form : kForms) {
    for (qsizetype at = 0; at <= 40; ++at) {
      const QByteArray bytes = text.left(at) + form + text.mid(at);
      EXPECT_EQ(decodeStrictUtf8(bytes), byQt(bytes)) << bytes.toHex().constData();
      EXPECT_EQ(isStrictUtf8(bytes), byQt(bytes).has_value()) << bytes.toHex().constData();
    }
  }
  for (qsizetype from = 0; from <= 20; ++from) {
    for (qsizetype size = 0; from + size <= text.size(); ++size) {
      const QByteArrayView bytes = QByteArrayView(text).sliced(from, size);
      EXPECT_EQ(decodeStrictUtf8(bytes), byQt(bytes)) << bytes.toByteArray().toHex().constData();
    }
  }
}

// The common forms are decoded by the decoder's own path, eight ASCII bytes
// at a time where it can, the rest by Qt's: every form, at every place
// among ASCII bytes, reads as Qt's strict decoder reads it.
TEST(StrictUtf8, AnswersAsQtsDecoderAtEveryPlace) {
  for (const QByteArray& form : kForms) {
    for (int before = 0; before <= 9; ++before) {
      for (const int after : {0, 1, 8}) {
        const QByteArray bytes = QByteArray(before, 'a') + form + QByteArray(after, 'z');
        EXPECT_EQ(decodeStrictUtf8(bytes), byQt(bytes)) << bytes.toHex().constData();
        EXPECT_EQ(isStrictUtf8(bytes), byQt(bytes).has_value()) << bytes.toHex().constData();
      }
    }
  }
}
