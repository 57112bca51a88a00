// What the server reports: the side effects of each merged message (read and
// delivered state in both directions, reactions, the unread count, the
// preview), the realtime events (status, deletion, clearing, typing,
// presence), the chat on screen and when a chat's messages were fetched.

#include <algorithm>

#include "core/api/korvo_api.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/time/date_texts.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/desktop_local_chat_store.h"
#include "features/chats/data/detached_run.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/domain/server_message_state.h"

namespace lumex {

namespace {

// Marks text stored without encryption. _persistLocalPlainEnvelope puts it in front of the
// envelopes of bot chats.
const QString plainPrefix = QStringLiteral("[plain]");
// Two minutes. needsRemoteMessageSync asks for a new fetch once the last one is older than this.
constexpr qint64 messageSyncMaxAgeMillis = 120'000;
// Bounds for how long a typing mark may stay without a further event, whatever timeout the peer
// reports.
constexpr qint64 typingMinMillis = 1'000;
constexpr qint64 typingMaxMillis = 10'000;

// The newest page of a chat's rows when it holds every row created after
// `afterMillis` (it reaches back to a row at or before that time, or it is the
// whole chat), else all the chat's rows. Reading and unread marks only look at
// the newest rows; a long chat is not copied whole for them.
QCoro::Task<QList<LocalMessageRecord>> rowsCoveringAfter(LocalChatsDatabase* localDb, QString chatId,
                                                         qint64 afterMillis) {
  // The page's first row is taken as its oldest. With afterMillis 500, a full page starting at 400
  // is enough, while one starting at 600 may miss rows between them, so the whole chat is read. A
  // page that is not full is already the whole chat.
  QList<LocalMessageRecord> page = co_await localDb->listRecentChatMessages(chatId);
  if (page.size() < DesktopLocalChatStore::pageSize || page.first().createdAtMillis <= afterMillis) {
    co_return page;
  }
  QList<LocalMessageRecord> all = co_await localDb->listChatMessages(chatId);
  co_return all;
}

// Accepts either key, with "id" first. An empty result means the message cannot be matched to a
// stored row.
QString messageIdOf(const Json& message) {
  QString id = textOr(message, "id", QString());
  if (id.isEmpty()) id = textOr(message, "messageId", QString());
  return id;
}

}  // namespace

// ---- One merged server message ----

QCoro::Task<> ChatsRepository::handleRemoteMessageMerged(QString chatId, Json message) {
  std::weak_ptr<char> alive = _lifetime;
  // Whether the chat is on screen decides the cached count at once: zero if it is, otherwise the
  // entry is dropped so that it is counted afresh after the merge.
  const bool foreground = _foregroundChatId == chatId;
  if (foreground) {
    _unreadCounts.insert(chatId, 0);
  } else {
    _unreadCounts.remove(chatId);
  }
  _meta.previewSourceMsgId.remove(chatId);
  // The steps run in order, and each await is followed by a lifetime check, because members must
  // not be touched once the repository is gone. Here a lost repository ends the work quietly
  // instead of raising an error.
  co_await _syncPeerFromIncomingMessage(chatId, message);
  if (alive.expired()) co_return;
  co_await applyServerReadState(chatId, message);
  if (alive.expired()) co_return;
  co_await applyOutboundDeliveryFromServer(chatId, message);
  if (alive.expired()) co_return;
  co_await applyServerReactions(chatId, message);
  if (alive.expired()) co_return;
  if (_pagesMerging.contains(chatId)) {
    // Rebuilt once when the page is merged: the newest message decides it.
    _mergedDuringPage.insert(chatId);
    co_return;
  }
  co_await _settleMergedChat(chatId);
}

// A counter, not a flag, since two pages of one chat may be merged at the same time. After two
// begins the first end only lowers it to one, and the second does the settling.
void ChatsRepository::beginMergingPage(const QString& chatId) { ++_pagesMerging[chatId]; }

QCoro::Task<> ChatsRepository::endMergingPage(QString chatId) {
  auto running = _pagesMerging.find(chatId);
  // An end without a matching begin is ignored, so the counter cannot go below zero.
  if (running == _pagesMerging.end()) co_return;
  if (--*running > 0) co_return;
  // The entry is removed before settling, so a message that arrives while the preview is being
  // rebuilt is settled on its own and not held back for a page that has ended.
  _pagesMerging.erase(running);
  // A page that merged no message for this chat needs no new preview or count.
  if (!_mergedDuringPage.remove(chatId)) co_return;
  co_await _settleMergedChat(chatId);
}

QCoro::Task<> ChatsRepository::_settleMergedChat(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  // The preview comes first, because both ways out of this method tell the chat list to reload and
  // it should then find the new text.
  co_await _refreshChatLastMessagePreview(chatId);
  if (alive.expired()) co_return;
  // The chat on screen is read at once, and marking it read tells the list.
  if (_foregroundChatId == chatId) {
    co_await markChatAsRead(chatId);
    co_return;
  }
  // Any other chat's row shows the new preview, time and unread count live:
  // the list's quick reload reads the cached count, so it is counted first.
  co_await _unreadCountForChat(chatId);
  if (alive.expired()) co_return;
  _notifyChatListChanged();
}

QCoro::Task<> ChatsRepository::_syncPeerFromIncomingMessage(QString chatId, Json message) {
  // Groups and channels have many senders, so a sender there says nothing about a single peer.
  if (isGroupChat(chatId) || isChannelChat(chatId)) co_return;
  const QString sender = textOr(message, "senderUserId", QString());
  // The user's own message, or one without a sender, does not name the other side, so the peer is
  // looked for in another way.
  if (sender.isEmpty() || sender == ownId()) {
    co_await ensureDirectChatPeerResolved(chatId);
    co_return;
  }
  // Saved only when the sender differs from the stored peer; otherwise each incoming message would
  // cost a write.
  if (_meta.peerUserId.valueOr(chatId, QString()) != sender) {
    _meta.peerUserId.insert(chatId, sender);
    _persistMeta();
  }
}

QCoro::Task<> ChatsRepository::applyServerReadState(QString chatId, Json message) {
  const QString me = ownId();
  // With meId as the own id there is no account id to look up in the message, so its read time is
  // not used.
  if (me == meId) co_return;
  const std::optional<qint64> readAt = serverReadTimeOf(message, me);
  if (!readAt || *readAt <= 0) co_return;
  // The read mark moves forward only. With 2000 stored, a server time of 1500 or 2000 is ignored
  // and 2500 is taken, so an old message cannot make newer ones unread again.
  if (*readAt <= _meta.lastReadAt.valueOr(chatId, 0)) co_return;
  _meta.lastReadAt.insert(chatId, *readAt);
  // The cached count was made with the old mark, so it has to go together with it.
  _unreadCounts.remove(chatId);
  _persistMeta();
}

std::optional<QString> ChatsRepository::_recipientUserIdsForDelivery(const QString& chatId) const {
  // With several recipients there is no single peer whose state could stand for delivery.
  if (isGroupChat(chatId) || isChannelChat(chatId)) return std::nullopt;
  return peerUserIdForChat(chatId);
}

QCoro::Task<> ChatsRepository::applyOutboundDeliveryFromServer(QString chatId, Json message) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  if (alive.expired()) co_return;
  // The own id decides below whether a message is outgoing or incoming, so it is fetched first if
  // it is not cached.
  if (!_cachedUserId) co_await refreshUserIdCache();
  if (alive.expired()) co_return;
  const QString messageId = textOr(message, "id", QString());
  if (messageId.isEmpty()) co_return;

