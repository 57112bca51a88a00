#include "core/crypto/local_decrypt_batch.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "core/crypto/background_worker.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/local_copy.h"
#include "tests/support/run_task.h"

using namespace lumex;
using lumex::test::runTask;

namespace {

std::string described(const LocalDecryptBatchResult& results) {
  std::string text;
  for (const auto& entry : results) text += (entry ? entry->toStdString() : std::string("<none>")) + "|";
  return text;
}

}  // namespace

TEST(LocalDecryptBatch, OneEntryPerJobAndFailuresStayLocal) {
  const QByteArray key = secureRandomBytes(32);
  const LocalDecryptBatchInput batch{"chat",
                                     key,
                                     {
                                         {"m1", LocalCopy::seal(key, "chat", "m1", "первое")},
                                         {"m2", "[plain]второе"},
                                         {"m3", R"({"alg":"signal-ratchet-v1","kid":"k","iv":"i","ct":"c"})"},
                                         {"m4", LocalCopy::seal(key, "other", "m4", "чужое")},
                                         {"m5", LocalCopy::seal(key, "chat", "m1", "not for m5")},
                                         {"m6", "not json"},
                                     }};
  EXPECT_EQ(described(batchDecryptLocalMessages(batch)), "первое|второе|<none>|<none>|<none>|<none>|");

  LocalDecryptBatchInput wrongKey = batch;
  wrongKey.keyBytes = secureRandomBytes(32);
  EXPECT_EQ(described(batchDecryptLocalMessages(wrongKey)), "<none>|второе|<none>|<none>|<none>|<none>|");
  LocalDecryptBatchInput shortKey = batch;
  shortKey.keyBytes = QByteArray(5, 'k');
  EXPECT_EQ(described(batchDecryptLocalMessages(shortKey)), "<none>|второе|<none>|<none>|<none>|<none>|");

  // No jobs needs no usable key.
  EXPECT_TRUE(batchDecryptLocalMessages({"chat", QByteArray(), {}}).isEmpty());
}

TEST(LocalDecryptBatch, BackgroundRunAnswersEveryBatchInOrder) {
  const QByteArray keyA = secureRandomBytes(32);
  const QByteArray keyB = secureRandomBytes(32);
  QList<LocalDecryptBatchInput> batches = {
      {"empty", QByteArray(), {}},
      {"A",
       keyA,
       {{"1", LocalCopy::seal(keyA, "A", "1", "a1")}, {"2", LocalCopy::seal(keyA, "A", "2", "a2")}}},
      {"B",
       keyB,
       {{"1", LocalCopy::seal(keyB, "B", "1", "b1")}, {"2", LocalCopy::seal(keyA, "A", "2", "a2")}}},
  };
  const auto results = runTask(decryptLocalChatsInBackground(batches));
  ASSERT_EQ(results.size(), 3);
  EXPECT_TRUE(results[0].isEmpty());
  EXPECT_EQ(described(results[1]), "a1|a2|");
  EXPECT_EQ(described(results[2]), "b1|<none>|");
  // The caller's own copy of the input is untouched by the worker.
  EXPECT_EQ(results, batchDecryptLocalChats(batches));
}

TEST(BackgroundWorker, RunsTheJobOffTheEventLoopThreadAndResumesOnIt) {
  QThread* const uiThread = QCoreApplication::instance()->thread();
  ASSERT_EQ(QThread::currentThread(), uiThread);
  auto probe = []() -> QCoro::Task<std::pair<QThread*, QThread*>> {
    QThread* worker = co_await runInBackground([] { return QThread::currentThread(); });
    co_return std::make_pair(worker, QThread::currentThread());
  };
  const auto [workerThread, resumedOn] = runTask(probe());
  EXPECT_NE(workerThread, uiThread);
  EXPECT_EQ(resumedOn, uiThread);
}
