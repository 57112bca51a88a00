#pragma once
// The one normal form in which phone numbers are stored, compared and sent.

#include <QString>

namespace lumex {

// Digits only, with "+" in front; a Russian number written with a leading
// 8 or 7, or as ten digits, becomes "+7" and ten digits. No digits: "".
QString normalizePhone(const QString& text);
// A normal form of at least 12 characters beginning with "+7".
bool isValidPhone(const QString& text);

}  // namespace lumex
