// Pulling server state: the chat list with its purge, new chats' messages,
// the sync log from the account's cursor, realtime events and older pages.
#include <qcoro/qcorotimer.h>

#include <QElapsedTimer>
#include <QSet>
#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <utility>
#include <vector>

#include "core/api/api_exception.h"
#include "core/api/korvo_api.h"
#include "core/crypto/chat_crypto_service.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/time/date_texts.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/sync/message_merge_rules.h"
#include "features/chats/sync/remote_cloud_database.h"

namespace lumex {

namespace {

const QString directChatTitle = QStringLiteral("Диалог");
// The longest run of merges between two turns of the event loop.
constexpr qint64 mergeSliceMillis = 4;
const QString fallbackChatTitle = QStringLiteral("Чат");

QString chatIdOf(const Json& chat) { return textOr(chat, "id", QString()); }

const QSet<QString>& membershipEvents() {
  static const QSet<QString> events{
      QStringLiteral("group_member_joined"), QStringLiteral("group_member_left"),
      QStringLiteral("group_member_kicked"), QStringLiteral("group_updated"),
      QStringLiteral("group_created"),       QStringLiteral("channel_created")};
  return events;
}

}  // namespace

// ---- Chat rows ----

bool RemoteCloudDatabase::isVaultChatSummary(const Json& chat) {
  return MessageMergeRules::isVaultChat(chat);
}

QCoro::Task<bool> RemoteCloudDatabase::_upsertRemoteChatSummary(Json chat) {
  const QString chatId = chatIdOf(chat);
  if (chatId.isEmpty()) co_return false;
  QString title = textOr(chat, "title", QString()).trimmed();
  const Json* members = member(chat, "members");
  const Work alive = _work();
  if (title.isEmpty() && members && members->is_array()) {
    const QString me = (co_await _auth.readActiveUserId()).value_or(QString());
    _stopIfGone(alive);
    for (const Json& entry : *members) {
      if (!entry.is_object() || textOr(entry, "id", QString()) == me) continue;
      if (const auto name = optionalText(entry, "displayName")) {
        title = *name;
      } else if (const auto phone = optionalText(entry, "phone")) {
        title = *phone;
      } else {
        title = directChatTitle;
      }
      break;
    }
  }
  if (title.isEmpty()) title = fallbackChatTitle;

  const QString type = textOr(chat, "type", QString());
  LocalChatRecord record;
  record.id = chatId;
  record.title = title;
  record.isGroup = type == QLatin1String("group");
  record.isChannel = type == QLatin1String("channel");
  const QList<LocalChatRecord> local = co_await _localDb.listChats();
  _stopIfGone(alive);
  for (const LocalChatRecord& existing : local) {
    if (existing.id != chatId) continue;
    record.lastMessagePreview = existing.lastMessagePreview;
    record.updatedAtMillis = existing.updatedAtMillis;
    break;
  }
  co_await _localDb.upsertChat(record);
  _stopIfGone(alive);
  co_return true;
}

QCoro::Task<bool> RemoteCloudDatabase::_localHasChat(QString chatId) {
  const Work alive = _work();
  const QList<LocalChatRecord> local = co_await _localDb.listChats();
  _stopIfGone(alive);
  for (const LocalChatRecord& chat : local) {
    if (chat.id == chatId) co_return true;
  }
  co_return false;
}

QCoro::Task<QList<Json>> RemoteCloudDatabase::_fetchChatListAndSyncMembers() {
  const Work alive = _work();
  QList<Json> chats = co_await _api.listChatsRequired();
  _stopIfGone(alive);
  if (syncRemoteChatMembers) co_await syncRemoteChatMembers(chats);
  _stopIfGone(alive);
  co_return chats;
}

// ---- The full pull ----

QCoro::Task<> RemoteCloudDatabase::syncChatsPull() {
  const Work alive = _work();
  const bool signedIn = co_await _auth.isLoggedIn();
  _stopIfGone(alive);
  if (!signedIn) co_return;
  const QList<Json> chats = co_await _fetchChatListAndSyncMembers();
  _stopIfGone(alive);
  // After the server has answered: a pull with the network down ends above
  // and tries nothing.
  const QList<QPair<QString, QString>> tried = co_await _retryPendingDistributions();
  _stopIfGone(alive);

  QSet<QString> retained;
  for (const Json& chat : chats) {
    const QString chatId = chatIdOf(chat);
    if (chatId.isEmpty() || isVaultChatSummary(chat)) continue;
    if (isChatHidden && isChatHidden(chatId)) continue;
    retained.insert(chatId);
  }
  const QStringList removed = co_await _localDb.purgeChatsExcept(retained);
  _stopIfGone(alive);
  if (!removed.isEmpty() && purgeOrphanLocalChats) co_await purgeOrphanLocalChats(removed);
  _stopIfGone(alive);

  QSet<QString> localIds;
  const QList<LocalChatRecord> local = co_await _localDb.listChats();
  _stopIfGone(alive);
  for (const LocalChatRecord& chat : local) localIds.insert(chat.id);

  QStringList newChats;
  // The chats whose rows and members this pull brought up to date: syncing
  // their messages below does not ask the server for the chat list again.
  auto refreshed = std::make_shared<QSet<QString>>();
  for (const Json& chat : chats) {
    const QString chatId = chatIdOf(chat);
    if (!retained.contains(chatId)) continue;
    const bool isNew = !localIds.contains(chatId);
    bool stored = false;
    try {
      stored = co_await _upsertRemoteChatSummary(chat);
    } catch (...) {
      _rethrowIfStopping();
      // One broken row does not stop the others.
    }
    _stopIfGone(alive);
    if (stored) refreshed->insert(chatId);
    if (isNew && stored && !newChats.contains(chatId)) newChats.append(chatId);
  }
  const RowsRefreshedInPull pullRows(*this, refreshed);
  if (!newChats.isEmpty()) co_await _syncMessagesParallel(newChats);
  _stopIfGone(alive);

  co_await _replaySyncLog(tried);
  _stopIfGone(alive);
  // Once per pull rather than per page: a pull cut short saves at the next.
  co_await _saveMemory();
}

QCoro::Task<> RemoteCloudDatabase::_syncMessagesParallel(QStringList chatIds) {
  auto shared = std::make_shared<QStringList>(std::move(chatIds));
  auto next = std::make_shared<qsizetype>(0);
  const qsizetype workers = std::min<qsizetype>(maxParallelChatFetches, shared->size());
  std::vector<QCoro::Task<>> running;
  running.reserve(static_cast<size_t>(workers));
  for (qsizetype i = 0; i < workers; ++i) running.push_back(_syncMessagesWorker(shared, next));
  const Work alive = _work();
  for (QCoro::Task<>& worker : running) co_await worker;
  _stopIfGone(alive);
}

QCoro::Task<> RemoteCloudDatabase::_syncMessagesWorker(std::shared_ptr<QStringList> chatIds,
                                                       std::shared_ptr<qsizetype> next) {
  const Work alive = _work();
  while (*next < chatIds->size()) {
    const QString chatId = chatIds->at((*next)++);
    try {
      const QStringList noIds;
      const std::shared_ptr<bool> noReport;
      co_await _syncMessagesForChat(chatId, noIds, noReport);
    } catch (const RequestCancelledError&) {
      // Every worker ends here; the one awaiting them all reports it.
      co_return;
    } catch (const AccountSwitchedError&) {
      co_return;
    } catch (...) {
      // The chat catches up at its next event or opening.
    }
    if (_ended(alive)) co_return;
  }
}

// ---- The sync log ----

QCoro::Task<> RemoteCloudDatabase::_replaySyncLog(QList<QPair<QString, QString>> tried) {
  const Work alive = _work();
  // Read and written for the account the replay started under, whichever
  // is active by the time a write comes.
  const QString user = (co_await _auth.readActiveUserId()).value_or(QString());
  _stopIfGone(alive);
  if (user.isEmpty()) co_return;
  const QString cursor = (co_await _auth.readSyncSinceForUser(user)).value_or(QString());
  _stopIfGone(alive);
  const QList<Json> items = co_await _api.syncPull(cursor);
  _stopIfGone(alive);
  for (const auto& [chatId, messageId] : tried) _memory.countTry(chatId, messageId, maxDistributionRetries);

  // Every chat the log names is marked for a catch-up, on disk, before the
  // cursor moves past its items: a fetch that fails, or an app that ends on
  // the way, leaves the chat to the next pull instead of passing it over.
  QStringList named;
  QSet<QString> seen;
  for (const Json& item : items) {
    const Json* payload = member(item, "payload");
    if (!payload || !payload->is_object() || textOr(item, "kind", QString()) != QLatin1String("ciphertext"))
      continue;
    const QString chatId = textOr(*payload, "chatId", QString());
    if (chatId.isEmpty() || seen.contains(chatId)) continue;
    seen.insert(chatId);
    named.append(chatId);
  }
  if (!named.isEmpty()) {
    const bool marked = co_await _localDb.markChatsNeedingCatchUp(named);
    _stopIfGone(alive);
    if (marked) co_await _localDb.flush();
    _stopIfGone(alive);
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
  for (const Json& item : items) {
    const QString createdAt = textOr(item, "createdAt", QString());
    if (!createdAt.isEmpty()) unwritten = createdAt;
    if (!_syncItemDoesWork(item, *caughtUp)) continue;
    if (!unwritten.isEmpty()) {
      const QString cursor = std::exchange(unwritten, QString());
      co_await _auth.writeSyncSinceForUser(user, cursor);
      _stopIfGone(alive);
    }
    co_await _applySyncItem(item, caughtUp);
    _stopIfGone(alive);
  }
  _stopIfGone(alive);
  if (!unwritten.isEmpty()) co_await _auth.writeSyncSinceForUser(user, unwritten);
  _stopIfGone(alive);
  co_await _serveCatchUps(seen);
}

QCoro::Task<> RemoteCloudDatabase::_serveCatchUps(QSet<QString> triedNow) {
  const Work alive = _work();
  // Failed in an earlier pull, or named by the log of a pull that did not
  // finish; those this pull's log named were tried already.
  const QStringList marked = co_await _localDb.listChatsNeedingCatchUp();
  _stopIfGone(alive);
  for (const QString& chatId : marked) {
    if (triedNow.contains(chatId)) continue;
    try {
      const std::shared_ptr<bool> noReport;
      co_await _syncChatFromServer(chatId, noReport);
    } catch (...) {
      _rethrowIfStopping();
      // Still marked: the next pull tries again.
    }
    _stopIfGone(alive);
  }
}

bool RemoteCloudDatabase::_syncItemDoesWork(const Json& item, const QSet<QString>& caughtUp) {
  const Json* payload = member(item, "payload");
  if (!payload || !payload->is_object()) return false;
  const QString chatId = textOr(*payload, "chatId", QString());
  if (chatId.isEmpty()) return false;
  const QString kind = textOr(item, "kind", QString());
  if (kind == QLatin1String("ciphertext")) return !caughtUp.contains(chatId);
  if (kind != QLatin1String("state")) return false;
  const QString event = textOr(*payload, "event", QString());
  return event == QLatin1String("kicked_from_group") || event == QLatin1String("message_updated") ||
         event == QLatin1String("direct_chat_opened") || membershipEvents().contains(event);
}

QCoro::Task<> RemoteCloudDatabase::_applySyncItem(Json item, std::shared_ptr<QSet<QString>> caughtUp) {
  const Json* payload = member(item, "payload");
  if (!payload || !payload->is_object()) co_return;
  const QString chatId = textOr(*payload, "chatId", QString());
  if (chatId.isEmpty()) co_return;
  const QString kind = textOr(item, "kind", QString());
  const Work alive = _work();

  if (kind == QLatin1String("ciphertext")) {
    if (caughtUp->contains(chatId)) co_return;
    try {
      auto complete = std::make_shared<bool>(false);
      co_await _syncChatFromServer(chatId, complete);
      if (*complete) caughtUp->insert(chatId);
    } catch (...) {
      _rethrowIfStopping();
      // The next item, event or opening of the chat tries again.
    }
    co_return;
  }
  if (kind != QLatin1String("state")) co_return;

  const QString event = textOr(*payload, "event", QString());
  if (event == QLatin1String("kicked_from_group")) {
    // An old removal does not undo being added back since: the chat stays
    // while the server answers for this account as a member.
    bool memberAgain = false;
    bool answered = true;
    try {
      const Json chat = co_await _api.fetchChat(chatId);
      memberAgain = chat.is_object() && !textOr(chat, "id", QString()).isEmpty();
    } catch (const ApiException& error) {
      // Refused or unknown: not a member, the removal stands. Any other
      // failure says nothing of membership: the chat and its history stay,
      // and the next pull of the chat list removes it if it is not listed.
      answered = error.statusCode() == 403 || error.statusCode() == 404;
    }
    _stopIfGone(alive);
    if (memberAgain || !answered) co_return;
    co_await _localDb.deleteChat(chatId);
    _stopIfGone(alive);
    if (purgeOrphanLocalChats) {
      const QStringList gone{chatId};
      co_await purgeOrphanLocalChats(gone);
    }
    co_return;
  }
  const bool membership = membershipEvents().contains(event);
  if (!membership && event != QLatin1String("message_updated") &&
      event != QLatin1String("direct_chat_opened")) {
    co_return;
  }
  try {
    if (membership) co_await _fetchChatListAndSyncMembers();
    _stopIfGone(alive);
    const std::optional<QString> foreground = foregroundChatId ? foregroundChatId() : std::nullopt;
    const std::shared_ptr<bool> noReport;
    if (foreground == chatId) co_await _syncChatFromServer(chatId, noReport);
  } catch (...) {
    _rethrowIfStopping();
    // The chat list or the chat catches up at the next pull.
  }
}

// ---- One chat ----

RemoteCloudDatabase::RowsRefreshedInPull::RowsRefreshedInPull(RemoteCloudDatabase& engine,
                                                              std::shared_ptr<const QSet<QString>> rows)
    : _engine(engine), _lifetime(engine._lifetime), _rows(std::move(rows), engine._localDb.generation()) {
  _engine._rowsRefreshedInPulls.append(_rows);
}

RemoteCloudDatabase::RowsRefreshedInPull::~RowsRefreshedInPull() {
  // A pull stopped by the engine's end unwinds after it.
  if (_lifetime.expired()) return;
  _engine._rowsRefreshedInPulls.removeOne(_rows);
}

bool RemoteCloudDatabase::_rowRefreshedInPull(const QString& chatId) const {
  for (const auto& [rows, generation] : _rowsRefreshedInPulls) {
    if (_localDb.isCurrent(generation) && rows->contains(chatId)) return true;
  }
  return false;
}

QCoro::Task<bool> RemoteCloudDatabase::_refreshChatRow(QString chatId) {
  // Stored with its members by the pull running now, from the list it
  // fetched moments ago.
  if (_rowRefreshedInPull(chatId)) co_return true;
  const Work alive = _work();
  try {
    const QList<Json> chats = co_await _api.listChats();
    _stopIfGone(alive);
    // Members before the row: a group stored without them reads as the
    // user's vault, which the list hides and the next member sync deletes.
    if (syncRemoteChatMembers) co_await syncRemoteChatMembers(chats);
    _stopIfGone(alive);
    for (const Json& chat : chats) {
      if (chatIdOf(chat) != chatId) continue;
      if (isVaultChatSummary(chat)) co_return false;
      co_await _upsertRemoteChatSummary(chat);
      break;
    }
  } catch (...) {
    _rethrowIfStopping();
    // The messages are fetched all the same; the row follows at the next pull.
  }
  co_return true;
}

QCoro::Task<> RemoteCloudDatabase::_syncChatFromServer(QString chatId, std::shared_ptr<bool> complete) {
  const Work alive = _work();
  const bool listed = co_await _refreshChatRow(chatId);
  _stopIfGone(alive);
  if (!listed) {
    // The vault is never synced, so nothing is left to catch up.
    const ChatSyncMark none;
    co_await _localDb.setChatSyncMark(chatId, none);
    co_return;
  }
  const QStringList noIds;
  co_await _syncMessagesForChat(chatId, noIds, complete);
  _stopIfGone(alive);
}

QCoro::Task<QStringList> RemoteCloudDatabase::syncChatMessages(QString chatId) {
  if (chatId.isEmpty()) co_return QStringList();
  const Work alive = _work();
  const bool signedIn = co_await _auth.isLoggedIn();
  _stopIfGone(alive);
  if (!signedIn) co_return QStringList();
  const bool listed = co_await _refreshChatRow(chatId);
  _stopIfGone(alive);
  if (!listed) co_return QStringList();
  const QStringList noIds;
  const std::shared_ptr<bool> noReport;
  QStringList ids = co_await _syncMessagesForChat(chatId, noIds, noReport);
  _stopIfGone(alive);
  co_await _saveMemory();
  co_return ids;
}

QCoro::Task<QStringList> RemoteCloudDatabase::loadOlderChatMessages(QString chatId, QDateTime before) {
  if (chatId.isEmpty()) co_return QStringList();
  const Work alive = _work();
  const bool signedIn = co_await _auth.isLoggedIn();
  _stopIfGone(alive);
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
  _stopIfGone(alive);
  co_await _saveMemory();
  QStringList ids = page.ids;
  co_return ids;
}

QCoro::Task<QStringList> RemoteCloudDatabase::_syncMessagesForChat(QString chatId, QStringList messageIds,
                                                                   std::shared_ptr<bool> complete) {
  const std::optional<QDateTime> noTime;
  const QStringList noIds;
  const Work alive = _work();
  if (!messageIds.isEmpty()) {
    // Messages by id say nothing of those around them (missed while the
    // socket was down): the chat's complete-through time stays.
    const std::optional<int> noLimit;
    const FetchedPage page = co_await _fetchAndMergeMessages(chatId, noTime, messageIds, noLimit, noTime);
    _stopIfGone(alive);
    if (!page.answered) {
      const QStringList failed{chatId};
      co_await _localDb.markChatsNeedingCatchUp(failed);
      _stopIfGone(alive);
    }
    QStringList ids = page.ids;
    co_return ids;
  }

  ChatSyncMark mark = co_await _localDb.chatSyncMark(chatId);
  _stopIfGone(alive);
  QStringList ids;
  bool caughtUp = false;
  std::exception_ptr failure;
  try {
    std::optional<qint64> since = co_await _catchUpStart(chatId, mark);
    _stopIfGone(alive);
    if (!since) {
      const std::optional<int> limit = latestPageSize;
      auto fetched = std::make_shared<KeptMessages>();
      const FetchedPage page = co_await _fetchAndMergeMessages(chatId, noTime, noIds, limit, noTime, fetched);
      _stopIfGone(alive);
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
      if (page.size >= latestPageSize) co_await _reachSessionOpening(chatId, fetched);
      _stopIfGone(alive);
    } else {
      QSet<QString> held;
      for (int pages = 0; pages < maxCatchUpPages; ++pages) {
        const std::optional<QDateTime> from = QDateTime::fromMSecsSinceEpoch(*since, Qt::UTC);
        const std::optional<int> limit = sincePageSize;
        const FetchedPage page = co_await _fetchAndMergeMessages(chatId, noTime, noIds, limit, from);
        _stopIfGone(alive);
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
    _rethrowIfStopping();
    failure = std::current_exception();
  }
  mark.needsCatchUp = !caughtUp;
  co_await _localDb.setChatSyncMark(chatId, mark);
  _stopIfGone(alive);
  if (failure) std::rethrow_exception(failure);
  if (complete && caughtUp) *complete = true;
  co_return ids;
}

QCoro::Task<> RemoteCloudDatabase::_reachSessionOpening(QString chatId,
                                                        std::shared_ptr<KeptMessages> fetched) {
  // Only the latest page of a chat new here is fetched. A pairwise session
  // starts with the message that carries the key agreement; when that one is
  // older than the page, nothing of the chat can be read until it is found.
  const Work alive = _work();
  const QString me = (co_await _auth.readActiveUserId()).value_or(QString());
  _stopIfGone(alive);
  auto fromOthers = [&me](const LocalMessageRecord& row) {
    return row.senderId != me && row.senderId != QLatin1String("me") &&
           row.senderId != QLatin1String("system") && !row.isDeletedForAll;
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

  QList<LocalMessageRecord> rows = co_await _localDb.listChatMessages(chatId);
  _stopIfGone(alive);
  bool anyRead = false;
  if (waitingRows(rows, anyRead).isEmpty() || anyRead) co_return;

  for (int page = 0; page < maxSessionSearchPages; ++page) {
    qint64 oldest = std::numeric_limits<qint64>::max();
    for (const LocalMessageRecord& row : rows) {
      if (row.senderId != QLatin1String("system")) oldest = std::min(oldest, row.createdAtMillis);
    }
    if (oldest == std::numeric_limits<qint64>::max()) break;
    // One millisecond later: the server keeps finer times, and messages of
    // the oldest one's millisecond must not fall between the pages.
    const std::optional<QDateTime> before = QDateTime::fromMSecsSinceEpoch(oldest + 1, Qt::UTC);
    const QStringList noIds;
    const std::optional<int> limit = olderPageSize;
    const std::optional<QDateTime> noSince;
    const FetchedPage older = co_await _fetchAndMergeMessages(chatId, before, noIds, limit, noSince, fetched);
    _stopIfGone(alive);
    rows = co_await _localDb.listChatMessages(chatId);
    _stopIfGone(alive);
    waitingRows(rows, anyRead);
    if (anyRead || older.size < olderPageSize) break;
  }
  if (!anyRead) co_return;

  // Read again, oldest first, those that came before the session was found:
  // each is merged through the usual path once more, from the copy fetched
  // on the way (seconds ago); one that was not fetched here is fetched by id.
  QList<LocalMessageRecord> waiting = waitingRows(rows, anyRead);
  std::stable_sort(waiting.begin(), waiting.end(),
                   [](const LocalMessageRecord& a, const LocalMessageRecord& b) {
                     return a.createdAtMillis < b.createdAtMillis;
                   });
  QList<Json> again;
  QStringList unfetched;
  for (const LocalMessageRecord& row : waiting) {
    const auto kept = fetched->constFind(row.id);
    if (kept != fetched->constEnd()) {
      again.append(*kept);
    } else {
      unfetched.append(row.id);
    }
  }
  fetched.reset();
  for (qsizetype at = 0; at < again.size(); at += olderPageSize) {
    QList<Json> page = again.mid(at, olderPageSize);
    co_await _mergePage(chatId, std::move(page));
    _stopIfGone(alive);
  }
  for (qsizetype at = 0; at < unfetched.size(); at += olderPageSize) {
    const QStringList ids = unfetched.mid(at, olderPageSize);
    const std::optional<QDateTime> noTime;
    const std::optional<int> noLimit;
    co_await _fetchAndMergeMessages(chatId, noTime, ids, noLimit, noTime);
    _stopIfGone(alive);
  }
}

QCoro::Task<std::optional<qint64>> RemoteCloudDatabase::_catchUpStart(QString chatId, ChatSyncMark mark) {
  if (mark.completeThroughMillis > 0) co_return mark.completeThroughMillis;
  // No time known (a chat new here, or its mark was lost): the messages
  // stored already may have gaps, so everything from the oldest one is asked
  // again. Server times only: the user's own messages carry this computer's
  // clock until the server has them.
  const Work alive = _work();
  const QString me = (co_await _auth.readActiveUserId()).value_or(QString());
  _stopIfGone(alive);
  const QList<LocalMessageRecord> rows = co_await _localDb.listChatMessages(chatId);
  _stopIfGone(alive);
  std::optional<qint64> oldest;
  for (const LocalMessageRecord& row : rows) {
    if (row.senderId == me || row.senderId == QLatin1String("me") ||
        row.senderId == QLatin1String("system")) {
      continue;
    }
    if (!oldest || row.createdAtMillis < *oldest) oldest = row.createdAtMillis;
  }
  co_return oldest;
}

QString RemoteCloudDatabase::_isoUtc(const QDateTime& time) {
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QCoro::Task<RemoteCloudDatabase::FetchedPage> RemoteCloudDatabase::_fetchAndMergeMessages(
    QString chatId, std::optional<QDateTime> before, QStringList ids, std::optional<int> limit,
    std::optional<QDateTime> since, std::shared_ptr<KeptMessages> keep) {
  std::optional<QString> beforeText;
  if (before) beforeText = _isoUtc(*before);
  std::optional<QString> sinceText;
  if (since) sinceText = _isoUtc(*since);
  QList<Json> page;
  FetchedPage fetched;
  const Work alive = _work();
  try {
    page = co_await _api.getMessages(chatId, beforeText, ids, limit, sinceText);
  } catch (const RequestCancelledError&) {
    // The client is going away, and this object may be gone with it.
    throw;
  } catch (...) {
    co_return fetched;
  }
  _stopIfGone(alive);
  fetched.answered = true;
  fetched.size = page.size();
  if (page.isEmpty()) co_return fetched;

  for (const Json& message : page) {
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
  fetched.ids = co_await _mergePage(chatId, std::move(page));
  co_return fetched;
}

QCoro::Task<QStringList> RemoteCloudDatabase::_mergePage(QString chatId, QList<Json> page) {
  const Work alive = _work();
  QStringList result;
  for (const Json& message : page) {
    const QString id = textOr(message, "id", QString());
    if (!id.isEmpty()) result.append(id);
  }
  if (beginMergingPage) beginMergingPage(chatId);
  std::exception_ptr failure;
  // The sessions the page's messages move are stored in one transaction at
  // its end. A page whose end is not reached (a kill) leaves them as they
  // were before it, so its messages that were not stored yet are fetched and
  // read again from there.
  std::unique_ptr<E2eeSessionStore::Page> sessions = _crypto.openReceivePage();
  std::shared_ptr<E2eeMessageCrypto::ReadAhead> readAhead;
  try {
    // Sender keys first: a member's update of an older message in the same
    // page is written under the key that its newer distribution brings.
    std::vector<bool> isDistribution;
    isDistribution.reserve(static_cast<size_t>(page.size()));
    for (const Json& message : std::as_const(page))
      isDistribution.push_back(textOr(message, "messageType", QString()) ==
                               QLatin1String("key_distribution"));
    QList<Json> ordered;
    ordered.reserve(page.size());
    for (const bool distributions : {true, false}) {
      for (qsizetype i = 0; i < page.size(); ++i) {
        if (isDistribution[static_cast<size_t>(i)] == distributions) ordered.append(std::move(page[i]));
      }
    }
    page.clear();
    // The pairwise boxes are checked and opened on a worker first, in this
    // same order; the merges below take their local copies.
    readAhead = co_await _crypto.readPageAhead(chatId, ordered);
    _stopIfGone(alive);
    // The UI thread answers between slices of the page: a catch-up of
    // thousands of messages never holds it for long at a time.
    QElapsedTimer slice;
    slice.start();
    for (const Json& message : std::as_const(ordered)) {
      co_await _mergeRemoteMessage(chatId, message);
      _stopIfGone(alive);
      if (slice.elapsed() < mergeSliceMillis) continue;
      co_await QCoro::sleepFor(std::chrono::milliseconds(0));
      _stopIfGone(alive);
      slice.restart();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Gone meanwhile: the page's end belongs to a repository that went too.
  _stopIfGone(alive);
  try {
    sessions->commit();
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (endMergingPage) co_await endMergingPage(chatId);
  _stopIfGone(alive);
  if (failure) std::rethrow_exception(failure);
  if (markMessagesSynced) co_await markMessagesSynced(chatId);
  _stopIfGone(alive);
  if (onMessagesFetched) onMessagesFetched(chatId, result);
  co_return result;
}

// ---- Realtime ----

QCoro::Task<> RemoteCloudDatabase::handleRealtimeSync(QString kind, Json payload) {
  const Work alive = _work();
  const bool signedIn = co_await _auth.isLoggedIn();
  _stopIfGone(alive);
  if (!signedIn) co_return;
  const QString chatId = textOr(payload, "chatId", QString());
  if (!chatId.isEmpty()) {
    const bool known = co_await _localHasChat(chatId);
    _stopIfGone(alive);
    if (known) {
      const QString messageId = textOr(payload, "messageId", QString());
      QStringList ids;
      if (!messageId.isEmpty()) ids.append(messageId);
      const std::shared_ptr<bool> noReport;
      co_await _syncMessagesForChat(chatId, ids, noReport);
    } else {
      const std::shared_ptr<bool> noReport;
      co_await _syncChatFromServer(chatId, noReport);
    }
    _stopIfGone(alive);
    co_await _saveMemory();
    co_return;
  }
  if (kind == QLatin1String("ciphertext") || kind == QLatin1String("state")) co_await syncChatsPull();
}

}  // namespace lumex
