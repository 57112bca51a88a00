#include "features/chats/sync/sync_paging.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <utility>

#include "core/api/api_exception.h"
#include "core/api/korvo_api.h"
#include "core/crypto/chat_crypto_service.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/time/date_texts.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/sync/sync_chat_rows.h"
#include "features/chats/sync/sync_merge.h"
#include "features/chats/sync/sync_shared_state.h"
#include "platform/log.h"
#include "platform/turn_budget.h"

namespace lumex {

namespace {

QString isoUtc(const QDateTime& time) {
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

}  // namespace

SyncPaging::SyncPaging(SyncSharedState& state, SyncChatRows& rows, SyncMerge& merge)
    : _s(state), _rows(rows), _merge(merge) {}

// ---- Entry points ----

QCoro::Task<> SyncPaging::syncChatFromServer(QString chatId, std::shared_ptr<bool> complete) {
  const auto alive = _s.guard();
  const bool listed = co_await _rows.refreshChatRow(chatId);
  if (!alive) alive.throwStopped();
  if (!listed) {
    // The vault is never synced, so nothing is left to catch up.
    const ChatSyncMark none;
    co_await _s.localDb.setChatSyncMark(chatId, none);
    co_return;
  }
  const QStringList noIds;
  co_await syncMessagesForChat(chatId, noIds, complete);
  if (!alive) alive.throwStopped();
}

QCoro::Task<QStringList> SyncPaging::syncChatMessages(QString chatId) {
  if (chatId.isEmpty()) co_return QStringList();
  const auto alive = _s.guard();
  const bool signedIn = co_await _s.auth.isLoggedIn();
  if (!alive) alive.throwStopped();
  if (!signedIn) co_return QStringList();
  const bool listed = co_await _rows.refreshChatRow(chatId);
  if (!alive) alive.throwStopped();
  if (!listed) co_return QStringList();
  const QStringList noIds;
  const std::shared_ptr<bool> noReport;
  QStringList ids = co_await syncMessagesForChat(chatId, noIds, noReport);
  if (!alive) alive.throwStopped();
  co_await _merge.saveMemory();
  co_return ids;
}

QCoro::Task<QStringList> SyncPaging::loadOlderChatMessages(QString chatId, QDateTime before) {
  if (chatId.isEmpty()) co_return QStringList();
  const auto alive = _s.guard();
  const bool signedIn = co_await _s.auth.isLoggedIn();
  if (!alive) alive.throwStopped();
  if (!signedIn) co_return QStringList();
  // The server keeps finer times than the millisecond asked by: "before" the
  // next millisecond, so messages of the boundary's own millisecond come
  // too; those already shown are merged again harmlessly and the caller
  // leaves out the ids it holds.
  const std::optional<QDateTime> from = before.addMSecs(1);
  const QStringList noIds;
  const std::optional<int> limit = olderPageSize;
  const std::optional<QDateTime> noSince;
  const FetchedPage page = co_await _fetchAndMergeMessages(chatId, from, noIds, limit, noSince);
  if (!alive) alive.throwStopped();
  QStringList ids = page.ids;
  co_await _merge.saveMemory();
  co_return ids;
}

// ---- One chat ----

QCoro::Task<QStringList> SyncPaging::syncMessagesForChat(QString chatId, QStringList messageIds,
                                                         std::shared_ptr<bool> complete,
                                                         std::shared_ptr<QSet<QString>> fetchedIds) {
  const std::optional<QDateTime> noTime;
  const QStringList noIds;
  const auto alive = _s.guard();
  if (!messageIds.isEmpty()) {
    // Messages by id say nothing of those around them (missed while the
    // socket was down): the chat's complete-through time stays.
    const std::optional<int> noLimit;
    const FetchedPage page = co_await _fetchAndMergeMessages(chatId, noTime, messageIds, noLimit, noTime);
    if (!alive) alive.throwStopped();
    // Refused, or answered without a message asked for (not there yet, or
    // held back): the chat's catch-up fetches it.
    const bool allCame = std::all_of(messageIds.cbegin(), messageIds.cend(),
                                     [&page](const QString& id) { return page.ids.contains(id); });
    if (!page.answered || !allCame) {
      const QStringList failed{chatId};
      co_await _s.localDb.markChatsNeedingCatchUp(failed);
      if (!alive) alive.throwStopped();
    }
    QStringList ids = page.ids;
    co_return ids;
  }

  ChatSyncMark mark = co_await _s.localDb.chatSyncMark(chatId);
  if (!alive) alive.throwStopped();
  QStringList ids;
  bool caughtUp = false;
  std::exception_ptr failure;
  try {
    std::optional<qint64> since = co_await _catchUpStart(chatId, mark);
    if (!alive) alive.throwStopped();
    if (!since) {
      const std::optional<int> limit = latestPageSize;
      auto fetched = std::make_shared<KeptMessages>();
      // Nothing from others is stored here yet: what cannot be read waits
      // in memory for the session's opening instead of being stored twice.
      const QString me = (co_await _s.auth.readActiveUserId()).value_or(QString());
      if (!alive) alive.throwStopped();
      const Lifetime::Guard engine = _s.lifetime.guard();
      const std::shared_ptr<SyncMerge::Hold> hold = _merge.beginHold(chatId, me);
      std::exception_ptr pagingFailure;
      FetchedPage page;
      try {
        page = co_await _fetchAndMergeMessages(chatId, noTime, noIds, limit, noTime, fetched, hold);
        if (!alive) alive.throwStopped();
        if (page.size >= latestPageSize) {
          co_await _reachSessionOpening(chatId, me, fetched, hold);
          if (!alive) alive.throwStopped();
        }
      } catch (...) {
        pagingFailure = std::current_exception();
      }
      if (SyncSharedState::isStopping(pagingFailure)) {
        if (engine) _merge.dropHold(chatId, hold);
        std::rethrow_exception(pagingFailure);
      }
      // What still waits is stored as it came before the chat's mark moves.
      co_await _merge.endHold(chatId, hold);
      if (!alive) alive.throwStopped();
      if (pagingFailure && !page.answered) std::rethrow_exception(pagingFailure);
      ids = page.ids;
      // The latest page is whole up to the server's present.
      caughtUp = page.answered;
      if (page.newestMillis) {
        mark.completeThroughMillis = std::max(mark.completeThroughMillis, *page.newestMillis);
      } else if (page.answered && page.size == 0 && mark.completeThroughMillis <= 0) {
        // The chat held nothing: whatever comes later is caught up from its
        // start, also once a message of it was fetched by id (that one says
        // nothing of those before it).
        mark.completeThroughMillis = emptyChatCompleteThroughMillis;
      }
      if (pagingFailure) std::rethrow_exception(pagingFailure);
      if (fetchedIds) {
        for (auto it = fetched->cbegin(); it != fetched->cend(); ++it) fetchedIds->insert(it.key());
      }
      // The copies kept on the way take milliseconds to free.
      if (fetched.use_count() == 1) co_await TurnBudget::release(std::move(*fetched));
      if (!alive) alive.throwStopped();
    } else {
      QSet<QString> held;
      for (int pages = 0; pages < maxCatchUpPages; ++pages) {
        const std::optional<QDateTime> from = QDateTime::fromMSecsSinceEpoch(*since, Qt::UTC);
        const std::optional<int> limit = sincePageSize;
        const FetchedPage page = co_await _fetchAndMergeMessages(chatId, noTime, noIds, limit, from);
        if (!alive) alive.throwStopped();
        if (!page.answered) break;
        for (const QString& id : page.ids) {
          if (!held.contains(id)) ids.append(id);
          held.insert(id);
        }
        // A page from `since` holds every message from there up to its
        // newest one; that millisecond is asked again ("since" includes it)
        // in case the limit cut through it.
        const qint64 newest = std::max(page.newestMillis.value_or(*since), *since);
        mark.completeThroughMillis = std::max(mark.completeThroughMillis, newest);
        // Short: nothing newer. No progress: more messages share one
        // millisecond than a page holds, and no "since" gets past them.
        if (page.size < sincePageSize || newest <= *since) {
          caughtUp = true;
          break;
        }
        since = newest;
      }
    }
  } catch (...) {
    failure = std::current_exception();
    if (SyncSharedState::isStopping(failure)) throw;
  }
  mark.needsCatchUp = !caughtUp;
  co_await _s.localDb.setChatSyncMark(chatId, mark);
  if (!alive) alive.throwStopped();
  if (failure) std::rethrow_exception(failure);
  if (complete && caughtUp) *complete = true;
  co_return ids;
}

QCoro::Task<> SyncPaging::_reachSessionOpening(QString chatId, QString me,
                                               std::shared_ptr<KeptMessages> fetched,
                                               std::shared_ptr<SyncMerge::Hold> hold) {
  // Only the latest page of a chat new here is fetched. A pairwise session
  // starts with the message that carries the key agreement; when that one is
  // older than the page, nothing of the chat can be read until it is found.
  // The pages on the way are merged holding what cannot be read yet (when
  // the chat has a hold): it is merged once the opening is read, not stored
  // first and merged again.
  const auto alive = _s.guard();
  // A local of the body for the lambda, not the parameter (coroutine traps).
  const QString own = me;
  auto fromOthers = [&own](const LocalMessageRecord& row) {
    return isFromOthers(row.senderId, own) && !row.isDeletedForAll;
  };
  auto waitingRows = [&fromOthers](const QList<LocalMessageRecord>& rows, bool& anyRead) {
    QList<LocalMessageRecord> waiting;
    anyRead = false;
    for (const LocalMessageRecord& row : rows) {
      if (!fromOthers(row)) continue;
      if (E2eeMessageCrypto::isProductionWireStored(row.ciphertext)) {
        waiting.append(row);
      } else if (ChatCryptoService::looksLikeLocalPayload(row.ciphertext)) {
        anyRead = true;
      }
    }
    return waiting;
  };
  auto isHolding = [&hold]() { return hold && !hold->isEmpty(); };

  QList<LocalMessageRecord> rows = co_await _s.localDb.listChatMessages(chatId);
  if (!alive) alive.throwStopped();
  bool anyRead = false;
  if ((waitingRows(rows, anyRead).isEmpty() && !isHolding()) || anyRead) co_return;

  for (int page = 0; page < maxSessionSearchPages; ++page) {
    qint64 oldest = std::numeric_limits<qint64>::max();
    for (const LocalMessageRecord& row : rows) {
      if (row.senderId != QLatin1String("system")) oldest = std::min(oldest, row.createdAtMillis);
    }
    if (hold) {
      for (const SyncMerge::HeldMessage& held : hold->messages())
        oldest = std::min(oldest, held.record.createdAtMillis);
    }
    if (oldest == std::numeric_limits<qint64>::max()) break;
    // One millisecond later: the server keeps finer times, and messages of
    // the oldest one's millisecond must not fall between the pages.
    const std::optional<QDateTime> before = QDateTime::fromMSecsSinceEpoch(oldest + 1, Qt::UTC);
    const QStringList noIds;
    const std::optional<int> limit = olderPageSize;
    const std::optional<QDateTime> noSince;
    const FetchedPage older =
        co_await _fetchAndMergeMessages(chatId, before, noIds, limit, noSince, fetched, hold);
    if (!alive) alive.throwStopped();
    rows = co_await _s.localDb.listChatMessages(chatId);
    if (!alive) alive.throwStopped();
    waitingRows(rows, anyRead);
    if (anyRead || older.size < olderPageSize) break;
  }
  // Not found: what is held is stored as it came by the hold's end.
  if (!anyRead) co_return;

  // Read again, oldest first, those that came before the session was found:
  // each is merged through the usual path once more, from the copy fetched
  // on the way (seconds ago); one that was not fetched here is fetched by id.
  // The held ones are merged for the first time, in the same order.
  struct Waiting {
    qint64 createdAtMillis = 0;
    QString id;
    std::optional<Json> held;
  };
  QList<Waiting> waiting;
  QSet<QString> storedIds;
  for (const LocalMessageRecord& row : rows) storedIds.insert(row.id);
  for (const LocalMessageRecord& row : waitingRows(rows, anyRead))
    waiting.append(Waiting{row.createdAtMillis, row.id, std::nullopt});
  if (hold) {
    for (SyncMerge::HeldMessage& held : hold->takeAll()) {
      // Stored meanwhile: read by a later page, or still waiting above.
      if (storedIds.contains(held.record.id)) continue;
      waiting.append(Waiting{held.record.createdAtMillis, held.record.id, std::move(held.message)});
    }
  }
  std::stable_sort(waiting.begin(), waiting.end(),
                   [](const Waiting& a, const Waiting& b) { return a.createdAtMillis < b.createdAtMillis; });
  QList<Json> again;
  QStringList unfetched;
  for (Waiting& message : waiting) {
    if (message.held) {
      again.append(std::move(*message.held));
      continue;
    }
    const auto kept = fetched->find(message.id);
    if (kept != fetched->end()) {
      again.append(std::move(*kept));
    } else {
      unfetched.append(message.id);
    }
  }
  fetched.reset();
  for (qsizetype at = 0; at < again.size(); at += olderPageSize) {
    // Moved, not copied: each is merged once from here.
    QList<Json> page;
    page.reserve(std::min<qsizetype>(olderPageSize, again.size() - at));
    for (qsizetype i = at; i < std::min<qsizetype>(at + olderPageSize, again.size()); ++i)
      page.append(std::move(again[i]));
    co_await _merge.mergePage(chatId, std::move(page));
    if (!alive) alive.throwStopped();
  }
  for (qsizetype at = 0; at < unfetched.size(); at += olderPageSize) {
    const QStringList ids = unfetched.mid(at, olderPageSize);
    const std::optional<QDateTime> noTime;
    const std::optional<int> noLimit;
    co_await _fetchAndMergeMessages(chatId, noTime, ids, noLimit, noTime);
    if (!alive) alive.throwStopped();
  }
}

QCoro::Task<std::optional<qint64>> SyncPaging::_catchUpStart(QString chatId, ChatSyncMark mark) {
  if (mark.completeThroughMillis > 0) co_return mark.completeThroughMillis;
  // No time known (a chat new here, or its mark was lost): the messages
  // stored already may have gaps, so everything from the oldest one is asked
  // again. Server times only: the user's own messages carry this computer's
  // clock until the server has them.
  const auto alive = _s.guard();
  const QString me = (co_await _s.auth.readActiveUserId()).value_or(QString());
  if (!alive) alive.throwStopped();
  const QList<LocalMessageRecord> rows = co_await _s.localDb.listChatMessages(chatId);
  if (!alive) alive.throwStopped();
  std::optional<qint64> oldest;
  for (const LocalMessageRecord& row : rows) {
    if (!isFromOthers(row.senderId, me)) continue;
    if (!oldest || row.createdAtMillis < *oldest) oldest = row.createdAtMillis;
  }
  co_return oldest;
}

// ---- One page ----

QCoro::Task<SyncPaging::FetchedPage> SyncPaging::_fetchAndMergeMessages(
    QString chatId, std::optional<QDateTime> before, QStringList ids, std::optional<int> limit,
    std::optional<QDateTime> since, std::shared_ptr<KeptMessages> keep,
    std::shared_ptr<SyncMerge::Hold> hold) {
  std::optional<QString> beforeText;
  if (before) beforeText = isoUtc(*before);
  std::optional<QString> sinceText;
  if (since) sinceText = isoUtc(*since);
  QList<Json> page;
  FetchedPage fetched;
  const auto alive = _s.guard();
  // Nothing is asked for a chat once its account was left: the request
  // would carry whichever account is signed in now.
  if (!alive) alive.throwStopped();
  try {
    page = co_await _s.api.getMessages(chatId, beforeText, ids, limit, sinceText);
  } catch (const RequestCancelledError&) {
    // The client is going away, and this object may be gone with it.
    throw;
  } catch (...) {
    // Not answered: the caller leaves the chat marked for its catch-up.
    logCaught(lumexChatsLog(), "fetch a chat's messages", std::current_exception());
    co_return fetched;
  }
  if (!alive) alive.throwStopped();
  fetched.answered = true;
  fetched.size = page.size();
  if (page.isEmpty()) co_return fetched;

  for (const Json& message : page) {
    // Keeping copies of a page takes a while: the UI thread answers between.
    if (keep && TurnBudget::due()) {
      co_await TurnBudget::yield();
      if (!alive) alive.throwStopped();
    }
    if (const Json* created = member(message, "createdAt"); created && created->is_string()) {
      if (const std::optional<qint64> millis = parseUtcIsoMillis(stringValue(*created))) {
        if (!fetched.newestMillis || *millis > *fetched.newestMillis) fetched.newestMillis = millis;
      }
    }
    if (keep) {
      const QString id = textOr(message, "id", QString());
      if (!id.isEmpty()) keep->insert(id, message);
    }
  }
  fetched.ids = co_await _merge.mergePage(chatId, std::move(page), hold);
  co_return fetched;
}

}  // namespace lumex
