#include "platform/log.h"

#include <cxxabi.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <typeinfo>

Q_LOGGING_CATEGORY(lumexPlatformLog, "lumex.platform", QtInfoMsg)

namespace lumex {

namespace {

QString typeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type.name());
  std::free(demangled);
  return name;
}

QString describe(std::exception_ptr error) {
  if (!error) return QStringLiteral("no exception");
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return typeName(typeid(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
  } catch (...) {
    const std::type_info* type = abi::__cxa_current_exception_type();
    return type ? typeName(*type) : QStringLiteral("unknown exception");
  }
}

// The rotating file sink; stderr keeps every line as well.
struct LogFile {
  std::mutex mutex;
  QString path;
  QFile file;
  qint64 maxBytes = 1 << 20;
  int keep = 3;

  void rotate() {
    file.close();
    for (int i = keep; i >= 1; --i) {
      const QString from = i == 1 ? path : path + QLatin1Char('.') + QString::number(i - 1);
      const QString to = path + QLatin1Char('.') + QString::number(i);
      QFile::remove(to);
      QFile::rename(from, to);
    }
    file.setFileName(path);
    file.open(QIODevice::WriteOnly | QIODevice::Append);
  }

  void write(const QByteArray& line) {
    const std::lock_guard lock(mutex);
    if (path.isEmpty()) return;
    if (!file.isOpen() && !file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    if (file.size() + line.size() > maxBytes) rotate();
    if (!file.isOpen()) return;
    file.write(line);
    file.flush();
  }
};

LogFile& logFile() {
  static LogFile* sink = new LogFile;  // lives to the process's last log line
  return *sink;
}

QtMessageHandler previousHandler = nullptr;

const char* levelName(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
      return "debug";
    case QtInfoMsg:
      return "info";
    case QtWarningMsg:
      return "warning";
    case QtCriticalMsg:
      return "critical";
    case QtFatalMsg:
      return "fatal";
  }
  return "?";
}

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const QByteArray line = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toUtf8() + ' ' +
                          levelName(type) + ' ' + (context.category ? context.category : "default") + ": " +
                          message.toUtf8() + '\n';
  logFile().write(line);
  if (previousHandler)
    previousHandler(type, context, message);
  else
    std::fputs(line.constData(), stderr);
}

}  // namespace

namespace {

void logCaughtAt(QtMsgType level, const QLoggingCategory& category, const char* step,
                 std::exception_ptr error) noexcept {
  try {
    if (level == QtDebugMsg) {
      if (category.isDebugEnabled()) qCDebug(category).noquote() << step << "failed:" << describe(error);
    } else {
      qCWarning(category).noquote() << step << "failed:" << describe(error);
    }
  } catch (...) {
    // Logging itself ran out of memory: nothing more can be said.
  }
}

}  // namespace

void logCaught(const QLoggingCategory& category, const char* step, std::exception_ptr error) noexcept {
  logCaughtAt(QtWarningMsg, category, step, std::move(error));
}

void logCaughtDebug(const QLoggingCategory& category, const char* step, std::exception_ptr error) noexcept {
  logCaughtAt(QtDebugMsg, category, step, std::move(error));
}

namespace detail {

QCoro::Task<> watchDetached(const QLoggingCategory& category, const char* step, QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    logCaught(category, step, std::current_exception());
  }
}

}  // namespace detail

void fireAndForget(const QLoggingCategory& category, const char* step, QCoro::Task<> task) {
  // The watcher's frame holds the task; dropping the watcher's own handle
  // leaves the frame to end itself when the task ends.
  auto watcher = detail::watchDetached(category, step, std::move(task));
  static_cast<void>(watcher);
}

void installAppLog(const QString& logFolder, qint64 fileBytes) {
  if (qEnvironmentVariable("LUMEX_LOG").compare(QLatin1String("debug"), Qt::CaseInsensitive) == 0)
    QLoggingCategory::setFilterRules(QStringLiteral("lumex.*.debug=true"));
  {
    LogFile& sink = logFile();
    const std::lock_guard lock(sink.mutex);
    sink.file.close();
    sink.path.clear();
    sink.maxBytes = std::max<qint64>(fileBytes, 1024);
    if (!logFolder.isEmpty() && QDir().mkpath(logFolder)) {
      sink.path = QDir(logFolder).filePath(QStringLiteral("lumex.log"));
      sink.file.setFileName(sink.path);
    }
  }
  static bool installed = false;
  if (!installed) {
    installed = true;
    previousHandler = qInstallMessageHandler(handleMessage);
  }
}

QString appLogFolder() {
  const QString chosen = qEnvironmentVariable("LUMEX_LOG_DIR");
  if (!chosen.isEmpty()) return chosen;
  QString state = qEnvironmentVariable("XDG_STATE_HOME");
  // The base folder must be absolute; a relative one is ignored, as the
  // desktop's base-folder rules ask.
  if (state.isEmpty() || QDir::isRelativePath(state))
    state = QDir::homePath() + QStringLiteral("/.local/state");
  QString name = QCoreApplication::applicationName();
  if (name.isEmpty()) name = QStringLiteral("Lumex");
  return QDir(state).filePath(name);
}

QString appLogFile() {
  LogFile& sink = logFile();
  const std::lock_guard lock(sink.mutex);
  return sink.path;
}

}  // namespace lumex
