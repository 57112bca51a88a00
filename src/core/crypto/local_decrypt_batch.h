#pragma once
// Decrypting a page of local copies at once, in a worker that gets plain data
// (chat ids, raw chat keys, message ids, stored texts) and returns plaintexts.
// The worker touches no storage or service.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace lumex {

struct LocalDecryptJob {
  QString messageId;
  // A local copy {"n","c","m"} or a "[plain]" text.
  QString ciphertext;
};

struct LocalDecryptBatchInput {
  QString chatId;
  // The chat key's 32 raw bytes.
  QByteArray keyBytes;
  QList<LocalDecryptJob> jobs;
};

// One entry per job, in job order; nullopt where a job could not be opened.
using LocalDecryptBatchResult = QList<std::optional<QString>>;

// One chat's jobs. A failure touches only its own entry.
LocalDecryptBatchResult batchDecryptLocalMessages(const LocalDecryptBatchInput& batch);
// Every batch in order, one result list per batch.
QList<LocalDecryptBatchResult> batchDecryptLocalChats(const QList<LocalDecryptBatchInput>& batches);

// batchDecryptLocalChats in one background worker, awaited on the caller's
// event loop.
QCoro::Task<QList<LocalDecryptBatchResult>> decryptLocalChatsInBackground(
    QList<LocalDecryptBatchInput> batches);

}  // namespace lumex
