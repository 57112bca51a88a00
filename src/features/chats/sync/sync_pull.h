#pragma once
// Pulling server state: the chat list with its purge, new chats' messages a
// few at a time, the sync log from the account's cursor with the catch-ups
// it marks, and realtime events.

#include <qcoro/qcorotask.h>

#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>

#include "base/json/json.h"

namespace lumex {

class SyncChatRows;
class SyncMerge;
class SyncPaging;
class SyncSharedState;

class SyncPull {
 public:
  // Chats the log names, caught up a few at a time.
  static constexpr int maxParallelChatFetches = 4;
  // Chats new here, fetched a few at a time: as many as Qt's network access
  // opens connections to one server (more would only queue there). Each
  // waits on its pages one after another, the session's opening paged back
  // to, while the others' pages merge.
  static constexpr int maxParallelNewChatFetches = 6;

  SyncPull(SyncSharedState& state, SyncChatRows& rows, SyncPaging& paging, SyncMerge& merge);

  // The chat list, the purge of chats the server no longer lists, new chats'
  // messages and the sync log from the account's cursor. Nothing when signed
  // out. A failed chat list, purge, cursor read or log fetch reaches the caller.
  QCoro::Task<> syncChatsPull();
  // Follows one realtime event: the messages it names (none: the latest)
  // of a chat held here, or the whole chat when it is new here; an event
  // that names no chat pulls everything when its frame's kind is
  // "ciphertext" or "state".
  QCoro::Task<> handleRealtimeSync(QString kind, QString chatId, QString messageId);

 private:
  // The messages that the first fetch of each chat new here brought in this
  // pull, by chat: the log's items that name them need nothing more.
  using FetchedInPull = QHash<QString, QSet<QString>>;

  QCoro::Task<> _syncMessagesParallel(QStringList chatIds, std::shared_ptr<FetchedInPull> fetched);
  QCoro::Task<> _syncMessagesWorker(std::shared_ptr<QStringList> chatIds, std::shared_ptr<qsizetype> next,
                                    std::shared_ptr<FetchedInPull> fetched);
  // Catches up chats the log names, a few at a time; each one complete goes
  // into `caughtUp`. Stops (account switched, client going) end the run and
  // reach the caller once every worker has ended; other failures are logged.
  QCoro::Task<> _catchUpChatsParallel(QStringList chatIds, std::shared_ptr<QSet<QString>> caughtUp);
  QCoro::Task<> _catchUpChatsWorker(std::shared_ptr<QStringList> chatIds, std::shared_ptr<qsizetype> next,
                                    std::shared_ptr<QSet<QString>> caughtUp,
                                    std::shared_ptr<std::exception_ptr> stopped);
  // `tried`: the key distributions tried again in this pull and still
  // waiting, counted once the log's answer shows the server answering.
  // `log`: the log of `user` from its cursor, asked for already.
  QCoro::Task<> _replaySyncLog(QList<QPair<QString, QString>> tried, QString user,
                               std::shared_ptr<QCoro::Task<QList<Json>>> log,
                               std::shared_ptr<FetchedInPull> fetched);
  // Catches up the chats marked for it that this pull's log did not name.
  QCoro::Task<> _serveCatchUps(QSet<QString> triedNow);
  // Whether the item names a message that `fetched` holds.
  static bool _fetchedInPull(const Json& item, const FetchedInPull& fetched);
  // Whether applying the item would do more than move the cursor.
  static bool _syncItemDoesWork(const Json& item, const QSet<QString>& caughtUp,
                                const FetchedInPull& fetched);
  QCoro::Task<> _applySyncItem(Json item, std::shared_ptr<QSet<QString>> caughtUp);

  SyncSharedState& _s;
  SyncChatRows& _rows;
  SyncPaging& _paging;
  SyncMerge& _merge;
};

}  // namespace lumex
