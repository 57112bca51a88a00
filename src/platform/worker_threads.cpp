#include "platform/worker_threads.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <algorithm>

#include "platform/thread_slices.h"

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace lumex {

int workerThreadCount(int cores) { return std::max(minimumWorkers, cores - 1); }

QThreadPool* workerPool() {
  static QThreadPool* const pool = [] {
    QThreadPool* shared = QThreadPool::globalInstance();
    // The ideal count follows the cores this process may run on.
    shared->setMaxThreadCount(workerThreadCount(QThread::idealThreadCount()));
    return shared;
  }();
  return pool;
}

QThreadPool* foregroundPool() {
  // Ends with the process, as Qt's shared pool does: its threads are joined.
  struct Own {
    QThreadPool pool;
    Own() { pool.setMaxThreadCount(workerThreadCount(QThread::idealThreadCount())); }
  };
  static Own own;
  return &own.pool;
}

void closeOffTheUiThread(int fd) {
  if (fd < 0) return;
  const QCoreApplication* app = QCoreApplication::instance();
  if (app && QThread::currentThread() == app->thread()) {
    workerPool()->start([fd]() {
      lowerWorkerThreadPriority();
      ::close(fd);
    });
    return;
  }
  ::close(fd);
}

void keepUiThreadPriority() {
  thread_local bool kept = false;
  if (kept) return;
  kept = true;
#ifdef Q_OS_LINUX
  errno = 0;
  const int uiThread = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (uiThread == -1 && errno != 0) return;
  // Failing leaves the thread where it was started; a thread started by the
  // UI thread already has its nice value.
  if (setOwnNiceWithUsualSlice(uiThread)) return;
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), uiThread);
#endif
}

void lowerWorkerThreadPriority() {
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
#ifdef Q_OS_LINUX
  // On Linux a nice value set for one thread id holds for that thread only,
  // and the process id names the main (UI) thread. The step is taken from
  // the UI thread's value, so a worker started by a worker (which inherits
  // its nice value) is not lowered twice.
  errno = 0;
  const int uiThread = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (uiThread == -1 && errno != 0) return;
  const auto thread = static_cast<id_t>(syscall(SYS_gettid));
  errno = 0;
  const int current = getpriority(PRIO_PROCESS, thread);
  if (current == -1 && errno != 0) return;
  const int loweredTo = std::min(19, uiThread + workerNiceStep);
  // Raising the nice value needs no privilege; failing to is harmless. The
  // slice goes back to the usual one: the UI thread's short slice, which a
  // thread it started inherits, is for the UI thread alone.
  if (setOwnNiceWithUsualSlice(std::max(current, loweredTo))) return;
  if (loweredTo > current) (void)setpriority(PRIO_PROCESS, thread, loweredTo);
#endif
}

}  // namespace lumex
