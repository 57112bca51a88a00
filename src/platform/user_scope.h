#pragma once
// The form of a user id that may stand in a file name or a preference key.

#include <QString>

namespace lumex {

// Every run of characters other than ASCII letters, digits, "_", "." and "-"
// becomes one "_" (non-ASCII letters too).
QString sanitizeUserIdForStorage(const QString& userId);
// Every run of characters that `keep` refuses becomes one "_".
QString replaceRunsOutside(const QString& text, bool (*keep)(QChar));

}  // namespace lumex
