/*
 * Moves data in loops of bounded calls, advancing by the count each call returns. After a short
 * count the descriptor writer and the reader go on, while the device writer stops.
 */
#include "platform/file_slices.h"

#include <unistd.h>

#include <QIODevice>
#include <algorithm>
#include <cerrno>

namespace lumex {

bool writeAllInSlices(int fd, const char* data, qsizetype size) {
  qsizetype written = 0;
  while (written < size) {
    const auto slice = static_cast<size_t>(std::min(size - written, ioSliceBytes));
    const ssize_t n = ::write(fd, data + written, slice);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A zero return sets no errno, so one is supplied for the caller; retrying could loop forever.
    if (n == 0) {
      errno = EIO;
      return false;
    }
    written += n;
  }
  return true;
}

qint64 writeInSlices(QIODevice& out, QByteArrayView bytes) {
  qint64 written = 0;
  while (written < bytes.size()) {
    const qint64 slice = std::min<qint64>(bytes.size() - written, ioSliceBytes);
    const qint64 n = out.write(bytes.data() + written, slice);
    // Bytes already accepted outrank the error: a failure in the third slice returns 131072, not
    // -1.
    if (n < 0) return written > 0 ? written : -1;
    written += n;
    if (n < slice) break;
  }
  return written;
}

qint64 readInSlices(QIODevice& in, char* data, qint64 size) {
  qint64 got = 0;
  while (got < size) {
    const qint64 n = in.read(data + got, std::min<qint64>(size - got, ioSliceBytes));
    if (n < 0) return got > 0 ? got : -1;
    if (n == 0) break;
    got += n;
  }
  return got;
}

}  // namespace lumex
