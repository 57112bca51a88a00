#include "core/crypto/strict_utf8.h"

#include <QStringDecoder>
#include <QVarLengthArray>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// Sixteen bytes at `block` when they hold only ASCII and whole two-byte
// characters (a lead C2–DF followed by its continuation; a lead in the last
// byte is left to the next step): their characters written at `to`, and how
// many bytes (15 or 16) and characters that took. Zero bytes for any other
// block, which the caller then takes one character at a time. Writes no
// further than 16 characters on from `to`, with the text's room for its
// bytes at least that long.
struct BlockStep {
  int bytes = 0;
  int chars = 0;
};

BlockStep decodeTwoByteBlock(const uchar* block, char16_t* to) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const __m128i zero = _mm_setzero_si128();
  const int high = _mm_movemask_epi8(v);
  if (high == 0) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(v, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), _mm_unpackhi_epi8(v, zero));
    return {16, 16};
  }
  const __m128i continuation = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(static_cast<char>(0xC0))),
                                              _mm_set1_epi8(static_cast<char>(0x80)));
  // C2–DF are -62..-33 as signed bytes.
  const __m128i lead =
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32)));
  const int continuations = _mm_movemask_epi8(continuation);
  const int leads = _mm_movemask_epi8(lead);
  // Every byte beyond ASCII is a lead or a continuation, every continuation
  // follows a lead, and every lead but the last byte is followed by one.
  if ((continuations | leads) != high || ((leads << 1) & 0xFFFF) != continuations) return {};
  const int end = (leads & 0x8000) != 0 ? 15 : 16;
  // Each byte's character as if it began one: a lead with the byte after it.
  const __m128i next = _mm_srli_si128(v, 1);
  const __m128i leadWide[2] = {_mm_unpacklo_epi8(lead, lead), _mm_unpackhi_epi8(lead, lead)};
  const __m128i byteWide[2] = {_mm_unpacklo_epi8(v, zero), _mm_unpackhi_epi8(v, zero)};
  const __m128i nextWide[2] = {_mm_unpacklo_epi8(next, zero), _mm_unpackhi_epi8(next, zero)};
  alignas(16) char16_t chars[16];
  for (int half = 0; half < 2; ++half) {
    const __m128i two = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(byteWide[half], _mm_set1_epi16(0x1F)), 6),
                                     _mm_and_si128(nextWide[half], _mm_set1_epi16(0x3F)));
    const __m128i chosen =
        _mm_or_si128(_mm_and_si128(leadWide[half], two), _mm_andnot_si128(leadWide[half], byteWide[half]));
    _mm_store_si128(reinterpret_cast<__m128i*>(chars + 8 * half), chosen);
  }
  // The characters of the bytes that begin one, in order (a lead in the last
  // byte is written and not counted: the next step writes it again).
  const int starts = ~continuations & (end == 16 ? 0xFFFF : 0x7FFF);
  int n = 0;
  for (int k = 0; k < 16; ++k) {
    to[n] = chars[k];
    n += (starts >> k) & 1;
  }
  return {end, n};
}
#endif

}  // namespace

std::optional<qsizetype> decodeStrictUtf8Into(QByteArrayView bytes, QChar* out) {
  // Nearly every text is ASCII and characters of two or three bytes (most
  // scripts); those are decoded here, sixteen bytes of ASCII and two-byte
  // characters at a time, else eight ASCII bytes at a time. Any
  // other form (four bytes, noncharacters, anything malformed) sends the
  // whole text through Qt's decoder, which answers it as before.
  const auto* in = reinterpret_cast<const uchar*>(bytes.data());
  const qsizetype size = bytes.size();
  auto* to = reinterpret_cast<char16_t*>(out);
  qsizetype i = 0;
  while (i < size) {
#if defined(__SSE2__)
    if (size - i >= 16) {
      const BlockStep step = decodeTwoByteBlock(in + i, to);
      if (step.bytes > 0) {
        i += step.bytes;
        to += step.chars;
        continue;
      }
    }
#endif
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