  const QString me = ownId();
  // Somebody else's message has no outbound state here. Instead its sender is told that it
  // arrived.
  if (textOr(message, "senderUserId", QString()) != me) {
    co_await _acknowledgeIncomingDelivered(chatId, message);
    co_return;
  }
  if (const auto state = serverDeliveryOfOwnMessage(message, me, _recipientUserIdsForDelivery(chatId))) {
    _setOutboundDelivery(messageId, state->status, state->readAtMillis);
    co_return;
  }
  // The server returned the message without a delivery state, which still proves that it got
  // there. So "sending" or no status becomes "sent", while a stored "delivered" or "read" is not
  // lowered.
  const QString stored = _meta.messageDeliveryStatus.valueOr(messageId, QString());
  if (stored.isEmpty() || stored == nameOf(MessageDeliveryStatus::sending)) {
    _setOutboundDelivery(messageId, MessageDeliveryStatus::sent);
  }
}

QCoro::Task<> ChatsRepository::_acknowledgeIncomingDelivered(QString chatId, Json message) {
  const QString sender = textOr(message, "senderUserId", QString());
  const QString messageId = textOr(message, "id", QString());
  const QString me = ownId();
  if (sender.isEmpty() || sender == me || messageId.isEmpty()) co_return;
  // If the server already lists this user as reached, another report would add nothing, for
  // example when the same messages are merged again.
  if (serverDeliveredTo(message, me)) co_return;
  // Sent in the background: nothing local waits for it, and a catch-up of
  // many messages would otherwise wait for one round trip per message.
  _queueDeliveredReport(chatId, messageId);
}

