#pragma once
// Reading the small flat JSON objects that payloads, boxes and local copies
// are, in one pass and without a tree: members whose values are strings or
// whole numbers. Anything else (nesting, other values, "\u" escapes, escaped
// or odd names, text after the object, characters this reader does not take
// apart) is refused, and the caller then asks the general JSON reader, so
// what this reader accepts it reads exactly as that reader would.
//
// Char is char16_t for text (no lone halves of surrogate pairs taken) or
// char for bytes (ASCII only taken).

#include <QString>
#include <string_view>

namespace lumex::flatjson {

template <typename Char>
struct Member {
  std::basic_string_view<Char> name;
  // A string's characters between its quotes, escapes not yet resolved, or
  // a whole number's digits with its sign.
  std::basic_string_view<Char> raw;
  bool isString = true;
  // The string holds backslash escapes (one-letter forms only).
  bool escaped = false;
};

template <typename Char>
constexpr bool isBlank(Char ch) {
  return ch == Char(' ') || ch == Char('\t') || ch == Char('\n') || ch == Char('\r');
}

// Whether a character may stand in a string read here unescaped.
template <typename Char>
constexpr bool isPlainStringChar(Char ch) {
  if (ch == Char('\\') || ch == Char('"') || ch < Char(0x20)) return false;
  if constexpr (sizeof(Char) == 1) {
    return static_cast<unsigned char>(ch) < 0x80;
  } else {
    return ch < 0xD800 || ch > 0xDFFF;
  }
}

template <typename Char>
constexpr bool isOneLetterEscape(Char ch) {
  return ch == Char('"') || ch == Char('\\') || ch == Char('/') || ch == Char('b') || ch == Char('f') ||
         ch == Char('n') || ch == Char('r') || ch == Char('t');
}

// Numbers up to this many digits always fit a signed 64-bit integer.
inline constexpr int maxWholeNumberDigits = 18;

// Calls take(member) for each member in order; false when the text is not
// such an object, or when take answers false. The text must begin with "{"
// and may end in JSON blanks after its "}".
template <typename Char, typename Take>
bool read(std::basic_string_view<Char> text, Take take) {
  const Char* p = text.data();
  const Char* const end = p + text.size();
  auto skipBlanks = [&] {
    while (p < end && isBlank(*p)) ++p;
  };
  // A string up to its closing quote.
  auto string = [&](Member<Char>& out, bool allowEscapes) {
    if (p == end || *p != Char('"')) return false;
    const Char* from = ++p;
    out.escaped = false;
    while (p < end && *p != Char('"')) {
      if (*p == Char('\\')) {
        if (!allowEscapes || end - p < 2 || !isOneLetterEscape(p[1])) return false;
        out.escaped = true;
        p += 2;
        continue;
      }
      if (!isPlainStringChar(*p)) return false;
      ++p;
    }
    if (p == end) return false;
    out.raw = std::basic_string_view<Char>(from, static_cast<size_t>(p - from));
    out.isString = true;
    ++p;
    return true;
  };
  // -?(0|[1-9][0-9]*), short enough to fit, and not followed by a fraction
  // or an exponent.
  auto wholeNumber = [&](Member<Char>& out) {
    const Char* from = p;
    if (p < end && *p == Char('-')) ++p;
    const Char* digits = p;
    while (p < end && *p >= Char('0') && *p <= Char('9')) ++p;
    const auto count = p - digits;
    if (count == 0 || count > maxWholeNumberDigits || (count > 1 && *digits == Char('0'))) return false;
    if (p < end && (*p == Char('.') || *p == Char('e') || *p == Char('E'))) return false;
    out.raw = std::basic_string_view<Char>(from, static_cast<size_t>(p - from));
    out.isString = false;
    out.escaped = false;
    return true;
  };
  if (p == end || *p != Char('{')) return false;
  ++p;
  skipBlanks();
  if (p < end && *p == Char('}')) {
    ++p;
  } else {
    for (;;) {
      Member<Char> name;
      if (!string(name, false)) return false;
      skipBlanks();
      if (p == end || *p != Char(':')) return false;
      ++p;
      skipBlanks();
      Member<Char> member;
      const bool read = p < end && *p == Char('"') ? string(member, true) : wholeNumber(member);
      if (!read) return false;
      member.name = name.raw;
      if (!take(member)) return false;
      skipBlanks();
      if (p == end) return false;
      if (*p == Char('}')) {
        ++p;
        break;
      }
      if (*p != Char(',')) return false;
      ++p;
      skipBlanks();
    }
  }
  skipBlanks();
  return p == end;
}

// A member name compared with an ASCII name.
template <typename Char>
bool named(std::basic_string_view<Char> name, std::string_view ascii) {
  if (name.size() != ascii.size()) return false;
  for (size_t i = 0; i < ascii.size(); ++i) {
    if (name[i] != Char(static_cast<unsigned char>(ascii[i]))) return false;
  }
  return true;
}

// A string member's text, escapes resolved.
template <typename Char>
QString text(const Member<Char>& member) {
  const auto raw = member.raw;
  if (!member.escaped) {
    if constexpr (sizeof(Char) == 1) {
      return QString::fromLatin1(raw.data(), static_cast<qsizetype>(raw.size()));
    } else {
      return QString(reinterpret_cast<const QChar*>(raw.data()), static_cast<qsizetype>(raw.size()));
    }
  }
  QString out(static_cast<qsizetype>(raw.size()), Qt::Uninitialized);
  QChar* o = out.data();
  for (size_t i = 0; i < raw.size(); ++i) {
    auto ch = static_cast<char16_t>(raw[i]);
    if (ch == u'\\') {
      switch (raw[++i]) {
        case Char('b'):
          ch = u'\b';
          break;
        case Char('f'):
          ch = u'\f';
          break;
        case Char('n'):
          ch = u'\n';
          break;
        case Char('r'):
          ch = u'\r';
          break;
        case Char('t'):
          ch = u'\t';
          break;
        default:  // '"', '\\' and '/' stand for themselves
          ch = static_cast<char16_t>(raw[i]);
      }
    }
    *o++ = QChar(ch);
  }
  out.truncate(o - out.data());
  return out;
}

// A whole-number member's value.
template <typename Char>
qint64 wholeNumber(const Member<Char>& member) {
  qint64 value = 0;
  const bool negative = !member.raw.empty() && member.raw.front() == Char('-');
  for (size_t i = negative ? 1 : 0; i < member.raw.size(); ++i)
    value = value * 10 + (member.raw[i] - Char('0'));
  return negative ? -value : value;
}

inline std::u16string_view view(QStringView text) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                             static_cast<size_t>(text.size()));
}

}  // namespace lumex::flatjson
