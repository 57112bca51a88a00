// The multi-device payload arrives from peers through the server: parsing and
// picking boxes must never crash, and parsed boxes must survive a round trip.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/crypto/multi_device_cipher_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text =
      QString::fromUtf8(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  const auto boxes = lumex::MultiDeviceCipherPayload::parseBoxes(text);
  if (!boxes) return 0;
  if (lumex::MultiDeviceCipherPayload::parseBoxes(lumex::MultiDeviceCipherPayload::encode(*boxes)) != boxes)
    std::abort();
  // Pick with ids taken from the payload itself, so the lookups meet real keys.
  const QString first = boxes->empty() ? QString() : boxes->front().first;
  const QString last = boxes->empty() ? QString() : boxes->back().first.toUpper();
  for (int flags = 0; flags < 4; ++flags) {
    const bool fromPeer = flags & 1;
    const bool fromSelf = flags & 2;
    (void)lumex::MultiDeviceCipherPayload::pickBoxJson(*boxes, last, fromPeer, fromSelf, first);
    const QStringList candidates =
        lumex::MultiDeviceCipherPayload::candidateBoxJsons(*boxes, first, fromPeer, fromSelf, last);
    if (candidates.size() > static_cast<qsizetype>(boxes->size())) std::abort();
  }
  return 0;
}
