/*
 * Copies text one UTF-16 unit at a time, keeping what a predicate accepts and writing one
 * underscore per refused run.
 */
#include "platform/user_scope.h"

namespace lumex {

namespace {

bool allowed(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '.' ||
         u == '-';
}

}  // namespace

QString sanitizeUserIdForStorage(const QString& userId) { return replaceRunsOutside(userId, allowed); }

// An accepted "_" ends a run: with `allowed`, "a@#b" gives "a_b", but "a@_b" gives "a__b".
QString replaceRunsOutside(const QString& text, bool (*keep)(QChar)) {
  QString out;
  out.reserve(text.size());
  bool inRun = false;
  for (const QChar c : text) {
    if (keep(c)) {
      out.append(c);
      inRun = false;
    } else if (!inRun) {
      out.append(QLatin1Char('_'));
      inRun = true;
    }
  }
  return out;
}

}  // namespace lumex
