// Realtime frames come from the server: a frame either becomes one event
// object or is dropped, never crashes, and an event written back reads as
// the same event.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/realtime/realtime_client.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumex;
  const QString text =
      QString::fromUtf8(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  const auto event = RealtimeClient::parseFrame(text);
  if (!event) return 0;
  if (!event->is_object()) std::abort();
  (void)textForm(*event, "type");
  (void)textForm(*event, "data");
  if (RealtimeClient::parseFrame(dumpJsonText(*event)) != event) std::abort();
  return 0;
}
