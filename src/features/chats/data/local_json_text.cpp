#include "features/chats/data/local_json_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumex::localjson {

namespace {

const char kHex[] = "0123456789abcdef";

// The escape of a byte that needs one, else null; `buffer` holds a \u form.
const char* escapeOf(unsigned char c, char (&buffer)[7], int& size) {
  size = 2;
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      if (c >= 0x20) return nullptr;
      buffer[0] = '\\';
      buffer[1] = 'u';
      buffer[2] = '0';
      buffer[3] = '0';
      buffer[4] = kHex[c >> 4];
      buffer[5] = kHex[c & 15];
      size = 6;
      return buffer;
  }
}

bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The length of the escape this writer makes that starts at `p` (a
// backslash), its byte in `c`; 0 when there is none.
int readEscape(const char* p, const char* end, char& c) {
  if (end - p < 2) return 0;
  switch (p[1]) {
    case '"':
      c = '"';
      return 2;
    case '\\':
      c = '\\';
      return 2;
    case 'b':
      c = '\b';
      return 2;
    case 'f':
      c = '\f';
      return 2;
    case 'n':
      c = '\n';
      return 2;
    case 'r':
      c = '\r';
      return 2;
    case 't':
      c = '\t';
      return 2;
    case 'u': {
      if (end - p < 6 || p[2] != '0' || p[3] != '0') return 0;
      const int high = hexValue(p[4]);
      const int low = hexValue(p[5]);
      if (high < 0 || low < 0) return 0;
      c = static_cast<char>(high * 16 + low);
      // Only the bytes written this way: the other control characters.
      char buffer[7];
      int size = 0;
      if (escapeOf(static_cast<unsigned char>(c), buffer, size) != buffer) return 0;
      return 6;
    }
    default:
      return 0;
  }
}

// The size of the well-formed UTF-8 sequence of more than one byte that
// starts at `p`, as a JSON parser takes it (no overlong form, no surrogate,
// nothing beyond U+10FFFF); 0 when there is none.
int utf8SequenceSize(const char* p, const char* end) {
  const auto c = static_cast<unsigned char>(*p);
  int size = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    size = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    size = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    size = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (end - p < size) return 0;
  const auto second = static_cast<unsigned char>(p[1]);
  if (second < low || second > high) return 0;
  for (int i = 2; i < size; ++i) {
    const auto next = static_cast<unsigned char>(p[i]);
    if (next < 0x80 || next > 0xBF) return 0;
  }
  return size;
}

// Whether the bytes are UTF-8 as a JSON parser takes it.
bool isUtf8(const char* p, const char* end) {
  while (p != end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    const int size = utf8SequenceSize(p, end);
    if (size == 0) return false;
    p += size;
  }
  return true;
}

// Whether none of eight bytes is beyond ASCII or needs an escape.
// Of eight bytes read in memory order, how many come before the first that
// is not plain ASCII needing no escape (8 when there is none).
int plainAsciiBytes(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  // The high bit of a byte below n is set in (bytes - n) & ~bytes; a borrow
  // reaches only the bytes above the first such byte, so the lowest bit set
  // marks the first byte that is below n, beyond ASCII, a quote or a
  // backslash.
  auto below = [](std::uint64_t bytes, std::uint64_t n) { return (bytes - ones * n) & ~bytes & highs; };
  const std::uint64_t marks =
      (word & highs) | below(word, 0x20) | below(word ^ (ones * '"'), 1) | below(word ^ (ones * '\\'), 1);
  if (marks == 0) return 8;
  static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "the first byte in memory is the lowest");
  return std::countr_zero(marks) / 8;
}

}  // namespace

void appendEscaped(std::string& out, QByteArrayView utf8) {
  const char* run = utf8.data();
  const char* end = utf8.data() + utf8.size();
  for (const char* p = run; p != end; ++p) {
    const auto c = static_cast<unsigned char>(*p);
    if (!needsEscape(c)) continue;
    out.append(run, static_cast<size_t>(p - run));
    run = p + 1;
    char buffer[7];
    int size = 0;
    const char* escaped = escapeOf(c, buffer, size);
    out.append(escaped, static_cast<size_t>(size));
  }
  out.append(run, static_cast<size_t>(end - run));
}

