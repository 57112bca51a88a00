// Attachment blobs are downloaded from the server and come from any peer:
// the streamed reading must never crash, and a blob it opens must open to
// the same bytes in the whole-blob reading.

#include <QBuffer>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/attachment_crypto.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // A fixed key: fuzzed blobs rarely authenticate, but every parse path runs.
  const QString key = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  QBuffer device(&bytes);
  device.open(QIODevice::ReadOnly);
  QByteArray streamed;
  bool opened = false;
  try {
    lumex::AttachmentCrypto::decryptStreamNow(device, key,
                                              [&streamed](QByteArrayView piece) { streamed.append(piece); });
    opened = true;
  } catch (...) {
  }
  if (opened) {
    try {
      if (lumex::AttachmentCrypto::decryptNow(bytes, key) != streamed) std::abort();
    } catch (...) {
      std::abort();
    }
  }
  return 0;
}
