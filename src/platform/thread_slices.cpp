#include "platform/thread_slices.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace lumex {

bool readSchedAttr(long tid, SchedAttr& attr) {
  attr = {};
#ifdef Q_OS_LINUX
  return syscall(SYS_sched_getattr, tid, &attr, sizeof attr, 0) == 0;
#else
  Q_UNUSED(tid);
  return false;
#endif
}

bool writeOwnSchedAttr(SchedAttr attr) {
#ifdef Q_OS_LINUX
  attr.size = sizeof attr;
  attr.flags = 0;
  return syscall(SYS_sched_setattr, 0, &attr, 0) == 0;
#else
  Q_UNUSED(attr);
  return false;
#endif
}

namespace {

// The calling thread's attributes, if it runs under a normal policy (the
// only ones whose slice and nice value are changed here).
bool readOwnNormalAttr(SchedAttr& attr) {
  if (!readSchedAttr(0, attr)) return false;
#ifdef Q_OS_LINUX
  return attr.policy == SCHED_OTHER || attr.policy == SCHED_BATCH;
#else
  return false;
#endif
}

}  // namespace

void requestShortSlices() {
  SchedAttr attr;
  if (!readOwnNormalAttr(attr)) return;
  attr.runtime = uiThreadSliceNs;
  (void)writeOwnSchedAttr(attr);
}

bool setOwnNiceWithUsualSlice(int nice) {
  SchedAttr attr;
  if (!readOwnNormalAttr(attr)) return false;
  attr.nice = nice;
  attr.runtime = 0;
  return writeOwnSchedAttr(attr);
}

unsigned long long currentThreadSliceNs() {
  SchedAttr attr;
  return readSchedAttr(0, attr) ? attr.runtime : 0;
}

}  // namespace lumex
