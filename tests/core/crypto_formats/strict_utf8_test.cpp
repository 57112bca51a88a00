#include "core/crypto/strict_utf8.h"

#include <gtest/gtest.h>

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
  };
  for (const auto& [bytes, expected] : cases)
    EXPECT_EQ(decodeStrictUtf8(bytes), expected) << bytes.toHex().constData();
}
