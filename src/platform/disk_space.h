#pragma once
// Telling a write that failed for lack of room on the disk from other write
// failures, so the user hears that the disk is full instead of a bare error.

#include <QFileDevice>
#include <stdexcept>

namespace lumex {

// A file could not be written because its file system (or the user's quota
// on it) has no room left. The text is technical; each area gives the user
// its own.
class DiskFullError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Whether the write to `file` that just failed or wrote fewer bytes than
// asked failed for lack of room: `savedErrno` is errno taken right after the
// call (Qt reports a short write without an error of its own), and the
// file's error text is checked too.
bool failedForLackOfSpace(const QFileDevice& file, int savedErrno);

}  // namespace lumex
