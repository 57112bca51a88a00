/*
 * Reduces a written phone number to its ASCII digits and chooses the prefix from their count and
 * first digit; the validity check works on that result.
 */
#include "core/phone/phone_number.h"

namespace lumex {

QString normalizePhone(const QString& text) {
  QString digits;
  digits.reserve(text.size());
  for (const QChar c : text) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
  }
  if (digits.isEmpty()) return QString();
  // The leading 8 is replaced, not kept: 89991234567 becomes +79991234567.
  if (digits.size() == 11 && digits.startsWith(QLatin1Char('8'))) return QStringLiteral("+7") + digits.mid(1);
  if (digits.size() == 11 && digits.startsWith(QLatin1Char('7'))) return QLatin1Char('+') + digits;
  if (digits.size() == 10) return QStringLiteral("+7") + digits;
  return QLatin1Char('+') + digits;
}

bool isValidPhone(const QString& text) {
  const QString normal = normalizePhone(text);
  return normal.size() >= 12 && normal.startsWith(QStringLiteral("+7"));
}

}  // namespace lumex