void ChatsRepository::_queueDeliveredReport(const QString& chatId, const QString& messageId) {
  // Reports go into a shared queue served by a limited number of senders. When the limit is
  // reached the entry simply waits, and a running sender picks it up after finishing its current
  // one.
  _deliveredReports.append({chatId, messageId});
  if (_deliveredSenders >= maxDeliveredReportsInFlight) return;
  ++_deliveredSenders;
  // The lambda captures nothing and receives its state as parameters. The coroutine outlives the
  // lambda object, and parameters are kept in the coroutine's frame while captures are not.
  auto send = [](ChatsRepository* self, std::weak_ptr<char> alive) -> QCoro::Task<> {
    DetachedRun run(self->_detachedRuns);
    while (!alive.expired() && !self->_deliveredReports.isEmpty()) {
      // Taken out of the queue before the first await, so another sender cannot send the same
      // report.
      const QPair<QString, QString> report = self->_deliveredReports.takeFirst();
      try {
        const bool signedIn = co_await self->_auth.isLoggedIn();
        if (alive.expired()) co_return;
        // Without a sign-in the report is dropped, not put back, and the loop goes on to empty the
        // queue.
        if (!signedIn) continue;
        const QString status = QStringLiteral("delivered");
        co_await self->_api.updateMessageStatus(report.first, report.second, status);
      } catch (...) {
        // The sender sees "delivered" at the next report; nothing local depends on it.
      }
    }
    // Frees the slot taken before the start. The counter belongs to the repository, so it is left
    // alone once that has gone.
    if (!alive.expired()) --self->_deliveredSenders;
  };
  auto task = send(this, _lifetime);
  Q_UNUSED(task);
}

// ---- Reactions ----

QCoro::Task<> ChatsRepository::applyServerReactions(QString chatId, Json message) {
  std::weak_ptr<char> alive = _lifetime;
  // A message without the "reactions" key says nothing about them, and the stored ones stay.
  if (chatId.isEmpty() || !member(message, "reactions")) co_return;
  const QString messageId = messageIdOf(message);
  if (messageId.isEmpty()) co_return;
  // The server's set replaces the stored one entirely and is not merged with it, so reactions
  // withdrawn elsewhere disappear here too.
  const ReactionMap server = parseApiReactions(*member(message, "reactions"));
  try {
    const std::optional<LocalMessageRecord> row = co_await _localDb.getChatMessage(chatId, messageId);
    if (alive.expired()) co_return;
    // Rows without text, rows deleted for everyone and local notices have no envelope to carry
    // reactions.
    if (!row || row->ciphertext.isEmpty() || row->isDeletedForAll || row->senderId == systemSenderId)
      co_return;
    const QString plaintext = co_await _decryptRow(*row);
    if (alive.expired() || plaintext.startsWith(QLatin1String("[system]"))) co_return;
    ParsedEnvelope envelope = MessageEnvelopeCodec::parse(plaintext);
    // Equal sets end here. Otherwise every repeated sync would encrypt the row again and clear its
    // search entry for nothing.
    if (sameMessageReactions(envelope.reactions, server)) co_return;
    envelope.reactions = server;
    // Reactions live inside the message envelope, so changing them means encoding and storing the
    // whole text again.
    const QString encoded = MessageEnvelopeCodec::encodeV1(envelope);
    co_await _persistLocalPlainEnvelope(chatId, encoded, messageId);
  } catch (...) {
    // A message that cannot be read keeps its stored reactions.
  }
}

