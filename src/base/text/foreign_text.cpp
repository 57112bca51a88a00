#include "base/text/foreign_text.h"

#include <algorithm>
#include <iterator>
#include <vector>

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

QString ForeignText::contained(const QString& text) {
  if (std::none_of(text.begin(), text.end(), [](QChar c) { return isBidiControl(c.unicode()); })) return text;
  enum class Opened : char { embedding, override_, isolate };
  // What the text has opened and not yet closed, innermost last.
  std::vector<Opened> opened;
  QString out;
  out.reserve(text.size() + 2);
  out.append(QChar(firstStrongIsolate));
  for (const QChar c : text) {
    switch (c.unicode()) {
      case u'\u202A':  // left-to-right embedding
      case u'\u202B':  // right-to-left embedding
        opened.push_back(Opened::embedding);
        out.append(c);
        break;
      case u'\u202D':  // overrides are dropped; their closer goes with them
      case u'\u202E':
        opened.push_back(Opened::override_);
        break;
      case u'\u2066':
      case u'\u2067':
      case u'\u2068':
        opened.push_back(Opened::isolate);
        out.append(c);
        break;
      case u'\u202C':
        // Closes the innermost embedding or override opened since the last
        // isolate, if any.
        if (!opened.empty() && opened.back() != Opened::isolate) {
          if (opened.back() == Opened::embedding) out.append(c);
          opened.pop_back();
        }
        break;
      case u'\u2069': {
        // Closes the innermost isolate it opened and all inside it; one that
        // matches nothing would close the wrapping isolate.
        const auto isolate = std::find(opened.rbegin(), opened.rend(), Opened::isolate);
        if (isolate == opened.rend()) break;
        opened.erase(std::prev(isolate.base()), opened.end());
        out.append(c);
        break;
      }
      default:
        out.append(c);
    }
  }
  for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
    if (*it == Opened::embedding) out.append(QChar(u'\u202C'));
    if (*it == Opened::isolate) out.append(QChar(popDirectionalIsolate));
  }
  out.append(QChar(popDirectionalIsolate));
  return out;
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
