#include "base/text/foreign_text.h"

#include <algorithm>

namespace lumex {

bool ForeignText::isBidiControl(char16_t c) {
  return c == u'\u200E' || c == u'\u200F' || c == u'\u061C' || (c >= u'\u202A' && c <= u'\u202E') ||
         (c >= u'\u2066' && c <= u'\u2069');
}

QString ForeignText::withoutBidiControls(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (!isBidiControl(c.unicode())) out.append(c);
  }
  return out;
}

QString ForeignText::isolated(const QString& text) {
  const QString bare = withoutBidiControls(text);
  if (bare.isEmpty()) return bare;
  return QChar(firstStrongIsolate) + bare + QChar(popDirectionalIsolate);
}

QString ForeignText::forNotification(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    if (c == u'\r') {
      // "\r\n" is one break.
      if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) continue;
      out.append(QLatin1Char('\n'));
      continue;
    }
    if (c == u'\n' || c == u'\t') {
      out.append(QChar(c));
      continue;
    }
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || isBidiControl(c)) continue;
    out.append(QChar(c));
  }
  return out;
}

QString ForeignText::safeFileName(const QString& name) {
  QString last = name;
  last.replace(QLatin1Char('\\'), QLatin1Char('/'));
  last = last.section(QLatin1Char('/'), -1).trimmed();
  QString kept;
  for (const QChar c : std::as_const(last)) {
    if (c.category() == QChar::Other_Control || c == QChar(0) || isBidiControl(c.unicode())) continue;
    kept.append(c);
  }
  // A name of dots alone would name a folder.
  if (kept.isEmpty() || std::all_of(kept.begin(), kept.end(), [](QChar c) { return c == QLatin1Char('.'); }))
    return QStringLiteral("Файл");
  return kept.left(200);
}

}  // namespace lumex
