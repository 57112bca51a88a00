#pragma once
// The sign-in phone field accepts Russian numbers only and always shows them
// as +7(ddd)ddd-dd-dd, built up group by group while the user types.

#include <QString>

namespace lumex {

// What the field shows after an edit: the masked text and a collapsed caret.
struct PhoneFieldValue {
  QString text;
  int caret = 0;

  bool operator==(const PhoneFieldValue&) const = default;
};

class RuPhoneFormatter {
 public:
  // The up to ten digits after the country code. A leading 7 or 8 is taken
  // for the country code or the trunk prefix, so only that one is dropped.
  static QString extractLocalDigits(const QString& text);

  // The old value is not needed: the same digits always give the same text,
  // and the caret always goes to the end.
  static PhoneFieldValue formatEditUpdate(const PhoneFieldValue& oldValue, const PhoneFieldValue& newValue);
  static QString mask(const QString& localDigits);

  // The form check of the field: "" when it holds all ten digits.
  static QString validationError(const QString& text);
  static bool isComplete(const QString& text);
};

}  // namespace lumex
