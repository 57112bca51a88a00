#include "platform/disk_space.h"

#include <cerrno>

namespace lumex {

bool failedForLackOfSpace(const QFileDevice& file, int savedErrno) {
  if (savedErrno == ENOSPC || savedErrno == EDQUOT) return true;
  if (file.error() == QFileDevice::NoError) return false;
  // Qt words its error from errno in the current locale: compare in kind.
  const QString text = file.errorString();
  return text == qt_error_string(ENOSPC) || text == qt_error_string(EDQUOT);
}

}  // namespace lumex
