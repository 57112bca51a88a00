/*
 * Checks how the platform helpers report failures, where the app log goes and when lifetime guards
 * stop being alive. The first three tests hand failing and succeeding work to a helper and read
 * the text back from CapturedLog, which replaces Qt's message handler while it lives. The AppLog
 * tests look at real files and at the folder picked from the environment. Handler, filter rules,
 * environment and application name belong to the whole process, so tests that change them set them
 * again at their end.
 */
#include "platform/log.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <stdexcept>

#include "platform/lifetime.h"

using namespace lumex;

// The QtInfoMsg threshold keeps debug lines off until a filter rule turns them on, while info
// lines pass; the debug and rotation tests both count on this.
Q_LOGGING_CATEGORY(logTestCategory, "lumex.logtest", QtInfoMsg)

namespace {

// Collects what reaches Qt's message handler while it lives.
class CapturedLog {
 public:
  CapturedLog() {
    lines().clear();
    _previous = qInstallMessageHandler(&CapturedLog::capture);
  }
  ~CapturedLog() { qInstallMessageHandler(_previous); }
  // Qt takes a plain function pointer that carries no object, so the lines live in a static list.
  // Each new CapturedLog empties it, and two alive at once would share it.
  static QStringList& lines() {
    static QStringList captured;
    return captured;
  }

 private:
  // Drops the severity and passes nothing on to the previous handler, so expectations compare only
  // the category and the text.
  static void capture(QtMsgType, const QMessageLogContext& context, const QString& message) {
    lines() << QString::fromLatin1(context.category) + QStringLiteral(": ") + message;
  }
  QtMessageHandler _previous = nullptr;
};

struct CustomFailure {};

// Each suspends once on the event loop, so the task outlives the call that
// started it.
QCoro::Task<> failAfter(QTimer* timer) {
  co_await qCoro(timer).waitForTimeout();
  throw std::runtime_error("pull refused");
}

// Yields a value where failAfter yields none, so fireAndForget is tried with both kinds of task.
// Taking the shared pointer by value keeps the counter alive in the coroutine's frame.
QCoro::Task<int> countAfter(QTimer* timer, std::shared_ptr<int> done) {
  co_await qCoro(timer).waitForTimeout();
  ++*done;
  co_return 7;
}

}  // namespace

TEST(BestEffort, LogsTheCaughtExceptionsTypeAndWhatAndSaysTheStepFailed) {
  struct Case {
    const char* name;
    std::function<void()> work;
    bool finished;
    QString logged;
  };
  const std::vector<Case> cases = {
      {"finishes", [] {}, true, {}},
      {"std exception", [] { throw std::runtime_error("disk full"); }, false,
       "std::runtime_error: disk full"},
      {"foreign type", [] { throw CustomFailure{}; }, false, "CustomFailure"},
      {"int", [] { throw 42; }, false, "int"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CapturedLog log;
    EXPECT_EQ(bestEffort(logTestCategory(), "write draft", c.work), c.finished);
    if (c.finished) {
      EXPECT_TRUE(CapturedLog::lines().isEmpty());
    } else {
      ASSERT_EQ(CapturedLog::lines().size(), 1);
      const QString line = CapturedLog::lines().front();
      EXPECT_TRUE(line.startsWith(QStringLiteral("lumex.logtest: write draft failed:")))
          << line.toStdString();
      EXPECT_TRUE(line.contains(c.logged)) << line.toStdString();
    }
  }
}

TEST(LogCaughtDebug, WritesTheLineOnlyWhenDebugLinesOfTheCategoryAreOn) {
  struct Case {
    const char* name;
    const char* rules;
    QStringList logged;
  };
  const std::vector<Case> cases = {
      {"debug off by default", "", {}},
      {"debug on",
       "lumex.logtest.debug=true",
       {QStringLiteral("lumex.logtest: open row failed: std::runtime_error: bad box")}},
      {"another category on", "lumex.other.debug=true", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call replaces the rules set before it, so the third case starts without the second's
    // debug=true for this category.
    QLoggingCategory::setFilterRules(QString::fromLatin1(c.rules));
    const CapturedLog log;
    logCaughtDebug(logTestCategory(), "open row", std::make_exception_ptr(std::runtime_error("bad box")));
    EXPECT_EQ(CapturedLog::lines(), c.logged);
  }
  QLoggingCategory::setFilterRules(QString());
}

TEST(FireAndForget, RunsTheTaskToItsEndAndLogsWhatEscapesIt) {
  const CapturedLog log;
  QTimer failing;
  failing.setSingleShot(true);
  QTimer counting;
  counting.setSingleShot(true);
  auto done = std::make_shared<int>(0);

  fireAndForget(logTestCategory(), "resend queue", failAfter(&failing));
  fireAndForget(logTestCategory(), "count", countAfter(&counting, done));
  failing.start(0);
  counting.start(0);

  // Either task may finish first, so the loop waits for both effects; the bound of 1000 turns lets
  // a lost one fail the checks below.
  for (int i = 0; i < 1000 && (CapturedLog::lines().isEmpty() || *done == 0); ++i)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
  EXPECT_EQ(*done, 1);
  ASSERT_EQ(CapturedLog::lines().size(), 1);
  EXPECT_EQ(CapturedLog::lines().front(),
            QStringLiteral("lumex.logtest: resend queue failed: std::runtime_error: pull refused"));
}

TEST(AppLog, WritesToAFileInTheFolderAndRotatesItWhenFull) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  installAppLog(folder.path(), 4096);
  ASSERT_EQ(appLogFile(), folder.filePath(QStringLiteral("lumex.log")));

  const QString filler(200, QLatin1Char('x'));
  // 100 lines of over 200 characters make more than 20,000 bytes, which would need at least five
  // files of 4096: lumex.log and .1 to .4. The absent .4 therefore shows that the oldest text is
  // dropped. noquote() keeps quotation marks out, so the last line can be found as "99 x".
  for (int i = 0; i < 100; ++i) qCInfo(logTestCategory).noquote() << i << filler;

  EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("lumex.log"))));
  EXPECT_TRUE(QFile::exists(folder.filePath(QStringLiteral("lumex.log.1"))));
  EXPECT_FALSE(QFile::exists(folder.filePath(QStringLiteral("lumex.log.4"))));
  QFile current(appLogFile());
  ASSERT_TRUE(current.open(QIODevice::ReadOnly));
  EXPECT_LE(current.size(), 4096);
  const QByteArray text = current.readAll();
  EXPECT_TRUE(text.contains("info lumex.logtest: 99 x"));
  installAppLog(QString());
}

