#include "features/auth/widgets/ru_phone_formatter.h"

#include <gtest/gtest.h>

using namespace lumex;

namespace {

struct FormatCase {
  const char* typed;
  const char* shown;
};

class RuPhoneFormatterTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(RuPhoneFormatterTable, MasksTheLocalDigitsAndPutsTheCaretAtTheEnd) {
  const FormatCase c = GetParam();
  const QString typed = QString::fromUtf8(c.typed);
  // The old value must not matter: a whole new text and an edit of a full
  // number give the same result.
  for (const QString& old : {QString(), QStringLiteral("+7(900)123-45-67")}) {
    const PhoneFieldValue out = RuPhoneFormatter::formatEditUpdate({old, 3}, {typed, 1});
    EXPECT_EQ(out.text, QString::fromUtf8(c.shown)) << c.typed;
    EXPECT_EQ(out.caret, out.text.size()) << c.typed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuPhoneFormatterTable,
    ::testing::Values(
        // Built up group by group while typing.
        FormatCase{"", "+7"}, FormatCase{"+7", "+7"}, FormatCase{"+79", "+7(9"},
        FormatCase{"+7900", "+7(900"}, FormatCase{"+79001", "+7(900)1"},
        FormatCase{"+79001234", "+7(900)123-4"}, FormatCase{"+7900123456", "+7(900)123-45-6"},
        FormatCase{"+79001234567", "+7(900)123-45-67"},
        // Pasted in the usual ways.
        FormatCase{"8 (900) 123-45-67", "+7(900)123-45-67"},
        FormatCase{"+7 900 123 45 67", "+7(900)123-45-67"}, FormatCase{"79001234567", "+7(900)123-45-67"},
        FormatCase{"9001234567", "+7(900)123-45-67"},
        // Too many digits: the first ten after a dropped prefix are kept.
        FormatCase{"900123456712", "+7(900)123-45-67"}, FormatCase{"+7(900)123-45-679", "+7(900)123-45-67"},
        // Only one prefix digit is dropped: a second 8 is a local digit.
        FormatCase{"88", "+7(8"}, FormatCase{"7 7", "+7(7"},
        // The whole field replaced by a single 7 or 8 is just a prefix.
        FormatCase{"7", "+7"}, FormatCase{"8", "+7"},
        // Deleting the last digit, a bracket or a hyphen, the 7 or the plus.
        FormatCase{"+7(900)", "+7(900"}, FormatCase{"+7(900123-45-67", "+7(900)123-45-67"},
        FormatCase{"+7(900)12345-67", "+7(900)123-45-67"}, FormatCase{"+", "+7"}, FormatCase{"7", "+7"},
        // Letters and other marks carry no digits.
        FormatCase{"abc", "+7"}, FormatCase{"+7(9a0b0)", "+7(900"}));

TEST(RuPhoneFormatter, ExtractsAtMostTenLocalDigits) {
  EXPECT_EQ(RuPhoneFormatter::extractLocalDigits(QStringLiteral("+7(900)123-45-67")),
            QStringLiteral("9001234567"));
  EXPECT_EQ(RuPhoneFormatter::extractLocalDigits(QStringLiteral("+7")), QString());
  EXPECT_EQ(RuPhoneFormatter::extractLocalDigits(QStringLiteral("123456789012")),
            QStringLiteral("1234567890"));
}

TEST(RuPhoneFormatter, ValidatesTheNumberOfLocalDigits) {
  EXPECT_EQ(RuPhoneFormatter::validationError(QStringLiteral("+7")), QStringLiteral("Введите номер"));
  EXPECT_EQ(RuPhoneFormatter::validationError(QStringLiteral("+7(900)123-45-6")),
            QStringLiteral("Введите номер полностью"));
  EXPECT_EQ(RuPhoneFormatter::validationError(QStringLiteral("+7(900)123-45-67")), QString());
  EXPECT_FALSE(RuPhoneFormatter::isComplete(QStringLiteral("+7(900)123-45-6")));
  EXPECT_TRUE(RuPhoneFormatter::isComplete(QStringLiteral("+7(900)123-45-67")));
}

}  // namespace
