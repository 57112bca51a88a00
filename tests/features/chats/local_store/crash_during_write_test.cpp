#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <cstdio>

#include "features/chats/data/local_chat_file.h"
#include "local_store_support.h"

using namespace lumex;

namespace {

const char* const kChildPathVariable = "LUMEX_LOCAL_FILE_WRITER_PATH";
const QString kPassphrase = QStringLiteral("crash-test");

}  // namespace

// Runs only as the child of the test below: rewrites the file in a loop,
// each version one message longer, and reports every finished write.
TEST(LocalChatFileCrash, ChildWriter) {
  const QString path = qEnvironmentVariable(kChildPathVariable);
  if (path.isEmpty()) GTEST_SKIP() << "runs only as the child of KillDuringWriteLeavesALoadableFile";
  const QByteArray key = LocalChatFile::keyFromPassphrase(kPassphrase);
  LocalMessageTable table;
  const QString body(20000, QLatin1Char('x'));  // large enough that a write takes a while
  for (int i = 0;; ++i) {
    auto row = lumex::test::message("c1", QString("m%1").arg(i), i);
    row.ciphertext = body;
    table.append(row);
    LocalChatFile::writeAtomically(path,
                                   LocalChatFile::encrypt(LocalChatFile::serialize({}, table.rows()), key));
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
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kChildPathVariable, path);
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=LocalChatFileCrash.ChildWriter"});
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
        LocalChatFile::decode(lumex::test::readAll(path), LocalChatFile::keyFromPassphrase(kPassphrase));
    ASSERT_TRUE(decrypted.document);
    // The old or the new version: at least every reported write is there.
    EXPECT_GE(decrypted.document->messages->size(), finished);
    EXPECT_LE(decrypted.document->messages->size(), finished + 1);
  }
}
