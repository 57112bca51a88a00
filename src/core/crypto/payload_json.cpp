/*
 * Reads a payload text as one JSON object; a look at the first character after the blanks turns
 * away arrays, bare values and plain text before any parsing.
 */
#include "core/crypto/payload_json.h"

namespace lumex {

QStringView withoutLeadingBlanks(QStringView text) {
  qsizetype start = 0;
  while (start < text.size() && text.at(start).isSpace()) ++start;
  return text.mid(start);
}

std::optional<Json> parsePayloadObject(QStringView text) {
  const QStringView rest = withoutLeadingBlanks(text);
  if (!rest.startsWith(QLatin1Char('{'))) return std::nullopt;
  auto parsed = parseJson(rest.toUtf8());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

}  // namespace lumex
