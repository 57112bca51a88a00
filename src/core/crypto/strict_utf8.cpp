#include "core/crypto/strict_utf8.h"

#include <QStringDecoder>
#include <QVarLengthArray>
#include <cstring>

namespace lumex {

namespace {

// Qt's own strict decoder, from the start of `bytes`.
std::optional<qsizetype> decodeWithQt(QByteArrayView bytes, QChar* out) {
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  const QChar* end = decoder.appendToBuffer(out, bytes);
  if (decoder.hasError()) return std::nullopt;
  return end - out;
}

bool isContinuation(uchar byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

std::optional<qsizetype> decodeStrictUtf8Into(QByteArrayView bytes, QChar* out) {
  // Nearly every text is ASCII and characters of two or three bytes (most
  // scripts); those are decoded here, eight ASCII bytes at a time. Any
  // other form (four bytes, noncharacters, anything malformed) sends the
  // whole text through Qt's decoder, which answers it as before.
  const auto* in = reinterpret_cast<const uchar*>(bytes.data());
  const qsizetype size = bytes.size();
  auto* to = reinterpret_cast<char16_t*>(out);
  qsizetype i = 0;
  while (i < size) {
    if (size - i >= 8) {
      quint64 word;
      std::memcpy(&word, in + i, sizeof word);
      if ((word & 0x8080808080808080ULL) == 0) {
        for (int k = 0; k < 8; ++k) to[k] = in[i + k];
        to += 8;
        i += 8;
        continue;
      }
    }
    const uchar lead = in[i];
    if (lead < 0x80) {
      *to++ = lead;
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF && size - i >= 2 && isContinuation(in[i + 1])) {
      *to++ = static_cast<char16_t>(((lead & 0x1F) << 6) | (in[i + 1] & 0x3F));
      i += 2;
      continue;
    }
    if (lead >= 0xE0 && lead <= 0xEF && size - i >= 3 && isContinuation(in[i + 1]) &&
        isContinuation(in[i + 2])) {
      const auto c =
          static_cast<char16_t>(((lead & 0x0F) << 12) | ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F));
      const bool plain = c >= 0x800 && (c < 0xD800 || c > 0xDFFF) && (c < 0xFDD0 || c > 0xFDEF) && c < 0xFFFE;
      if (plain) {
        *to++ = c;
        i += 3;
        continue;
      }
    }
    return decodeWithQt(bytes, out);
  }
  return to - reinterpret_cast<char16_t*>(out);
}

std::optional<QString> decodeStrictUtf8(QByteArrayView bytes) {
  if (bytes.isEmpty()) return QString();
  QString text(bytes.size(), Qt::Uninitialized);
  const std::optional<qsizetype> length = decodeStrictUtf8Into(bytes, text.data());
  if (!length) return std::nullopt;
  text.truncate(*length);
  return text;
}

bool isStrictUtf8(QByteArrayView bytes) {
  QVarLengthArray<QChar, 1024> text(bytes.size());
  return decodeStrictUtf8Into(bytes, text.data()).has_value();
}

}  // namespace lumex
