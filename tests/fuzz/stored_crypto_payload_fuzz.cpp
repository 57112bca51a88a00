// Stored payloads come from the local file and, through the server's message
// maps, from anyone: parsing must never crash, and what parses must survive a
// round trip through its own encoding. The reader of the usual flat shape
// answers exactly as the general JSON reader does.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/stored_crypto_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString text = QString::fromUtf8(bytes);
  const auto payload = lumex::StoredCryptoPayload::tryParse(text);
  if (payload != lumex::StoredCryptoPayload::tryParseParsed(text)) std::abort();
  if (payload) {
    if (lumex::StoredCryptoPayload::tryParse(payload->encode()) != payload) std::abort();
  }
  if (const auto message = lumex::parseJson(bytes)) {
    // A server message that may not be read as text is kept as its four
    // fields: that form always reads back as a stored payload, never as text.
    const auto kept = lumex::StoredCryptoPayload::fromRemoteMessage(*message);
    if (!lumex::StoredCryptoPayload::tryParse(kept.encode())) std::abort();
  }
  return 0;
}
