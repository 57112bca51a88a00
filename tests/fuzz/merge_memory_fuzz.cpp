// The sync engine's memory as read back from its companion file. Anything
// may come in; nothing may crash or throw, and what was read encodes to a
// form that reads back the same.

#include <cstddef>
#include <cstdint>

#include "features/chats/sync/merge_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumex;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const std::optional<MergeMemory> memory = MergeMemory::decode(bytes);
  if (!memory) return 0;
  if (memory->digestCount() > MergeMemory::maxDigests || memory->pendingCount() > MergeMemory::maxPending) {
    __builtin_trap();
  }
  const QByteArray encoded = memory->encode();
  const std::optional<MergeMemory> again = MergeMemory::decode(encoded);
  if (!again || again->encode() != encoded) __builtin_trap();
  return 0;
}
