// Realtime frames come from the server: a frame either becomes one event or
// is dropped, never crashes; the text read alone and the object read by the
// connection give the same event, and an event's ids are texts of the frame.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "core/realtime/realtime_client.h"
#include "core/realtime/realtime_event.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumex;
  const QString text =
      QString::fromUtf8(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
  const auto frame = RealtimeClient::parseFrame(text);
  const std::optional<realtime::Event> event = realtime::decodeFrame(text);
  if (!frame) {
    if (event) std::abort();
    return 0;
  }
  if (!frame->is_object()) std::abort();
  if (RealtimeClient::parseFrame(dumpJsonText(*frame)) != frame) std::abort();
  if (realtime::decodeFrame(*frame) != event) std::abort();
  if (!event) return 0;
  // Whatever a kept frame carries under the names its readers take as texts
  // is a text (or nothing).
  if (const auto* call = std::get_if<realtime::Call>(&*event)) {
    for (const char* key : {"event", "callId", "chatId", "fromUserId", "fromDisplayName"}) {
      const Json* value = member(call->frame, key);
      if (value && !value->is_null() && !value->is_string()) std::abort();
    }
  }
  if (const auto* typing = std::get_if<realtime::Typing>(&*event)) {
    if (typing->chatId.isEmpty() || typing->timeoutMs < 0 || typing->timeoutMs > 60000) std::abort();
  }
  if (const auto* presence = std::get_if<realtime::Presence>(&*event)) {
    if (presence->chatId.isEmpty()) std::abort();
  }
  if (const auto* group = std::get_if<realtime::GroupChanged>(&*event)) {
    if (group->chatId.isEmpty()) std::abort();
  }
  return 0;
}
