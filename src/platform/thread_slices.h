#pragma once
// Time slices of the UI thread and of the workers it starts.
//
// Where the kernel schedules by deadlines (Linux 6.12 and later), a thread
// woken with a shorter slice than the running thread's takes the core at
// once, instead of waiting out the running thread's slice until the next
// tick: 3-7 ms behind a busy thread of the same priority on a 250 Hz
// kernel. A thread's share of the processor does not depend on its slice,
// and asking for one needs no privilege; elsewhere the request changes
// nothing.

#include <cstdint>

namespace lumex {

// The kernel's sched_attr (Linux); for a normal thread `runtime` is its
// slice in nanoseconds (0 asks for the usual one).
struct SchedAttr {
  uint32_t size = sizeof(SchedAttr);
  uint32_t policy = 0;
  uint64_t flags = 0;
  int32_t nice = 0;
  uint32_t priority = 0;
  uint64_t runtime = 0;
  uint64_t deadline = 0;
  uint64_t period = 0;
  uint32_t utilMin = 0;
  uint32_t utilMax = 0;
};

// The scheduling of thread `tid` (0: the calling thread). False where the
// kernel gives none.
bool readSchedAttr(long tid, SchedAttr& attr);

// Gives the calling thread `attr`'s policy, nice value and slice. False
// where the kernel refused.
bool writeOwnSchedAttr(SchedAttr attr);

// The slice the UI thread asks for, in nanoseconds.
inline constexpr unsigned long long uiThreadSliceNs = 1'000'000;

// Asks for uiThreadSliceNs for the calling thread, the UI thread, at the
// start of the process.
void requestShortSlices();

// Sets the calling thread's nice value to `nice` and its slice to the
// kernel's usual one (a thread started by the UI thread inherits its short
// slice). False where the kernel refused, or has no such call.
bool setOwnNiceWithUsualSlice(int nice);

// The calling thread's time slice as the kernel reports it, in nanoseconds;
// 0 where it reports none.
unsigned long long currentThreadSliceNs();

}  // namespace lumex