QCoro::Task<QString> ChatsRepository::_persistLocalPlainEnvelope(QString chatId, QString envelopeText,
                                                                 QString messageId) {
  std::weak_ptr<char> alive = _lifetime;
  // Only bot chats keep message text unencrypted in the local file; any
  // other rewritten envelope is stored as a local copy under the chat key.
  QString stored;
  if (isBotChat(chatId)) {
    stored = plainPrefix + envelopeText;
  } else {
    stored = co_await _crypto.encryptLocalStoredCopy(chatId, messageId, envelopeText);
    // The encrypted form is still returned if the repository has gone meanwhile, but nothing is
    // written.
    if (alive.expired()) co_return stored;
  }
  co_await _storeRewrittenForm(chatId, messageId, stored);
  co_return stored;
}

QCoro::Task<> ChatsRepository::_storeRewrittenForm(QString chatId, QString messageId, QString stored) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _localDb.updateMessageCiphertext(chatId, messageId, stored);
  if (alive.expired()) co_return;
  // Done after the new form is stored. A cached decryption left in place would keep showing the
  // old text and reactions.
  _invalidateDecryptCacheForMessage(chatId, messageId);
  try {
    // The old words must not find the message any more.
    const std::optional<QString> none;
    co_await _localDb.updateMessageSearchIndex(chatId, messageId, none);
  } catch (...) {
    // The next read writes the entry again.
  }
}

// ---- Read marks ----

QList<LocalMessageRecord> ChatsRepository::_unreadIncomingRows(const QString& chatId,
                                                               const QList<LocalMessageRecord>& rows) const {
  // Unread means strictly newer than the read mark. With the mark at 1000, a row from 1000 is read
  // and one from 1001 is unread. Own messages, notices and deleted rows are left out.
  const qint64 lastRead = _meta.lastReadAt.valueOr(chatId, 0);
  const QString me = ownId();
  QList<LocalMessageRecord> out;
  for (const LocalMessageRecord& row : rows) {
    if (row.senderId == me || row.senderId == systemSenderId) continue;
    if (row.isDeletedForMe || row.isDeletedForAll) continue;
    if (row.createdAtMillis > lastRead) out.append(row);
  }
  return out;
}

QCoro::Task<> ChatsRepository::markChatAsRead(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  // The badge is cleared and the list told before the first await, so the user sees it at once.
  // Both are repeated at the end, since the cached count may have changed during the awaits.
  _unreadCounts.insert(chatId, 0);
  _notifyChatListChanged();

  co_await _ensureMetaLoaded();
  if (alive.expired()) co_return;
  if (!_cachedUserId) co_await refreshUserIdCache();
  if (alive.expired()) co_return;
  // The read time is the newest incoming message's, a server time: this
  // computer's clock may run ahead of the server's, and a read time taken
  // from it would mark messages that have not arrived yet as read.
  const QString me = ownId();
  // Own rows are skipped under the account id as well as under meId. Deleted messages do count, so
  // the mark can move past them.
  const auto newestIncoming = [&me](const QList<LocalMessageRecord>& rows) {
    std::optional<qint64> newest;
    for (const LocalMessageRecord& row : rows) {
      if (row.senderId == me || row.senderId == meId || row.senderId == systemSenderId) continue;
      if (!newest || row.createdAtMillis > *newest) newest = row.createdAtMillis;
    }
    return newest;
  };
  const QList<LocalMessageRecord> page = co_await _localDb.listRecentChatMessages(chatId);
  if (alive.expired()) co_return;
  std::optional<qint64> newest = newestIncoming(page);
  // A full page with only own messages or notices does not show whether older incoming ones exist,
  // so the whole chat is read. A shorter page already is the whole chat.
  if (!newest && page.size() >= DesktopLocalChatStore::pageSize) {
    const QList<LocalMessageRecord> rows = co_await _localDb.listChatMessages(chatId);
    if (alive.expired()) co_return;
    newest = newestIncoming(rows);
  }
  // Taking the larger value keeps the mark from moving back: with 1200 stored and the newest
  // incoming message at 900 it stays 1200 and nothing is saved.
  const qint64 readAt = std::max(newest.value_or(0), _meta.lastReadAt.valueOr(chatId, 0));
  if (readAt > _meta.lastReadAt.valueOr(chatId, 0)) {
    _meta.lastReadAt.insert(chatId, readAt);
    _persistMeta();
  }
  _unreadCounts.insert(chatId, 0);
  _notifyChatListChanged();
  // The server is told even if the mark did not move, so a report that failed earlier gets another
  // chance. Zero means that no incoming message is known and there is nothing to report.
  if (readAt > 0) _notifyServerLatestPeerRead(chatId, readAt);
}

