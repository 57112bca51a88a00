#include "core/crypto/local_decrypt_batch.h"

#include "core/crypto/background_worker.h"
#include "core/crypto/local_copy.h"

namespace lumex {

LocalDecryptBatchResult batchDecryptLocalMessages(const LocalDecryptBatchInput& batch) {
  LocalDecryptBatchResult results;
  results.reserve(batch.jobs.size());
  for (const LocalDecryptJob& job : batch.jobs) {
    if (auto plain = LocalCopy::plainText(job.ciphertext))
      results << std::move(plain);
    else
      results << LocalCopy::open(batch.keyBytes, batch.chatId, job.messageId, job.ciphertext);
  }
  return results;
}

QList<LocalDecryptBatchResult> batchDecryptLocalChats(const QList<LocalDecryptBatchInput>& batches) {
  QList<LocalDecryptBatchResult> results;
  results.reserve(batches.size());
  for (const LocalDecryptBatchInput& batch : batches) results << batchDecryptLocalMessages(batch);
  return results;
}

QCoro::Task<QList<LocalDecryptBatchResult>> decryptLocalChatsInBackground(
    QList<LocalDecryptBatchInput> batches) {
  auto job = [batches = std::move(batches)]() { return batchDecryptLocalChats(batches); };
  auto work = runInBackground(std::move(job));
  co_return co_await std::move(work);
}

}  // namespace lumex