TEST(AppLog, TheFolderIsTheUsersStateFolderUnlessOneIsChosen) {
  struct Case {
    const char* chosen;
    const char* state;
    QString expected;
  };
  const QString home = QDir::homePath();
  // A chosen folder is used as it stands and wins over the state folder, which gets the
  // application name appended.
  const Case cases[] = {
      {"", "", home + QStringLiteral("/.local/state/LogTestApp")},
      {"", "/var/tmp/state", QStringLiteral("/var/tmp/state/LogTestApp")},
      // A relative base folder is not one: the default stands.
      {"", "relative/state", home + QStringLiteral("/.local/state/LogTestApp")},
      {"/var/tmp/chosen-logs", "/var/tmp/state", QStringLiteral("/var/tmp/chosen-logs")},
  };
  const QByteArray savedChosen = qgetenv("LUMEX_LOG_DIR");
  const QByteArray savedState = qgetenv("XDG_STATE_HOME");
  const QString savedName = QCoreApplication::applicationName();
  QCoreApplication::setApplicationName(QStringLiteral("LogTestApp"));
  for (const Case& c : cases) {
    qputenv("LUMEX_LOG_DIR", c.chosen);
    qputenv("XDG_STATE_HOME", c.state);
    EXPECT_EQ(appLogFolder(), c.expected) << c.chosen << " " << c.state;
  }
  QCoreApplication::setApplicationName(savedName);
  qputenv("LUMEX_LOG_DIR", savedChosen);
  qputenv("XDG_STATE_HOME", savedState);
}

TEST(Lifetime, GuardsEndWithTheirOwnerOrWhenItIsRenewed) {
  Lifetime::Guard outlived;
  {
    Lifetime lifetime;
    const Lifetime::Guard before = lifetime.guard();
    EXPECT_TRUE(before);
    lifetime.renew();
    EXPECT_FALSE(before) << "a rebind ends the work begun before it";
    outlived = lifetime.guard();
    EXPECT_TRUE(outlived);
  }
  EXPECT_FALSE(outlived);
  EXPECT_FALSE(Lifetime::Guard{}) << "a guard never taken is not alive";

  Lifetime ended;
  const Lifetime::Guard guard = ended.guard();
  // Unlike renew(), after which new guards are alive, end() also leaves a guard taken later dead.
  ended.end();
  EXPECT_FALSE(guard);
  EXPECT_FALSE(ended.guard());
}
