/*
 * Checks that text handed to the phone field comes back masked with the caret at its end, and that
 * completeness, the normalized number and the validation message follow from its digits.
 */
#include "features/auth/widgets/phone_field_controller.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

using namespace lumex;

TEST(PhoneFieldController, StartsAtPlusSevenAndKeepsTheMaskThroughEdits) {
  PhoneFieldController field;
  QSignalSpy changed(&field, &PhoneFieldController::textChanged);
  EXPECT_EQ(field.text(), QStringLiteral("+7"));
  EXPECT_EQ(field.validate(), QStringLiteral("Введите номер"));

  field.edit(QStringLiteral("8 (900) 123-45-67"));
  EXPECT_EQ(field.text(), QStringLiteral("+7(900)123-45-67"));
  EXPECT_EQ(field.cursorPosition(), field.text().size());
  EXPECT_TRUE(field.isComplete());
  EXPECT_EQ(field.normalizedPhone(), QStringLiteral("+79001234567"));

  // A deleted hyphen comes back, and the view is told so it redraws it.
  field.edit(QStringLiteral("+7(900)12345-67"));
  EXPECT_EQ(field.text(), QStringLiteral("+7(900)123-45-67"));
  // One signal per edit so far, the second although the text ended up the same as before.
  EXPECT_EQ(changed.count(), 2);

  field.edit(QStringLiteral("+7(900)123-45-6"));
  EXPECT_EQ(field.validate(), QStringLiteral("Введите номер полностью"));
}
