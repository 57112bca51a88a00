#pragma once
// Decrypting a page of local copies at once, in a worker that gets plain data
// (chat ids, raw chat keys, message ids, stored texts) and returns plaintexts.
// The worker touches no storage or service.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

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

// A local copy as the local store holds it: message id and copy as UTF-8.
struct StoredLocalCopy {
  QByteArrayView messageId;
  QByteArrayView stored;
};

// The plaintexts of stored copies in one text, one after another, each
// followed by a zero character.
struct OpenedLocalCopies {
  QString texts;
  // Per copy, in order, the length of its text in `texts` (without the
  // zero); -1 where it did not open, and then nothing is in `texts` for it.
  std::vector<qsizetype> lengths;
};

// Opens copies of one chat straight from the store's bytes, each bound to
// its message id followed by `idSuffix`: answers as batchDecryptLocalMessages
// does for their text, with no text made of a copy in the store's own shape
// and no allocation per copy. The texts keep no spare room.
OpenedLocalCopies openStoredLocalCopies(QByteArrayView key, const QString& chatId, QByteArrayView idSuffix,
                                        const std::vector<StoredLocalCopy>& copies);

// batchDecryptLocalChats in one background worker, awaited on the caller's
// event loop.
QCoro::Task<QList<LocalDecryptBatchResult>> decryptLocalChatsInBackground(
    QList<LocalDecryptBatchInput> batches);

}  // namespace lumex
