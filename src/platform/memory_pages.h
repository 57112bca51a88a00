#pragma once
// Memory a job is about to fill at once.

#include <cstddef>
#include <vector>

namespace lumex {

// Makes the pages of `bytes` bytes at `data` present and writable in one
// step, before a job writes all of them: on a virtual machine each page's
// first write costs a fault of 15-20 us (a buffer of 16 MB: 70 ms), and one
// call for them all about a tenth of that. The contents are unchanged; a
// range under 64 KiB, or a kernel without the call, is left to fault as
// usual.
void prepareForWriting(void* data, std::size_t bytes);

// The same for the room a vector reserved past its elements.
template <typename T>
void prepareRoomForWriting(std::vector<T>& items) {
  prepareForWriting(items.data() + items.size(), (items.capacity() - items.size()) * sizeof(T));
}

}  // namespace lumex
