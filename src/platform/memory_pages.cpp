#include "platform/memory_pages.h"

#include <QtGlobal>
#include <cstdint>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace lumex {

namespace {

// Below this, the few faults cost less than the call.
constexpr std::size_t minBytes = 64 * 1024;

}  // namespace

void prepareForWriting(void* data, std::size_t bytes) {
#ifdef Q_OS_LINUX
#ifndef MADV_POPULATE_WRITE
  // Linux 5.14; older headers lack the name, older kernels answer EINVAL.
  constexpr int MADV_POPULATE_WRITE = 23;
#endif
  if (!data || bytes < minBytes) return;
  static const auto pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  if (pageSize == 0 || (pageSize & (pageSize - 1)) != 0) return;
  // Only the whole pages inside the range: the pages at its ends may hold
  // other blocks, which are present already or fault as usual.
  const auto begin = (reinterpret_cast<std::uintptr_t>(data) + pageSize - 1) & ~(pageSize - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(pageSize - 1);
  if (end <= begin) return;
  // A failure (an old kernel) leaves the pages to fault one by one.
  (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace lumex
