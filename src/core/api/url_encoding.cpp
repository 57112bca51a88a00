/*
 * Percent-encodes text byte by byte over its UTF-8 form; the path and query variants differ only
 * in how a space is written.
 */
#include "core/api/url_encoding.h"

#include "core/errors/argument_error.h"

namespace lumex {

namespace {

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

QString encode(const QString& value, bool spaceAsPlus) {
  static const char hex[] = "0123456789ABCDEF";
  const QByteArray utf8 = value.toUtf8();
  QString out;
  // A byte becomes at most three characters, so the text never has to grow again.
  out.reserve(utf8.size() * 3);
  for (const char c : utf8) {
    if (isUnreserved(c)) {
      out.append(QLatin1Char(c));
    } else if (c == ' ' && spaceAsPlus) {
      // Unambiguous, because a literal plus sign is not unreserved and becomes "%2B".
      out.append(QLatin1Char('+'));
    } else {
      // Plain char may be signed, and a negative value would index outside `hex`. For example, "é"
      // is C3 A9 and becomes "%C3%A9".
      const auto byte = static_cast<unsigned char>(c);
      out.append(QLatin1Char('%'));
      out.append(QLatin1Char(hex[byte >> 4]));
      out.append(QLatin1Char(hex[byte & 0x0F]));
    }
  }
  return out;
}

}  // namespace

QString encodePathSegment(const QString& value) { return encode(value, false); }

QString encodeIdSegment(const QString& id) {
  if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) {
    throw ArgumentError(QStringLiteral("the id \"%1\" cannot name a resource in a request path").arg(id));
  }
  return encodePathSegment(id);
}

QString encodeQueryComponent(const QString& value) { return encode(value, true); }

}  // namespace lumex
