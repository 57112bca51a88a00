// Base64 text comes from the server and from peers in every box and blob:
// the table-driven decoder must never crash and must answer every input as
// the one-character-at-a-time decoder it replaced did.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../core/crypto/base64_reference.h"
#include "core/crypto/base64_decode_into.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/crypto_errors.h"

namespace {

template <typename Text>
lumex::reference::Decoded decodedByNew(Text text) {
  try {
    return {lumex::b64Decode(text), {}};
  } catch (const lumex::FormatError& error) {
    return {std::nullopt, error.what()};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!(decodedByNew(bytes) == lumex::reference::decode(bytes))) std::abort();
  const QString text = QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
  if (!(decodedByNew(QStringView(text)) == lumex::reference::decode(QStringView(text)))) std::abort();
  QByteArray reused(16, 'x');
  try {
    lumex::b64DecodeInto(bytes, reused);
  } catch (const lumex::FormatError&) {
    return 0;
  }
  if (reused != lumex::b64Decode(bytes)) std::abort();
  return 0;
}
