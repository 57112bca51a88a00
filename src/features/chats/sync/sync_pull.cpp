#include "features/chats/sync/sync_pull.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/api/api_exception.h"
#include "core/api/korvo_api.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/sync/message_merge_rules.h"
#include "features/chats/sync/sync_chat_rows.h"
#include "features/chats/sync/sync_merge.h"
#include "features/chats/sync/sync_paging.h"
#include "features/chats/sync/sync_shared_state.h"
#include "platform/log.h"
#include "platform/turn_budget.h"

namespace lumex {

namespace {

const QSet<QString>& membershipEvents() {
  static const QSet<QString> events{
      QStringLiteral("group_member_joined"), QStringLiteral("group_member_left"),
      QStringLiteral("group_member_kicked"), QStringLiteral("group_updated"),
      QStringLiteral("group_created"),       QStringLiteral("channel_created")};
  return events;
}

}  // namespace

SyncPull::SyncPull(SyncSharedState& state, SyncChatRows& rows, SyncPaging& paging, SyncMerge& merge)
    : _s(state), _rows(rows), _paging(paging), _merge(merge) {}

// ---- The full pull ----

QCoro::Task<> SyncPull::syncChatsPull() {
  const auto alive = _s.guard();
  const bool signedIn = co_await _s.auth.isLoggedIn();
  if (!alive) alive.throwStopped();
  if (!signedIn) co_return;
  // The rows held before the server's list is asked for: only those can be
  // missing from it for being gone. A chat stored meanwhile (its realtime
  // event, another pull) is newer than the list and stays.
  const QList<LocalChatRecord> held = co_await _s.localDb.listChats();
  if (!alive) alive.throwStopped();
  QSet<QString> listedFrom;
  listedFrom.reserve(held.size());
  for (const LocalChatRecord& chat : held) listedFrom.insert(chat.id);
  const QList<Json> chats = co_await _rows.fetchChatListAndSyncMembers();
  if (!alive) alive.throwStopped();
  // After the server has answered: a pull with the network down ends above
  // and tries nothing.
  const QList<QPair<QString, QString>> tried = co_await _merge.retryPendingDistributions();
  if (!alive) alive.throwStopped();

  QSet<QString> retained;
  for (const Json& chat : chats) {
    const QString chatId = SyncChatRows::chatIdOf(chat);
    if (chatId.isEmpty() || MessageMergeRules::isVaultChat(chat)) continue;
    if (_s.hooks.isChatHidden && _s.hooks.isChatHidden(chatId)) continue;
    retained.insert(chatId);
  }
  const QStringList removed = co_await _s.localDb.purgeChatsExcept(retained, listedFrom);
  if (!alive) alive.throwStopped();
  if (!removed.isEmpty() && _s.hooks.purgeOrphanLocalChats) {
    co_await _s.hooks.purgeOrphanLocalChats(removed);
    if (!alive) alive.throwStopped();
  }

  QSet<QString> localIds;
  const QList<LocalChatRecord> local = co_await _s.localDb.listChats();
  if (!alive) alive.throwStopped();
  for (const LocalChatRecord& chat : local) localIds.insert(chat.id);

  QStringList newChats;
  // The chats whose rows and members this pull brought up to date: syncing
  // their messages below does not ask the server for the chat list again.
  auto refreshed = std::make_shared<QSet<QString>>();
  for (const Json& chat : chats) {
    const QString chatId = SyncChatRows::chatIdOf(chat);
    if (!retained.contains(chatId)) continue;
    const bool isNew = !localIds.contains(chatId);
    bool stored = false;
    try {
      stored = co_await _rows.upsertRemoteChatSummary(chat);
    } catch (...) {
      // One broken row does not stop the others.
      SyncSharedState::dropUnlessStopping("store a listed chat's row");
    }
    if (!alive) alive.throwStopped();
    if (stored) refreshed->insert(chatId);
    if (isNew && stored && !newChats.contains(chatId)) newChats.append(chatId);
  }
  const SyncChatRows::RefreshedInPull pullRows(_rows, refreshed);
  // Read and written for the account the pull started under, whichever is
  // active by the time a write comes.
  const QString user = (co_await _s.auth.readActiveUserId()).value_or(QString());
  if (!alive) alive.throwStopped();
  // The sync log is asked for before the new chats' pages and comes while
  // they are fetched; it is applied after them, as if asked for then: what
  // it names was written before any of those pages was asked for.
  std::shared_ptr<QCoro::Task<QList<Json>>> log;
  if (!user.isEmpty()) {
    const QString cursor = (co_await _s.auth.readSyncSinceForUser(user)).value_or(QString());
    if (!alive) alive.throwStopped();
    log = std::make_shared<QCoro::Task<QList<Json>>>(_s.api.syncPull(cursor));
  }
  auto fetched = std::make_shared<FetchedInPull>();
  if (!newChats.isEmpty()) {
    co_await _syncMessagesParallel(newChats, fetched);
    if (!alive) alive.throwStopped();
  }

  if (log) {
    co_await _replaySyncLog(tried, user, log, fetched);
    if (!alive) alive.throwStopped();
  }
  // Once per pull rather than per page: a pull cut short saves at the next.
  co_await _merge.saveMemory();
}

QCoro::Task<> SyncPull::_syncMessagesParallel(QStringList chatIds, std::shared_ptr<FetchedInPull> fetched) {
  auto shared = std::make_shared<QStringList>(std::move(chatIds));
  auto next = std::make_shared<qsizetype>(0);
  const qsizetype workers = std::min<qsizetype>(maxParallelNewChatFetches, shared->size());
  std::vector<QCoro::Task<>> running;
  running.reserve(static_cast<size_t>(workers));
  for (qsizetype i = 0; i < workers; ++i) running.push_back(_syncMessagesWorker(shared, next, fetched));
  const auto alive = _s.guard();
  for (QCoro::Task<>& worker : running) co_await worker;
  if (!alive) alive.throwStopped();
}

QCoro::Task<> SyncPull::_syncMessagesWorker(std::shared_ptr<QStringList> chatIds,
                                            std::shared_ptr<qsizetype> next,
                                            std::shared_ptr<FetchedInPull> fetched) {
  const auto alive = _s.guard();
  while (*next < chatIds->size()) {
    const QString chatId = chatIds->at((*next)++);
    try {
      const QStringList noIds;
      const std::shared_ptr<bool> noReport;
      auto ids = std::make_shared<QSet<QString>>();
      co_await _paging.syncMessagesForChat(chatId, noIds, noReport, ids);
      if (!alive) co_return;
      if (!ids->isEmpty()) fetched->insert(chatId, std::move(*ids));
    } catch (const RequestCancelledError&) {
      // Every worker ends here; the one awaiting them all reports it.
      co_return;
    } catch (const AccountSwitchedError&) {
      co_return;
    } catch (...) {
      // The chat catches up at its next event or opening.
      logCaught(lumexChatsLog(), "fetch a new chat's messages", std::current_exception());
    }
    if (!alive) co_return;
  }
}

QCoro::Task<> SyncPull::_catchUpChatsParallel(QStringList chatIds, std::shared_ptr<QSet<QString>> caughtUp) {
  auto shared = std::make_shared<QStringList>(std::move(chatIds));
  auto next = std::make_shared<qsizetype>(0);
  auto stopped = std::make_shared<std::exception_ptr>();
  const qsizetype workers = std::min<qsizetype>(maxParallelChatFetches, shared->size());
  std::vector<QCoro::Task<>> running;
  running.reserve(static_cast<size_t>(workers));
  for (qsizetype i = 0; i < workers; ++i)
    running.push_back(_catchUpChatsWorker(shared, next, caughtUp, stopped));
  const auto alive = _s.guard();
  for (QCoro::Task<>& worker : running) co_await worker;
  if (!alive) alive.throwStopped();
  if (*stopped) std::rethrow_exception(*stopped);
}

QCoro::Task<> SyncPull::_catchUpChatsWorker(std::shared_ptr<QStringList> chatIds,
                                            std::shared_ptr<qsizetype> next,
                                            std::shared_ptr<QSet<QString>> caughtUp,
                                            std::shared_ptr<std::exception_ptr> stopped) {
  const auto alive = _s.guard();
  while (*next < chatIds->size() && !*stopped) {
    const QString chatId = chatIds->at((*next)++);
    try {
      auto complete = std::make_shared<bool>(false);
      co_await _paging.syncChatFromServer(chatId, complete);
      if (!alive) co_return;
      if (*complete) caughtUp->insert(chatId);
    } catch (...) {
      const std::exception_ptr error = std::current_exception();
      if (SyncSharedState::isStopping(error)) {
        // Passed on once every worker has ended.
        *stopped = error;
        co_return;
      }
      // The chat's next item in the log tries again.
      logCaught(lumexChatsLog(), "sync a chat the log names", error);
    }
    if (!alive) co_return;
  }
}

// ---- The sync log ----

QCoro::Task<> SyncPull::_replaySyncLog(QList<QPair<QString, QString>> tried, QString user,
                                       std::shared_ptr<QCoro::Task<QList<Json>>> log,
                                       std::shared_ptr<FetchedInPull> fetched) {
  const auto alive = _s.guard();
  QList<Json> items = co_await *log;
  if (!alive) alive.throwStopped();
  _merge.countTries(tried);

  // Every chat the log names is marked for a catch-up, on disk, before the
  // cursor moves past its items: a fetch that fails, or an app that ends on
  // the way, leaves the chat to the next pull instead of passing it over.
  // An item whose message this pull's first fetch of its chat brought names
  // nothing to fetch; that message is on disk before the cursor moves past
  // it (the chat may already be stored without it, marked for nothing).
  // A log of thousands of items is walked in slices between which the UI
  // thread answers.
  QStringList named;
  QSet<QString> seen;
  bool anyFetched = false;
  for (const Json& item : items) {
    if (TurnBudget::due()) {
      co_await TurnBudget::yield();
      if (!alive) alive.throwStopped();
    }
    const Json* payload = member(item, "payload");
    if (!payload || !payload->is_object() || textOr(item, "kind", QString()) != QLatin1String("ciphertext"))
      continue;
    const QString chatId = textOr(*payload, "chatId", QString());
    if (chatId.isEmpty() || seen.contains(chatId)) continue;
    if (_fetchedInPull(item, *fetched)) {
      anyFetched = true;
      continue;
    }
    seen.insert(chatId);
    named.append(chatId);
  }
  bool marked = false;
  if (!named.isEmpty()) {
    marked = co_await _s.localDb.markChatsNeedingCatchUp(named);
    if (!alive) alive.throwStopped();
  }
  if (marked || anyFetched) {
    co_await _s.localDb.flush();
    if (!alive) alive.throwStopped();
  }
  // The whole log is fetched before any chat is synced, so a chat whose sync
  // in this replay got everything since its newest message already holds
  // every message that later items of it name.
  auto caughtUp = std::make_shared<QSet<QString>>();
  // The cursor is stored before each item that does something. Items that do
  // nothing only move it, once, before the next such item or at the end:
  // one write instead of one per message of a long catch-up, and after a
  // crash in between they are merely read again.
  QString unwritten;
  // Where the last run of ciphertext items ended: the items up to there are
  // applied one by one.
  qsizetype runEnd = 0;
  for (qsizetype at = 0; at < items.size(); ++at) {
    if (TurnBudget::due()) {
      co_await TurnBudget::yield();
      if (!alive) alive.throwStopped();
    }
    const Json& item = items[at];
    const QString createdAt = textOr(item, "createdAt", QString());
    if (!createdAt.isEmpty()) unwritten = createdAt;
    if (!_syncItemDoesWork(item, *caughtUp, *fetched)) continue;
    if (!unwritten.isEmpty()) {
      const QString written = std::exchange(unwritten, QString());
      co_await _s.auth.writeSyncSinceForUser(user, written);
      if (!alive) alive.throwStopped();
    }
    if (at >= runEnd && textOr(item, "kind", QString()) == QLatin1String("ciphertext")) {
      // The chats that this item and the ciphertext items after it name, up
      // to the next item that does anything else, are caught up a few at a
      // time: each chat by one worker, so its messages stay in order, and
      // the state items stay after them. The cursor stays before this item
      // until they are done; the chats are marked on disk above.
      QStringList run;
      QSet<QString> inRun;
      for (runEnd = at; runEnd < items.size(); ++runEnd) {
        if (TurnBudget::due()) {
          co_await TurnBudget::yield();
          if (!alive) alive.throwStopped();
        }
        const Json& later = items[runEnd];
        if (!_syncItemDoesWork(later, *caughtUp, *fetched)) continue;
        if (textOr(later, "kind", QString()) != QLatin1String("ciphertext")) break;
        const QString chatId = textOr(*member(later, "payload"), "chatId", QString());
        if (!inRun.contains(chatId)) {
          inRun.insert(chatId);
          run.append(chatId);
        }
      }
      if (run.size() > 1) {
        co_await _catchUpChatsParallel(run, caughtUp);
        if (!alive) alive.throwStopped();
      }
    }
    // Each item is applied as before: one whose chat the run caught up does
    // nothing, and a chat whose catch-up failed is tried again at its items.
    if (!_syncItemDoesWork(item, *caughtUp, *fetched)) continue;
    co_await _applySyncItem(item, caughtUp);
    if (!alive) alive.throwStopped();
  }
  if (!alive) alive.throwStopped();
  // Thousands of parsed items take milliseconds to free: a slice at a time.
  co_await TurnBudget::release(std::move(items));
  if (!alive) alive.throwStopped();
  if (!unwritten.isEmpty()) {
    co_await _s.auth.writeSyncSinceForUser(user, unwritten);
    if (!alive) alive.throwStopped();
  }
  co_await _serveCatchUps(seen);
}

QCoro::Task<> SyncPull::_serveCatchUps(QSet<QString> triedNow) {
  const auto alive = _s.guard();
  // Failed in an earlier pull, or named by the log of a pull that did not
  // finish; those this pull's log named were tried already.
  const QStringList marked = co_await _s.localDb.listChatsNeedingCatchUp();
  if (!alive) alive.throwStopped();
  for (const QString& chatId : marked) {
    if (triedNow.contains(chatId)) continue;
    try {
      const std::shared_ptr<bool> noReport;
      co_await _paging.syncChatFromServer(chatId, noReport);
    } catch (...) {
      // Still marked: the next pull tries again.
      SyncSharedState::dropUnlessStopping("catch up a marked chat");
    }
    if (!alive) alive.throwStopped();
  }
}

bool SyncPull::_fetchedInPull(const Json& item, const FetchedInPull& fetched) {
  if (fetched.isEmpty()) return false;
  const Json* payload = member(item, "payload");
  if (!payload || !payload->is_object()) return false;
  const auto chat = fetched.constFind(textOr(*payload, "chatId", QString()));
  if (chat == fetched.cend()) return false;
  const QString messageId = textOr(*payload, "messageId", QString());
  return !messageId.isEmpty() && chat->contains(messageId);
}

bool SyncPull::_syncItemDoesWork(const Json& item, const QSet<QString>& caughtUp,
                                 const FetchedInPull& fetched) {
  const Json* payload = member(item, "payload");
  if (!payload || !payload->is_object()) return false;
  const QString chatId = textOr(*payload, "chatId", QString());
  if (chatId.isEmpty()) return false;
  const QString kind = textOr(item, "kind", QString());
  if (kind == QLatin1String("ciphertext"))
    return !caughtUp.contains(chatId) && !_fetchedInPull(item, fetched);
  if (kind != QLatin1String("state")) return false;
  const QString event = textOr(*payload, "event", QString());
  return event == QLatin1String("kicked_from_group") || event == QLatin1String("message_updated") ||
         event == QLatin1String("direct_chat_opened") || membershipEvents().contains(event);
}

QCoro::Task<> SyncPull::_applySyncItem(Json item, std::shared_ptr<QSet<QString>> caughtUp) {
  const Json* payload = member(item, "payload");
  if (!payload || !payload->is_object()) co_return;
  const QString chatId = textOr(*payload, "chatId", QString());
  if (chatId.isEmpty()) co_return;
  const QString kind = textOr(item, "kind", QString());
  const auto alive = _s.guard();

  if (kind == QLatin1String("ciphertext")) {
    if (caughtUp->contains(chatId)) co_return;
    try {
      auto complete = std::make_shared<bool>(false);
      co_await _paging.syncChatFromServer(chatId, complete);
      if (!alive) alive.throwStopped();
      if (*complete) caughtUp->insert(chatId);
    } catch (...) {
      // The next item, event or opening of the chat tries again.
      SyncSharedState::dropUnlessStopping("sync a chat the log names");
    }
    co_return;
  }
  if (kind != QLatin1String("state")) co_return;

  const QString event = textOr(*payload, "event", QString());
  if (event == QLatin1String("kicked_from_group")) {
    // An old removal does not undo being added back since: the chat stays
    // while the server answers for this account as a member.
    Json chat;
    bool answered = true;
    try {
      chat = co_await _s.api.fetchChat(chatId);
    } catch (const ApiException& error) {
      // Refused or unknown: not a member, the removal stands. Any other
      // failure says nothing of membership: the chat and its history stay,
      // and the next pull of the chat list removes it if it is not listed.
      answered = error.statusCode() == 403 || error.statusCode() == 404;
    }
    if (!alive) alive.throwStopped();
    const bool memberAgain = chat.is_object() && !textOr(chat, "id", QString()).isEmpty();
    if (memberAgain || !answered) co_return;
    co_await _s.localDb.deleteChat(chatId);
    if (!alive) alive.throwStopped();
    if (_s.hooks.purgeOrphanLocalChats) {
      const QStringList gone{chatId};
      co_await _s.hooks.purgeOrphanLocalChats(gone);
    }
    co_return;
  }
  const bool membership = membershipEvents().contains(event);
  if (!membership && event != QLatin1String("message_updated") &&
      event != QLatin1String("direct_chat_opened")) {
    co_return;
  }
  try {
    if (membership) {
      co_await _rows.fetchChatListAndSyncMembers();
      if (!alive) alive.throwStopped();
    }
    const std::optional<QString> foreground =
        _s.hooks.foregroundChatId ? _s.hooks.foregroundChatId() : std::nullopt;
    const std::shared_ptr<bool> noReport;
    if (foreground == chatId) co_await _paging.syncChatFromServer(chatId, noReport);
  } catch (...) {
    // The chat list or the chat catches up at the next pull.
    SyncSharedState::dropUnlessStopping("follow a chat's state event");
  }
}

// ---- Realtime ----

QCoro::Task<> SyncPull::handleRealtimeSync(QString kind, QString chatId, QString messageId) {
  const auto alive = _s.guard();
  const bool signedIn = co_await _s.auth.isLoggedIn();
  if (!alive) alive.throwStopped();
  if (!signedIn) co_return;
  if (!chatId.isEmpty()) {
    const bool known = co_await _rows.localHasChat(chatId);
    if (!alive) alive.throwStopped();
    if (known) {
      QStringList ids;
      if (!messageId.isEmpty()) ids.append(messageId);
      const std::shared_ptr<bool> noReport;
      co_await _paging.syncMessagesForChat(chatId, ids, noReport);
      if (!alive) alive.throwStopped();
    } else {
      const std::shared_ptr<bool> noReport;
      co_await _paging.syncChatFromServer(chatId, noReport);
      if (!alive) alive.throwStopped();
    }
    co_await _merge.saveMemory();
    co_return;
  }
  if (kind == QLatin1String("ciphertext") || kind == QLatin1String("state")) co_await syncChatsPull();
}

}  // namespace lumex
