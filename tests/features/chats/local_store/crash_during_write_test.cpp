#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstdio>

#include "features/chats/data/desktop_local_chat_store.h"
#include "features/chats/data/local_chat_file.h"
#include "local_store_support.h"
#include "support/run_task.h"

using namespace lumex;

namespace {

const char* const kChildPathVariable = "LUMEX_LOCAL_FILE_WRITER_PATH";
const QString kCrashPassphrase = QStringLiteral("crash-test");

void startWriter(QProcess& child, const QString& path) {
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert(kChildPathVariable, path);
  child.setProcessEnvironment(environment);
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=LocalChatFileCrash.ChildWriter"});
}

}  // namespace

// Runs only as the child of the test below: rewrites the file in a loop,
// each version one message longer, and reports every finished write. After
// each write the rows read their texts from the file written, so the next
// write copies them from it.
TEST(LocalChatFileCrash, ChildWriter) {
  const QString path = qEnvironmentVariable(kChildPathVariable);
  if (path.isEmpty()) GTEST_SKIP() << "runs only as the child of KillDuringWriteLeavesALoadableFile";
  const QByteArray key = LocalChatFile::keyFromPassphrase(kCrashPassphrase);
  LocalMessageTable table;
  const QString body(20000, QLatin1Char('x'));  // large enough that a write takes a while
  for (int i = 0;; ++i) {
    auto row = lumex::test::message("c1", QString("m%1").arg(i), i);
    row.ciphertext = body;
    table.append(row);
    table.adoptWrittenFile(LocalChatFile::writeDocument(path, {}, table.rows(), key));
    std::printf("written\n");
    std::fflush(stdout);
  }
}

TEST(LocalChatFileCrash, KillDuringWriteLeavesALoadableFile) {
  QTemporaryDir dir;
  const QString path = LocalChatFile::pathForUser(dir.path(), "u1");
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    QProcess child;
    startWriter(child, path);
    ASSERT_TRUE(child.waitForStarted());
    // Kill after a varying number of finished writes, while the next runs.
    int finished = 0;
    QByteArray output;
    while (finished < 3 + round * 7) {
      ASSERT_TRUE(child.waitForReadyRead(20000)) << child.readAllStandardError().toStdString();
      output += child.readAllStandardOutput();
      finished = static_cast<int>(output.count("written\n"));
    }
    child.kill();
    child.waitForFinished();

    const auto decrypted =
        LocalChatFile::decode(lumex::test::readAll(path), LocalChatFile::keyFromPassphrase(kCrashPassphrase));
    ASSERT_TRUE(decrypted.document);
    // The old or the new version: at least every reported write is there.
    EXPECT_GE(decrypted.document->messages->size(), finished);
    EXPECT_LE(decrypted.document->messages->size(), finished + 1);
    for (const LocalMessageRecord& row : decrypted.document->messages->toList())
      ASSERT_EQ(row.ciphertext.size(), 20000) << row.id.toStdString();
  }
}

namespace {

QStringList temporariesBeside(const QString& path) {
  const QFileInfo file(path);
  return file.absoluteDir().entryList({"." + file.fileName() + ".*"}, QDir::Files | QDir::Hidden);
}

}  // namespace

// Kills the writer after its temporary file appeared and before the rename,
// many times: the store opened afterwards holds the old or the new version,
// and nothing is left beside the file.
TEST(LocalChatFileCrash, KillInsideTheWriteWindowLeavesOldOrNewAndNoDebris) {
  QTemporaryDir dir;
  const QString path = LocalChatFile::pathForUser(dir.path(), "u1");
  const QString unrelated = QFileInfo(path).absoluteDir().filePath(".korvo_u1.enc.keep-me");
  QFile(unrelated).open(QIODevice::WriteOnly);
  int killedInWindow = 0;
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    QProcess child;
    startWriter(child, path);
    ASSERT_TRUE(child.waitForStarted());
    QByteArray output;
    int finished = 0;
    // Let a varying number of writes finish, then catch the next one with its
    // temporary on disk.
    while (finished < 1 + round % 4) {
      ASSERT_TRUE(child.waitForReadyRead(20000)) << child.readAllStandardError().toStdString();
      output += child.readAllStandardOutput();
      finished = static_cast<int>(output.count("written\n"));
    }
    QElapsedTimer waited;
    waited.start();
    while (temporariesBeside(path)
               .filter(QRegularExpression("^\\.korvo_u1\\.enc\\.[A-Za-z0-9]{6}$"))
               .isEmpty() &&
           waited.elapsed() < 10000) {
    }
    child.kill();
    child.waitForFinished();
    output += child.readAllStandardOutput();
    finished = static_cast<int>(output.count("written\n"));
    if (temporariesBeside(path).size() > 1) ++killedInWindow;

    auto store = DesktopLocalChatStore::create(kCrashPassphrase);
    lumex::test::runTask(store->open(path));
    const auto count = lumex::test::runTask(store->countChatMessages("c1"));
    EXPECT_GE(count, finished);
    EXPECT_LE(count, finished + 1);
    lumex::test::runTask(store->close());
    EXPECT_EQ(temporariesBeside(path), QStringList{QFileInfo(unrelated).fileName()});
  }
  // Most kills must land inside the window for the test to mean anything.
  EXPECT_GE(killedInWindow, 12);
}
