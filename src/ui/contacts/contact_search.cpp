/*
 * Tries plain text matches on the name and the digits first, and compares whole normalized numbers
 * only when the query is itself a valid phone.
 */
#include "ui/contacts/contact_search.h"

#include "core/phone/phone_number.h"

namespace lumex {

namespace {

QString digitsOf(const QString& text) {
  QString digits;
  for (const QChar c : text) {
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits.append(c);
  }
  return digits;
}

}  // namespace

bool contactMatchesQuery(const ContactEntry& contact, const QString& query) {
  const QString q = query.trimmed();
  if (q.isEmpty()) return true;
  const QString lower = q.toLower();
  if (contact.name.trimmed().toLower().contains(lower)) return true;
  const QString digits = digitsOf(q);
  // Every string contains the empty one, so without the first test a letters-only query would
  // match every contact.
  if (!digits.isEmpty() && digitsOf(contact.phone).contains(digits)) return true;
  if (!isValidPhone(q)) return contact.phone.toLower().contains(lower);
  return normalizePhone(contact.phone) == normalizePhone(q);
}

}  // namespace lumex