void ChatsRepository::_notifyServerLatestPeerRead(const QString& chatId, qint64 readAtMillis) {
  // Runs detached so that opening a chat does not wait for the network. The values are passed as
  // parameters because the coroutine lives longer than the lambda object.
  auto report = [](ChatsRepository* self, QString chat, qint64 readAt) -> QCoro::Task<> {
    std::weak_ptr<char> alive = self->_lifetime;
    DetachedRun run(self->_detachedRuns);
    try {
      const bool signedIn = co_await self->_auth.isLoggedIn();
      if (alive.expired() || !signedIn) co_return;
      const QString me = self->ownId();
      const qint64 readUpTo = readAt;
      const auto latestIncoming = [&me, readUpTo](const QList<LocalMessageRecord>& rows) {
        std::optional<LocalMessageRecord> latest;
        for (const LocalMessageRecord& row : rows) {
          // Messages newer than the mark are left out: they may have arrived after the user read
          // the chat and must not be reported as read.
          if (row.senderId == me || row.senderId == systemSenderId || row.createdAtMillis > readUpTo) continue;
          // On equal times the later row in the list wins, because the comparison includes
          // equality.
          if (!latest || row.createdAtMillis >= latest->createdAtMillis) latest = row;
        }
        return latest;
      };
      // The newest page has the latest such message whenever it has any.
      const QList<LocalMessageRecord> page = co_await self->_localDb.listRecentChatMessages(chat);
      if (alive.expired()) co_return;
      std::optional<LocalMessageRecord> latest = latestIncoming(page);
      if (!latest && page.size() >= DesktopLocalChatStore::pageSize) {
        const QList<LocalMessageRecord> rows = co_await self->_localDb.listChatMessages(chat);
        if (alive.expired()) co_return;
        latest = latestIncoming(rows);
      }
      if (!latest) co_return;
      const QString status = QStringLiteral("read");
      // One status goes out, for the latest message read, however many were read at once.
      const QString messageId = latest->id;
      co_await self->_api.updateMessageStatus(chat, messageId, status);
    } catch (...) {
      // The local read mark stands; the peer learns at the next read.
    }
  };
  auto task = report(this, chatId, readAtMillis);
  Q_UNUSED(task);
}

QCoro::Task<QStringList> ChatsRepository::listUnreadIncomingMessageIds(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  if (alive.expired()) co_return QStringList();
  co_await refreshUserIdCache();
  if (alive.expired()) co_return QStringList();
  // The mark is remembered to choose how many rows to load, then compared again after the await.
  // If it dropped from 1000 to 600 meanwhile, the page may begin too late and the whole chat is
  // read.
  const qint64 lastRead = _meta.lastReadAt.valueOr(chatId, 0);
  QList<LocalMessageRecord> rows = co_await rowsCoveringAfter(&_localDb, chatId, lastRead);
  if (alive.expired()) co_return QStringList();
  // A read mark moved back meanwhile may reach past the rows read.
  if (_meta.lastReadAt.valueOr(chatId, 0) < lastRead) rows = co_await _localDb.listChatMessages(chatId);
  if (alive.expired()) co_return QStringList();
  QList<LocalMessageRecord> unread = _unreadIncomingRows(chatId, rows);
  // Oldest first. The stable sort keeps the stored order for messages with the same time.
  std::stable_sort(unread.begin(), unread.end(),
                   [](const LocalMessageRecord& a, const LocalMessageRecord& b) {
                     return a.createdAtMillis < b.createdAtMillis;
                   });
  QStringList ids;
  for (const LocalMessageRecord& row : unread) ids.append(row.id);
  co_return ids;
}

