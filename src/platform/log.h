#pragma once

// Failures leave a trace: each area logs under its own category
// ("lumex.sync", "lumex.calls", ...; declared beside the area's code with
// Q_DECLARE_LOGGING_CATEGORY and defined once with Q_LOGGING_CATEGORY), and
// the two helpers below replace silent catches and hand-dropped tasks.
//
// Nothing secret goes into a log line: no message text, key, token, code or
// phone number. Name the step ("pull chat", "send pre-keys") and let the
// helper add the caught exception's type and what().

#include <qcoro/qcorotask.h>

#include <QLoggingCategory>
#include <QString>
#include <exception>
#include <type_traits>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lumexPlatformLog)

namespace lumex {

// Writes one warning line for the exception `error` caught while doing `step`:
// its type and what(). Use it inside a catch block that handles the failure
// and still wants it seen.
void logCaught(const QLoggingCategory& category, const char* step, std::exception_ptr error) noexcept;

// The same line at debug level, for a failure on a path that handles many
// items each with its own fallback (a row that cannot be opened shows a
// placeholder): a burst of them stays out of the log unless debug lines of
// `category` are on (LUMEX_LOG=debug).
void logCaughtDebug(const QLoggingCategory& category, const char* step, std::exception_ptr error) noexcept;

// Runs `work`, a step whose failure must not stop the caller: an exception it
// throws is logged under `category` and swallowed. Returns whether the step
// finished without one.
template <typename Work>
bool bestEffort(const QLoggingCategory& category, const char* step, Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
    return true;
  } catch (...) {
    logCaught(category, step, std::current_exception());
    return false;
  }
}

namespace detail {
QCoro::Task<> watchDetached(const QLoggingCategory& category, const char* step, QCoro::Task<> task);
}  // namespace detail

// Owns a task nobody awaits: keeps it running to its end and logs an
// exception that escapes it. `step` must be a string literal (it is kept
// until the task ends). Replaces `auto t = start(); Q_UNUSED(t);`.
void fireAndForget(const QLoggingCategory& category, const char* step, QCoro::Task<> task);

template <typename T>
requires(!std::is_void_v<T>) void fireAndForget(const QLoggingCategory& category, const char* step,
                                                QCoro::Task<T> task) {
  auto dropResult = [](QCoro::Task<T> inner) -> QCoro::Task<> { co_await std::move(inner); };
  fireAndForget(category, step, dropResult(std::move(task)));
}

// Where the app's log goes: stderr always; a rotating file in the app's state
// folder when `logFolder` is not empty (lumex.log, then lumex.log.1 ...
// lumex.log.3, each up to 1 MiB). Debug lines of lumex.* are off unless
// LUMEX_LOG=debug (or a QT_LOGGING_RULES set by the user) asks for them.
// An empty folder stops the file. `fileBytes` is each file's limit.
void installAppLog(const QString& logFolder, qint64 fileBytes = qint64(1) << 20);

// The file the log is written to now, or empty when it goes to stderr only.
QString appLogFile();

// Where a desktop app keeps its log: the user's state folder
// ($XDG_STATE_HOME, by default ~/.local/state) under the application's name.
// LUMEX_LOG_DIR, when set, takes its place.
QString appLogFolder();

}  // namespace lumex
