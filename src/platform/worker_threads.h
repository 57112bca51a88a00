#pragma once
// The app's own background workers run below the UI thread: on a busy
// machine the scheduler favours the thread that draws and answers input,
// and on a small machine the workers leave it a core.

class QThreadPool;

namespace lumex {

// Workers there are at least: one long job (a write of the local file takes
// seconds) must not hold up every other, such as opening the messages shown.
inline constexpr int minimumWorkers = 2;

// How many workers run at once on `cores` usable cores: one core stays for
// the UI thread, with minimumWorkers at least (their lower priority keeps
// them from crowding out the UI thread where there are fewer cores).
int workerThreadCount(int cores);

// The pool every background job runs in (Qt's shared pool, capped to
// workerThreadCount of the cores this process may use).
QThreadPool* workerPool();

// Puts the calling thread below the UI thread (a higher nice value). Done
// once per thread; later calls cost a thread-local check.
void lowerWorkerThreadPriority();

// The pool for work a person is waiting for, such as a search: its threads
// keep the UI thread's priority (a lowered thread cannot be raised again
// without privilege, so they are never the lowered pool's), and a busy
// machine shares its cores with them as with any ordinary program. As many
// threads as the lowered pool.
QThreadPool* foregroundPool();

// Gives the calling thread the UI thread's nice value and the usual slice
// (a thread the UI thread starts inherits its short one). Done once per
// thread, as lowerWorkerThreadPriority.
void keepUiThreadPriority();

// Closes a file descriptor; on the UI thread, a worker does it. The last
// close of a file that was renamed over or removed frees its blocks inside
// the call (tens of milliseconds for a large file), which the UI thread
// must not wait for.
void closeOffTheUiThread(int fd);

// The nice value a worker thread has above the UI thread.
inline constexpr int workerNiceStep = 10;

}  // namespace lumex
