/*
 * Runs tables of written phone numbers through normalisation and the validity check.
 */
#include "core/phone/phone_number.h"

#include <gtest/gtest.h>

using namespace lumex;

TEST(PhoneNumber, NormalForms) {
  struct Case {
    const char* input;
    const char* normal;
  };
  // A short input such as "123" still gets a plus, so a non-empty normal form does not mean the
  // number is valid.
  const Case cases[] = {
      {"8 (999) 123-45-67", "+79991234567"},  // leading 8 becomes +7
      {"79991234567", "+79991234567"},
      {"9991234567", "+79991234567"},  // ten digits get +7
      {"+7 999 123 45 67", "+79991234567"},
      {"+380 44 123 45 678",
       "+38044123456"
       "78"},  // twelve digits of another country
      {"81234567890", "+71234567890"},
      {"123", "+123"},
      {"no digits", ""},
      {"", ""},
      {"٣٤٥ 12", "+12"},  // only ASCII digits count
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalizePhone(QString::fromUtf8(c.input)), QString::fromUtf8(c.normal)) << c.input;
  }
}

TEST(PhoneNumber, Validity) {
  struct Case {
    const char* input;
    bool valid;
  };
  // Length alone does not decide: the twelve-digit 380 number is refused, while the +7 number with
  // thirteen digits passes.
  const Case cases[] = {
      {"8 999 123 45 67", true}, {"+7 999 123 45 67", true}, {"+7 12345", false},
      {"380441234567", false},   {"+7999123456789", true},   {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isValidPhone(QString::fromUtf8(c.input)), c.valid) << c.input;
}