qsizetype escapedSize(std::string_view utf8) {
  qsizetype size = static_cast<qsizetype>(utf8.size());
  for (const char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    if (!needsEscape(c)) continue;
    char buffer[7];
    int escaped = 0;
    escapeOf(c, buffer, escaped);
    size += escaped - 1;
  }
  return size;
}

bool isEscapedForm(QByteArrayView raw, std::string_view value) {
  const char* p = raw.data();
  const char* end = raw.data() + raw.size();
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (!needsEscape(c)) {
      if (p == end || *p != ch) return false;
      ++p;
      continue;
    }
    char buffer[7];
    int size = 0;
    const char* escaped = escapeOf(c, buffer, size);
    if (end - p < size || std::memcmp(p, escaped, static_cast<size_t>(size)) != 0) return false;
    p += size;
  }
  return p == end;
}

qsizetype unescapeInto(QByteArrayView raw, char* out) {
  // One pass: ASCII that needs no escape goes over sixteen or eight bytes at
  // a time; every other byte is checked as isUtf8 and the escapes above
  // check it.
  // An escape is ASCII, so no escape splits a UTF-8 sequence.
  char* to = out;
  const char* p = raw.data();
  const char* end = raw.data() + raw.size();
  // The output never runs ahead of the input, so a whole word may be
  // written wherever one is read: the bytes past the plain ones are written
  // again below.
  while (p != end) {
    // Whether `p` is at a byte that is not plain ASCII needing no escape.
    bool stopped = false;
#if defined(__SSE2__)
    // Sixteen bytes at a time: a byte below 0x20 or beyond ASCII (both below
    // 0x20 as signed bytes), a quote or a backslash ends the plain ones.
    while (!stopped && end - p >= 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i marked = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)),
                                          _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                                                       _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
      const auto marks = static_cast<unsigned>(_mm_movemask_epi8(marked));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
      const int plain = marks == 0 ? 16 : std::countr_zero(marks);
      p += plain;
      to += plain;
      stopped = plain < 16;
    }
#endif
    while (!stopped && end - p >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p, sizeof word);
      const int plain = plainAsciiBytes(word);
      std::memcpy(to, &word, sizeof word);
      p += plain;
      to += plain;
      stopped = plain < 8;
    }
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p);
    if (c >= 0x80) {
      const int size = utf8SequenceSize(p, end);
      if (size == 0) return -1;
      std::memcpy(to, p, static_cast<size_t>(size));
      to += size;
      p += size;
    } else if (c == '\\' && end - p >= 2 && (p[1] == '"' || p[1] == '\\')) {
      // The escapes of a stored copy's quotes, taken without the table.
      *to++ = p[1];
      p += 2;
    } else if (c == '\\') {
      char byte = 0;
      const int size = readEscape(p, end, byte);
      if (size == 0) return -1;
      *to++ = byte;
      p += size;
    } else if (needsEscape(c)) {
      return -1;
    } else {
      *to++ = *p++;
    }
  }
  return to - out;
}

bool unescape(QByteArrayView raw, QByteArray& out) {
  out.resize(raw.size());
  const qsizetype size = unescapeInto(raw, out.data());
  if (size < 0) {
    out.clear();
    return false;
  }
  out.truncate(size);
  return true;
}

bool isWellFormed(QByteArrayView raw) {
  const char* p = raw.data();
  const char* end = raw.data() + raw.size();
  if (!isUtf8(p, end)) return false;
  while (p != end) {
    const auto c = static_cast<unsigned char>(*p);
    if (!needsEscape(c)) {
      ++p;
      continue;
    }
    char byte = 0;
    const int size = c == '\\' ? readEscape(p, end, byte) : 0;
    if (size == 0) return false;
    p += size;
  }
  return true;
}

}  // namespace lumex::localjson
