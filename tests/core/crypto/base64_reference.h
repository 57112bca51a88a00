#pragma once
// The base64 decoder as it was before the table-driven one, kept as the
// oracle the new one is compared with: one character at a time, trimmed of
// white space at both ends, standard alphabet, padding only at the end.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lumex::reference {

// The decoded bytes, or the message of the error the decoder refused the
// text with.
struct Decoded {
  std::optional<QByteArray> bytes;
  std::string refusal;
  friend bool operator==(const Decoded&, const Decoded&) = default;
};

inline constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline int digitOf(std::uint32_t ch) {
  for (int i = 0; i < 64; ++i)
    if (static_cast<std::uint32_t>(static_cast<unsigned char>(kAlphabet[i])) == ch) return i;
  return -1;
}

template <typename T>
Decoded decodeTrimmed(const T* text, qsizetype n) {
  if (n % 4 != 0) return {std::nullopt, "FormatException: Invalid base64 length"};
  qsizetype padding = 0;
  if (n > 0 && text[n - 1] == T('=')) {
    ++padding;
    if (text[n - 2] == T('=')) ++padding;
  }
  QByteArray out(n / 4 * 3 - padding, Qt::Uninitialized);
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  qsizetype j = 0;
  for (qsizetype i = 0; i < n; i += 4) {
    std::uint32_t v = 0;
    const bool last = i + 4 == n;
    for (qsizetype k = 0; k < 4; ++k) {
      const auto ch = static_cast<std::uint32_t>(text[i + k]);
      int digit = ch < 256 ? digitOf(ch) : -1;
      if (digit < 0) {
        if (!(last && ch == '=' && k >= 4 - padding))
          return {std::nullopt, "FormatException: Invalid base64 character"};
        digit = 0;
      }
      v = (v << 6) | static_cast<std::uint32_t>(digit);
    }
    o[j++] = static_cast<unsigned char>(v >> 16);
    if (!last || padding < 2) o[j++] = static_cast<unsigned char>(v >> 8);
    if (!last || padding < 1) o[j++] = static_cast<unsigned char>(v);
  }
  return {out, {}};
}

inline Decoded decode(QStringView text) {
  const QStringView trimmed = text.trimmed();
  return decodeTrimmed(reinterpret_cast<const char16_t*>(trimmed.utf16()), trimmed.size());
}

inline Decoded decode(std::string_view text) {
  auto blank = [](unsigned char ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); };
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && blank(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && blank(static_cast<unsigned char>(text[end - 1]))) --end;
  if (begin < end && (static_cast<unsigned char>(text[begin]) >= 0x80 ||
                      static_cast<unsigned char>(text[end - 1]) >= 0x80)) {
    return decode(QStringView(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))));
  }
  return decodeTrimmed(text.data() + begin, static_cast<qsizetype>(end - begin));
}

}  // namespace lumex::reference
