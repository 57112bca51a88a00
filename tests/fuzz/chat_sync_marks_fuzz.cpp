// The sync engine's catch-up marks as read back from their companion file.
// Anything may come in; nothing may crash or throw, and what was read
// encodes to a form that reads back the same.

#include <cstddef>
#include <cstdint>

#include "features/chats/data/chat_sync_marks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumex;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::optional<ChatSyncMarks::Map> marks = ChatSyncMarks::decode(bytes);
  if (!marks) return 0;
  if (marks->size() > ChatSyncMarks::maxChats) __builtin_trap();
  for (auto it = marks->cbegin(); it != marks->cend(); ++it) {
    if (it.key().isEmpty() || it.value().isEmpty()) __builtin_trap();
  }
  const QByteArray encoded = ChatSyncMarks::encode(*marks);
  const std::optional<ChatSyncMarks::Map> again = ChatSyncMarks::decode(encoded);
  if (!again || *again != *marks) __builtin_trap();
  return 0;
}
