#include "platform/memory_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace lumex {
namespace {

// Making pages present keeps what they hold: bytes already written, at any
// alignment and length, and a vector's elements before its spare room.
TEST(MemoryPagesTest, PreparingForWritingKeepsTheContents) {
  struct Case {
    const char* name;
    size_t offset;
    size_t bytes;
  };
  const Case cases[] = {
      {"a few bytes", 3, 100},
      {"under the smallest range", 1, 64 * 1024 - 1},
      {"unaligned, several pages", 5, 300 * 1024 + 7},
      {"aligned, several megabytes", 0, 3 * 1024 * 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> block(c.offset + c.bytes + 16);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const std::vector<std::uint8_t> before = block;
    prepareForWriting(block.data() + c.offset, c.bytes);
    EXPECT_EQ(block, before);
  }
  prepareForWriting(nullptr, 1 << 20);
  prepareForWriting(nullptr, 0);

  std::vector<std::uint32_t> items(1000);
  for (size_t i = 0; i < items.size(); ++i) items[i] = static_cast<std::uint32_t>(i * 2654435761U);
  const std::vector<std::uint32_t> kept = items;
  items.reserve(1 << 20);
  prepareRoomForWriting(items);
  EXPECT_EQ(items, kept);
  items.resize(1 << 20, 9);
  EXPECT_EQ(items.back(), 9U);
}

}  // namespace
}  // namespace lumex
