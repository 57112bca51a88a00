#pragma once
// One chat's messages page by page: its latest page when nothing of it is
// known, the catch-up from its complete-through time in pages, the search
// back for the message that opened a pairwise session, messages by id and
// older pages; each page fetched and handed to the merge.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "base/json/json.h"
#include "features/chats/data/chat_sync_marks.h"
#include "features/chats/sync/sync_merge.h"

namespace lumex {

class SyncChatRows;
class SyncSharedState;

class SyncPaging {
 public:
  static constexpr int latestPageSize = 50;
  static constexpr int sincePageSize = 200;
  // The complete-through time of a chat whose latest page was empty: its
  // whole history is caught up from the start.
  static constexpr qint64 emptyChatCompleteThroughMillis = 1;
  static constexpr int olderPageSize = 50;
  // A chat fetched for the first time whose messages from others cannot be
  // read (the message that opened the end-to-end session is older than the
  // latest page) is paged back at most this many older pages to find it.
  static constexpr int maxSessionSearchPages = 10;
  // One catch-up of a chat fetches at most this many pages since its
  // complete-through time; the rest waits for the next.
  static constexpr int maxCatchUpPages = 25;

  SyncPaging(SyncSharedState& state, SyncChatRows& rows, SyncMerge& merge);

  // The ids the server returned for the chat, in its order; empty when signed
  // out, for an empty id, the vault, or a failed or empty fetch.
  QCoro::Task<QStringList> syncChatMessages(QString chatId);
  // Up to 50 server messages older than `before`, merged; their ids.
  QCoro::Task<QStringList> loadOlderChatMessages(QString chatId, QDateTime before);

  // The chat's row, then its messages. `complete`, when given, is set when
  // the fetch got every message since the chat's complete-through time.
  QCoro::Task<> syncChatFromServer(QString chatId, std::shared_ptr<bool> complete);
  // The messages of `messageIds`, or without ids the chat's latest page or
  // its catch-up; their ids. `fetchedIds`, when given, gets the ids of every
  // message that the first fetch of a chat new here brought (its latest page
  // and the pages back to the session's opening), each merged or stored, once
  // that fetch has ended without a failure.
  QCoro::Task<QStringList> syncMessagesForChat(QString chatId, QStringList messageIds,
                                               std::shared_ptr<bool> complete,
                                               std::shared_ptr<QSet<QString>> fetchedIds = nullptr);

 private:
  // One page asked of the server and merged.
  struct FetchedPage {
    QStringList ids;
    // False when the server did not answer, or answered with an error.
    bool answered = false;
    // Messages in the answer, and the newest server creation time among them.
    qsizetype size = 0;
    std::optional<qint64> newestMillis;
  };
  // Server messages by id, as fetched.
  using KeptMessages = QHash<QString, Json>;

  // Where a catch-up of the chat starts: its complete-through time; without
  // one, the oldest stored message from others (the whole stored span is
  // fetched again); none for a chat with no such message.
  QCoro::Task<std::optional<qint64>> _catchUpStart(QString chatId, ChatSyncMark mark);
  // After a chat's first page (`me`: this account's user id; `fetched`: its
  // messages; `hold`: those of them held unread): pages back until a message from others can be read,
  // then merges those that waited for it, oldest first, from the copies
  // fetched on the way rather than fetching them twice.
  QCoro::Task<> _reachSessionOpening(QString chatId, QString me, std::shared_ptr<KeptMessages> fetched,
                                     std::shared_ptr<SyncMerge::Hold> hold);
  // With `keep`, the page's messages are also put there; with `hold`, it is
  // merged holding what cannot be read yet.
  QCoro::Task<FetchedPage> _fetchAndMergeMessages(QString chatId, std::optional<QDateTime> before,
                                                  QStringList ids, std::optional<int> limit,
                                                  std::optional<QDateTime> since,
                                                  std::shared_ptr<KeptMessages> keep = nullptr,
                                                  std::shared_ptr<SyncMerge::Hold> hold = nullptr);

  SyncSharedState& _s;
  SyncChatRows& _rows;
  SyncMerge& _merge;
};

}  // namespace lumex
