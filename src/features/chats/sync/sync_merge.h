#pragma once
// Merging server messages into the local message file: one page at a time
// (key distributions first, the pairwise boxes read ahead on a worker, the
// UI thread answering between slices), one message with the rules that
// choose between the stored form and the server's, and what is remembered
// across runs (the last server ciphertext merged per message and the key
// distributions that wait for another try).

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "base/json/json.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "features/chats/data/local_chat_records.h"
#include "features/chats/sync/merge_memory.h"
#include "features/chats/sync/sync_engine_hooks.h"

namespace lumex {

// Whether a message's sender is someone other than this account: not its
// user id, not the local "me" of messages written here, not the server's
// "system".
inline bool isFromOthers(const QString& senderId, const QString& ownUserId) {
  return senderId != ownUserId && senderId != QLatin1String("me") && senderId != QLatin1String("system");
}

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

  // The messages from others that pages merged while paging back to a
  // session's opening would have stored as they came (not readable yet):
  // kept here instead, in the order they came, until the opening is read and
  // they are merged once, oldest first, or else stored as they came. A kill
  // meanwhile loses nothing: nothing from others older than a held message
  // is stored while it is held (any merge into the chat stores the older
  // held ones first), so the next catch-up fetches them again.
  struct HeldMessage {
    // As it would have been stored.
    LocalMessageRecord record;
    QString serverText;
    Json message;
  };
  class Hold {
   public:
    bool isEmpty() const { return _messages.isEmpty(); }
    bool holds(const QString& messageId) const { return _ids.contains(messageId); }
    const QList<HeldMessage>& messages() const { return _messages; }
    // All of them, in the order they came; the hold is empty after.
    QList<HeldMessage> takeAll();

   private:
    friend class SyncMerge;
    // A message held again replaces its older copy in its place.
    void _put(HeldMessage held);
    void _drop(const QString& messageId);
    QList<HeldMessage> _takeOlderThan(qint64 millis);

    QString _ownUserId;
    QList<HeldMessage> _messages;
    QSet<QString> _ids;
  };
  // One hold per chat at a time: none while the chat has one already.
  std::shared_ptr<Hold> beginHold(const QString& chatId, const QString& ownUserId);
  // Stores what is still held as it came and ends the hold.
  QCoro::Task<> endHold(QString chatId, std::shared_ptr<Hold> hold);
  // Ends the hold, dropping what it holds (the work stopped: the account was
  // left).
  void dropHold(const QString& chatId, const std::shared_ptr<Hold>& hold);

  // Merges one page of server messages, the sessions they move saved at its
  // end; their ids. With `hold`, the page's messages from others that would
  // be stored as they came go there instead, and the chat is not marked
  // synced at the page's end while any are held.
  QCoro::Task<QStringList> mergePage(QString chatId, QList<Json> page, std::shared_ptr<Hold> hold = nullptr);

  // Tries the waiting distributions again; those still waiting, uncounted.
  QCoro::Task<QList<QPair<QString, QString>>> retryPendingDistributions();
  // Counts one try of each distribution `tried` (chat and message id) once
  // the server is seen answering.
  void countTries(const QList<QPair<QString, QString>>& tried);
  qsizetype pendingDistributionCount() const { return _memory.pendingCount(); }

  // Writes the memory when it changed; a failed write is tried at the next.
  QCoro::Task<> saveMemory();

 private:
  QCoro::Task<> _mergeRemoteMessage(QString chatId, Json message, std::shared_ptr<Hold> hold);
  // Stores the held messages taken from a hold as they came.
  QCoro::Task<> _storeHeld(QString chatId, QList<HeldMessage> held);
  QCoro::Task<> _mergeIntoExisting(QString chatId, Json message, LocalMessageRecord stored,
                                   FetchedWriterRights rights);
  // The stored local copy with an update's changes that its writer may make.
  QCoro::Task<QString> _applyUpdateToLocalCopy(QString chatId, QString messageId, QString storedCopy,
                                               QString updateCopy, QString writer, bool writerIsAuthor);
  QCoro::Task<QString> _normalizeInboundCiphertext(QString chatId, QString messageId, QString senderId,
                                                   QString form);
  QCoro::Task<> _notifyMerged(QString chatId, Json message);
  // What the sender and the writer of a fetched message may do in the chat
  // (both must be allowed).
  QCoro::Task<FetchedWriterRights> _writerRights(QString chatId, Json message);
  // Loads the bound user's memory on first use after a change of user.
  QCoro::Task<> _ensureMemoryLoaded();

  SyncSharedState& _s;
  // The digest of the last server ciphertext merged per message (a new one
  // means the message was edited or voted on and must be read again), and
  // the distributions to try again; kept across runs.
  MergeMemory _memory;
  std::optional<QString> _memoryUserId;
  bool _savingMemory = false;
  QHash<QString, std::shared_ptr<Hold>> _holds;
};

}  // namespace lumex
