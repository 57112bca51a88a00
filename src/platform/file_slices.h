#pragma once
// Large reads and writes as several system calls of at most ioSliceBytes
// each. Where the kernel does not preempt a thread inside a system call, one
// long copy keeps its core until it returns: a 1 MiB write into fresh page
// cache held a core for 5-20 ms on a virtual machine, and the UI thread,
// woken on that core, waited as long whatever the writer's priority. Between
// two calls the scheduler can switch; the copies themselves cost the same.

#include <QByteArrayView>
#include <QtGlobal>

class QIODevice;

namespace lumex {

inline constexpr qsizetype ioSliceBytes = 64 * 1024;

// write(2) of all `size` bytes at `data` to `fd`, retried on EINTR. False on
// failure, with errno as the failing call left it.
bool writeAllInSlices(int fd, const char* data, qsizetype size);

// Writes all of `bytes` to `out`. Returns the bytes written, as
// QIODevice::write: -1, or fewer than asked, on failure.
qint64 writeInSlices(QIODevice& out, QByteArrayView bytes);

// Reads up to `size` bytes into `data`, stopping early only at the end of
// `in`. Returns the bytes read; -1 on an error before any were read.
qint64 readInSlices(QIODevice& in, char* data, qint64 size);

}  // namespace lumex
