#include "core/crypto/strict_utf8.h"

#include <QStringDecoder>
#include <QVarLengthArray>

namespace lumex {

std::optional<qsizetype> decodeStrictUtf8Into(QByteArrayView bytes, QChar* out) {
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  const QChar* end = decoder.appendToBuffer(out, bytes);
  if (decoder.hasError()) return std::nullopt;
  return end - out;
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