void ChatsRepository::setForegroundChat(std::optional<QString> chatId) {
  // No value means that no chat is on screen. Only the cached count changes here; the read mark
  // moves in markChatAsRead.
  _foregroundChatId = chatId;
  if (chatId && !chatId->isEmpty()) {
    _unreadCounts.insert(*chatId, 0);
    _notifyChatListChanged();
  }
}

// ---- When messages were fetched ----

QCoro::Task<bool> ChatsRepository::needsRemoteMessageSync(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  if (alive.expired()) co_return false;
  // A fetch of the chat failed or never finished: the sync engine marked it.
  const ChatSyncMark mark = co_await _localDb.chatSyncMark(chatId);
  if (alive.expired()) co_return false;
  // A pending catch-up outweighs the age check: a chat fetched a few seconds ago is still due if a
  // later fetch failed.
  if (mark.needsCatchUp) co_return true;
  const std::optional<qint64> last = _meta.lastMessagesSyncAt.contains(chatId)
                                         ? std::optional<qint64>(_meta.lastMessagesSyncAt.value(chatId))
                                         : std::nullopt;
  // With no recorded fetch time, only an empty chat is due. One that already has rows is left to
  // other syncs.
  if (!last) {
    const qsizetype count = co_await _localDb.countChatMessages(chatId);
    co_return count == 0;
  }
  // The comparison is strict: at exactly 120000 milliseconds the chat is still fresh, at 120001 it
  // is due.
  co_return _clock.nowMillis() - *last > messageSyncMaxAgeMillis;
}

QCoro::Task<std::optional<QDateTime>> ChatsRepository::messageSyncSinceCursor(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  if (alive.expired()) co_return std::nullopt;
  const QList<LocalMessageRecord> rows = co_await _localDb.listChatMessages(chatId);
  // No rows means no cursor, so there is no time to continue from.
  if (rows.isEmpty()) co_return std::nullopt;
  qint64 newest = rows.first().createdAtMillis;
  // The maximum is searched over the rows, so the result does not depend on their order.
  for (const LocalMessageRecord& row : rows) newest = std::max(newest, row.createdAtMillis);
  const QDateTime cursor = QDateTime::fromMSecsSinceEpoch(newest, Qt::UTC);
  co_return cursor;
}

QCoro::Task<> ChatsRepository::markMessagesSynced(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  if (alive.expired()) co_return;
  // The time comes from the same clock that needsRemoteMessageSync compares it with, so a
  // difference to the server's clock does not matter.
  _meta.lastMessagesSyncAt.insert(chatId, _clock.nowMillis());
  _persistMeta();
  // Filling the search index runs on its own, and the caller does not wait for it. An error there
  // leaves the recorded fetch time valid.
  auto fill = [](ChatsRepository* self, QString chat) -> QCoro::Task<> {
    DetachedRun run(self->_detachedRuns);
    try {
      co_await self->_backfillSearchIndexForChat(chat);
    } catch (...) {
      // Entries still missing are filled by the next backfill.
    }
  };
  auto task = fill(this, chatId);
  Q_UNUSED(task);
}

// ---- Realtime events ----

void ChatsRepository::_invalidateDecryptCacheForChat(const QString& chatId) {
  // The zero character closes the chat id inside the key. Without it, clearing chat "12" would
  // also drop the entries of chat "123".
  const QString prefix = chatId + QChar(0);
  _removeDecryptCacheKeys([&prefix](const QString& key) { return key.startsWith(prefix); });
}

QCoro::Task<> ChatsRepository::applyChatClearedFromRemote(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  // The messages go first, then their cached decryptions. In the other order a read in between
  // could fill the cache again from rows about to vanish.
  co_await _localDb.clearChatMessages(chatId);
  if (alive.expired()) co_return;
  _invalidateDecryptCacheForChat(chatId);
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  if (alive.expired()) co_return;
  for (const LocalChatRecord& chat : chats) {
    if (chat.id != chatId) continue;
    // A changed copy of the row is stored, so the chat stays in the list with its title but
    // without a preview. If the chat has no row, none is created.
    LocalChatRecord cleared = chat;
    cleared.lastMessagePreview.reset();
    cleared.updatedAtMillis = _clock.nowMillis();
    co_await _localDb.upsertChat(cleared);
    co_return;
  }
}

