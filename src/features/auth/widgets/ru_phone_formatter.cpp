/*
 * Turns whatever the field holds into bare local digits and builds the masked text from them
 * again. The checks go through the same extraction, so masked and raw input are judged alike.
 */
#include "features/auth/widgets/ru_phone_formatter.h"

namespace lumex {

namespace {
constexpr int kLocalDigits = 10;
}

QString RuPhoneFormatter::extractLocalDigits(const QString& text) {
  QString digits;
  for (const QChar c : text) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
  }
  // Runs before the cut to ten: "89123456789" gives "9123456789", whereas cutting first would lose
  // the last digit. It also drops the 7 that the mask itself adds.
  if (digits.startsWith(QLatin1Char('7')) || digits.startsWith(QLatin1Char('8'))) digits.remove(0, 1);
  digits.truncate(kLocalDigits);
  return digits;
}

QString RuPhoneFormatter::mask(const QString& localDigits) {
  const QString d = localDigits.left(kLocalDigits);
  const qsizetype n = d.size();
  QString text = QStringLiteral("+7");
  if (n >= 1) text += QLatin1Char('(') + d.mid(0, 3);
  // A separator appears only with a digit after it: "912" gives "+7(912" and "9123" gives
  // "+7(912)3".
  if (n > 3) text += QLatin1Char(')') + d.mid(3, 3);
  if (n > 6) text += QLatin1Char('-') + d.mid(6, 2);
  if (n > 8) text += QLatin1Char('-') + d.mid(8, 2);
  return text;
}

PhoneFieldValue RuPhoneFormatter::formatEditUpdate(const PhoneFieldValue&, const PhoneFieldValue& newValue) {
  const QString text = mask(extractLocalDigits(newValue.text));
  return PhoneFieldValue{text, static_cast<int>(text.size())};
}

QString RuPhoneFormatter::validationError(const QString& text) {
  const qsizetype n = extractLocalDigits(text).size();
  if (n == 0) return QStringLiteral("Введите номер");
  if (n < kLocalDigits) return QStringLiteral("Введите номер полностью");
  return QString();
}

bool RuPhoneFormatter::isComplete(const QString& text) {
  return extractLocalDigits(text).size() == kLocalDigits;
}

}  // namespace lumex
