// Decrypted texts from peers and from the local files are decoded as strict
// UTF-8: the decoder's own path for the common forms must never crash and
// must answer every input as Qt's strict decoder does, malformed or not.

#include <QStringDecoder>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/crypto/strict_utf8.h"

namespace {

std::optional<QString> decodedByQt(QByteArrayView bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder.decode(bytes);
  if (decoder.hasError()) return std::nullopt;
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::optional<QString> expected = decodedByQt(bytes);
  if (lumex::decodeStrictUtf8(bytes) != expected) std::abort();
  if (lumex::isStrictUtf8(bytes) != expected.has_value()) std::abort();
  return 0;
}