QCoro::Task<> ChatsRepository::applyMessageDeletedForAll(QString chatId, QString messageId) {
  std::weak_ptr<char> alive = _lifetime;
  if (chatId.isEmpty() || messageId.isEmpty()) co_return;
  // The row is changed before the cache is cleared and the preview rebuilt, so the preview cannot
  // be made from the deleted text.
  co_await _localDb.deleteMessageForAll(chatId, messageId);
  if (alive.expired()) co_return;
  _invalidateDecryptCacheForMessage(chatId, messageId);
  co_await _refreshChatLastMessagePreview(chatId);
}

QCoro::Task<> ChatsRepository::applyMessageStatusChanged(Json payload) {
  std::weak_ptr<char> alive = _lifetime;
  const QString messageId = textOr(payload, "messageId", QString());
  const QString status = textOr(payload, "status", QString());
  if (messageId.isEmpty()) co_return;
  // Only "read" and "delivered" are taken from the event. Any other status ends the call before
  // the metadata is touched.
  std::optional<MessageDeliveryStatus> next;
  if (status == QLatin1String("read")) next = MessageDeliveryStatus::read;
  if (status == QLatin1String("delivered")) next = MessageDeliveryStatus::delivered;
  if (!next) co_return;
  co_await _ensureMetaLoaded();
  if (alive.expired()) co_return;
  _setOutboundDelivery(messageId, *next);
}

void ChatsRepository::applyPeerTyping(const QString& chatId, bool isTyping, qint64 timeoutMs) {
  // The earlier timer is dropped first, whichever event arrives. Otherwise the countdown of an
  // older event could end a newer typing mark too soon.
  _typingTimers.erase(chatId);
  if (isTyping) {
    _typingChatIds.insert(chatId);
    // A timeout of 200 becomes 1000, 5000 stays, and 60000 becomes 10000. So a mark neither
    // flickers nor lingers.
    const qint64 clamped = std::clamp(timeoutMs, typingMinMillis, typingMaxMillis);
    // The timer removes the mark if no "stopped" event ever comes, for example because the peer
    // lost the connection.
    _typingTimers[chatId] = _clock.startTimer(std::chrono::milliseconds(clamped), this, [this, chatId] {
      _typingChatIds.remove(chatId);
      // Erasing destroys the handle of the timer now running; that is the
      // last use of it.
      _typingTimers.erase(chatId);
      emit peerTypingChanged(chatId);
    });
  } else {
    _typingChatIds.remove(chatId);
  }
  emit peerTypingChanged(chatId);
}

void ChatsRepository::_clearPeerTypingState() {
  // The timers go together with the marks, so none of them fires later for a chat already cleared.
  // No signal is sent from here.
  _typingTimers.clear();
  _typingChatIds.clear();
}

void ChatsRepository::applyPeerPresence(const QString& chatId, bool isOnline,
                                        std::optional<QDateTime> lastSeen) {
  if (isOnline) {
    _onlineChatIds.insert(chatId);
  } else {
    _onlineChatIds.remove(chatId);
  }
  // A given time is stored in either state. Without one, an online peer keeps the earlier time,
  // while for an offline peer it is removed, since it may no longer be right.
  if (lastSeen) {
    _lastSeenByChat.insert(chatId, *lastSeen);
  } else if (!isOnline) {
    _lastSeenByChat.remove(chatId);
  }
}

QCoro::Task<> ChatsRepository::refreshPeerPresence(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  const std::optional<QString> peer = peerUserIdForChat(chatId);
  // Chats without a known peer have nobody to ask about.
  if (!peer) co_return;
  try {
    const bool loggedIn = co_await _auth.isLoggedIn();
    if (!loggedIn || alive.expired()) co_return;
    const QString peerId = *peer;
    const Json presence = co_await _api.fetchUserPresence(peerId);
    if (alive.expired()) co_return;
    std::optional<QDateTime> lastSeen;
    // A missing or null "lastSeenAt" leaves no value, so an offline answer without it clears the
    // stored time in applyPeerPresence.
    if (const Json* at = member(presence, "lastSeenAt"); at && at->is_string()) {
      lastSeen = parseUtcIso(stringValue(*at));
    }
    applyPeerPresence(chatId, isTrue(presence, "isOnline"), lastSeen);
  } catch (...) {
    // The screen keeps showing what it knew.
  }
}

}  // namespace lumex
