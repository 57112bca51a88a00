#pragma once
// Merging server messages into the local message file: one page at a time
// (key distributions first, the pairwise boxes read ahead on a worker, the
// UI thread answering between slices), one message with the rules that
// choose between the stored form and the server's, and what is remembered
// across runs (the last server ciphertext merged per message and the key
// distributions that wait for another try).

#include <qcoro/qcorotask.h>

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <optional>

#include "base/json/json.h"
#include "features/chats/data/local_chat_records.h"
#include "features/chats/sync/merge_memory.h"

namespace lumex {

class SyncSharedState;

class SyncMerge {
 public:
  // A key distribution that could not be checked is tried again at this many
  // later syncs at most; a try counts only when the server answered the
  // pull around it.
  static constexpr int maxDistributionRetries = 5;
  // The name of the local store's companion file that keeps `MergeMemory`.
  static constexpr const char* memoryCompanion = "merges";

  explicit SyncMerge(SyncSharedState& state);

  // Merges one page of server messages, the sessions they move saved at its
  // end; their ids.
  QCoro::Task<QStringList> mergePage(QString chatId, QList<Json> page);

  // Tries the waiting distributions again; those still waiting, uncounted.
  QCoro::Task<QList<QPair<QString, QString>>> retryPendingDistributions();
  // Counts one try of each distribution `tried` (chat and message id) once
  // the server is seen answering.
  void countTries(const QList<QPair<QString, QString>>& tried);
  qsizetype pendingDistributionCount() const { return _memory.pendingCount(); }

  // Writes the memory when it changed; a failed write is tried at the next.
  QCoro::Task<> saveMemory();

 private:
  QCoro::Task<> _mergeRemoteMessage(QString chatId, Json message);
  QCoro::Task<> _mergeIntoExisting(QString chatId, Json message, LocalMessageRecord stored);
  // The stored local copy with an update's changes that its writer may make.
  QCoro::Task<QString> _applyUpdateToLocalCopy(QString chatId, QString messageId, QString storedCopy,
                                               QString updateCopy, QString writer, bool writerIsAuthor);
  QCoro::Task<QString> _normalizeInboundCiphertext(QString chatId, QString messageId, QString senderId,
                                                   QString form);
  QCoro::Task<> _notifyMerged(QString chatId, Json message);
  // Loads the bound user's memory on first use after a change of user.
  QCoro::Task<> _ensureMemoryLoaded();

  SyncSharedState& _s;
  // The digest of the last server ciphertext merged per message (a new one
  // means the message was edited or voted on and must be read again), and
  // the distributions to try again; kept across runs.
  MergeMemory _memory;
  std::optional<QString> _memoryUserId;
  bool _savingMemory = false;
};

}  // namespace lumex
