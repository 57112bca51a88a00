// The chat list: one summary per local chat record with its avatar, preview,
// unread count and flags, and the snapshot saved for the next start.

#include "features/chats/data/chat_listing.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "core/crypto/chat_crypto_service.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/stored_crypto_payload.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "features/chats/data/chat_directory.h"
#include "features/chats/data/chat_previews.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/chats_shared_state.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/message_envelope.h"
#include "platform/log.h"

namespace lumex {

namespace {

// The first two are compared with the preview text in chat records: the syncing text is never
// shown as a preview, and the new chat text marks a record that may need a refresh. Changing
// either wording leaves records that hold the old one unmatched.
const QString syncingPlaceholder = QStringLiteral("Синхронизация…");
const QString newChatPlaceholder = QStringLiteral("Начните переписку");
const QString hiddenPreview = QStringLiteral("Сообщение");

}  // namespace

// The snapshot starts under its default scope, so bindToUser has to run before a user's list is
// read or saved.
ChatListing::ChatListing(ChatsSharedState& state, ChatDirectory& directory, ChatPreviews& previews,
                         E2eeMessageCrypto& crypto, LocalChatsDatabase& localDb, Preferences& preferences)
    : _s(state),
      _directory(directory),
      _previews(previews),
      _crypto(crypto),
      _localDb(localDb),
      _snapshot(preferences) {}

// The list in memory belongs to the user before, so it goes together with the scope, and the next
// read turns to the new user's snapshot.
void ChatListing::bindToUser(const QString& userId) {
  _snapshot.bindToUser(userId);
  _cachedChatList.reset();
  _cachedChatListUserId.reset();
}

// The wipe clears the snapshot of the scope bound now, so it has to come before bindToUser names
// another user. Without it the sealed list stays for a later start.
void ChatListing::forget(bool wipe) {
  if (wipe) _snapshot.clear();
  _cachedChatList.reset();
  _cachedChatListUserId.reset();
}

// ---- Listing ----

QCoro::Task<QList<ChatSummary>> ChatListing::listChats(bool enrichDetails) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  // Read before the first wait, so that a list gathered across an account switch carries the old
  // number and _persistChatList drops it.
  const quint64 generation = _s.accountGeneration;
  co_await _directory.ensureMetaLoaded();
  if (!alive) co_return QList<ChatSummary>();
  _directory.migrateStoredAvatarUrls();
  co_await _directory.refreshUserIdCache();
  if (!alive) co_return QList<ChatSummary>();
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  if (!alive) co_return QList<ChatSummary>();

  if (enrichDetails) {
    QStringList stale;
    for (const LocalChatRecord& chat : chats) {
      const std::optional<QString> newest = co_await _previews.lastVisibleMessageId(chat.id);
      if (!alive) co_return QList<ChatSummary>();
      // The record still shows the new chat text although a visible message exists, and the
      // preview was not made from that message. If the newest message is m7 and the recorded
      // source is m7 too, the chat is left alone.
      const bool placeholderOutdated = newest && chat.lastMessagePreview == newChatPlaceholder &&
                                       _s.meta.previewSourceMsgId.valueOr(chat.id, QString()) != *newest;
      if (ChatPreviews::needsPreviewRefresh(chat.lastMessagePreview) || placeholderOutdated)
        stale.append(chat.id);
    }
    // The refresh is not awaited: the summaries below are built from the records already read and
    // still carry the old previews.
    _previews.schedulePreviewRefresh(stale);
  }

  const QList<ChatSummary> summaries = co_await _mapLocalChatsToSummaries(chats, enrichDetails);
  if (!alive) co_return QList<ChatSummary>();
  // The caller gets the list without waiting for the save, whose failures are logged inside
  // _persistChatList.
  fireAndForget(lumexChatsLog(), "save chat list", _persistChatList(summaries, generation));
  co_return summaries;
}

// Unlike listChats, this schedules no preview refresh and saves no snapshot, which holds only
// chats outside the archive.
QCoro::Task<QList<ChatSummary>> ChatListing::listArchivedChats() {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  if (!alive) co_return QList<ChatSummary>();
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  if (!alive) co_return QList<ChatSummary>();
  const QList<ChatSummary> summaries = co_await _mapLocalChatsToSummaries(chats, true, true);
  co_return summaries;
}

// Builds one summary per record that passes the filters, then sorts them. The records are taken by
// value because counting unread messages may suspend in the middle of the loop.
QCoro::Task<QList<ChatSummary>> ChatListing::_mapLocalChatsToSummaries(QList<LocalChatRecord> chats,
                                                                       bool enrichDetails,
                                                                       bool archivedOnly) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  QList<ChatSummary> out;
  // The records' own milliseconds order the list: reading them back from
  // the local times would look the zone up twice in every comparison.
  QList<qint64> updatedMillis;
  for (const LocalChatRecord& chat : chats) {
    if (_s.meta.hiddenChats.contains(chat.id)) continue;
    const bool archived = _s.archivedChatIds.contains(chat.id);
    // One test serves both lists: with archivedOnly set it keeps the archived chats, without it
    // the others. Hidden chats are in neither.
    if (archived != archivedOnly) continue;

    ChatSummary summary;
    summary.id = chat.id;
    summary.title = chat.title;
    summary.isGroup = chat.isGroup;
    summary.isChannel = chat.isChannel;
    summary.avatar = _directory.chatAvatar(chat.id, chat.title, chat.isChannel, chat.isGroup);
    summary.isBot = _s.meta.botChatIds.contains(chat.id);
    // A missing, empty or syncing text leaves the preview unset, so whoever shows the summary can
    // tell that there is none.
    if (chat.lastMessagePreview && !chat.lastMessagePreview->isEmpty() &&
        *chat.lastMessagePreview != syncingPlaceholder) {
      // A preview that looks like encrypted content is replaced by a neutral word in the summary;
      // the record itself is not changed here.
      summary.lastMessagePreview = ChatPreviews::isEncryptedPreviewLeak(*chat.lastMessagePreview)
                                       ? hiddenPreview
                                       : *chat.lastMessagePreview;
    }
    summary.updatedAt = QDateTime::fromMSecsSinceEpoch(chat.updatedAtMillis).toLocalTime();
    // Comes before both ways of counting, so a leftover count in memory cannot show on the open
    // chat or on a blocked one.
    if (_s.foregroundChatId == chat.id || _directory.isBlocked(chat.id)) {
      summary.unreadCount = 0;
    } else if (enrichDetails) {
      summary.unreadCount = co_await unreadCountForChat(chat.id);
      if (!alive) co_return QList<ChatSummary>();
    } else {
      // Without enrichment only counts already in memory are used, and a chat not counted yet
      // shows 0. This keeps the fast path free of store queries.
      summary.unreadCount = _s.unreadCounts.value(chat.id, 0);
    }
    summary.isPinned = _s.pinnedChatIds.contains(chat.id);
    summary.isMuted = _s.mutedChatIds.contains(chat.id);
    summary.isArchived = archived;
    if (_s.pinnedMessagePreviews.contains(chat.id))
      summary.pinnedMessagePreview = _s.pinnedMessagePreviews.value(chat.id);
    out.append(summary);
    // Appended in step with the summaries: the sort reads both lists by the same index.
    updatedMillis.append(chat.updatedAtMillis);
  }
  std::vector<qsizetype> order(size_t(out.size()));
  std::iota(order.begin(), order.end(), qsizetype(0));
  // Pinned chats come first, then the newer time. With A at 300, B pinned at 100 and C at 200 the
  // order is B, A, C. The sort is stable, so chats with equal times keep the order the store gave
  // them.
  std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
    if (out[a].isPinned != out[b].isPinned) return out[a].isPinned;
    return updatedMillis[a] > updatedMillis[b];
  });
  QList<ChatSummary> sorted;
  sorted.reserve(out.size());
  // Each index occurs once in the order, so every summary is moved out exactly once.
  for (const qsizetype index : order) sorted.append(std::move(out[index]));
  co_return sorted;
}

// Answers from the cheapest source that knows: zero for an open or blocked chat, then the count in
// memory, then the store, whose result is remembered.
QCoro::Task<qint64> ChatListing::unreadCountForChat(QString chatId) {
  if (_s.foregroundChatId == chatId || _directory.isBlocked(chatId)) {
    _s.unreadCounts.insert(chatId, 0);
    co_return 0;
  }
  // A remembered count is returned without asking the store, so code that adds messages or moves
  // the read mark has to update or drop it.
  if (_s.unreadCounts.contains(chatId)) {
    const qint64 cached = _s.unreadCounts.value(chatId);
    co_return cached;
  }
  const Lifetime::Guard alive = _s.lifetime.guard();
  // Counted in the store from the read mark on: no row is copied, and the
  // rows before the mark are not looked at.
  const qint64 lastRead = _s.meta.lastReadAt.valueOr(chatId, 0);
  LocalRowFilter incoming;
  incoming.visibleOnly = true;
  // The user's own messages and system messages do not count as unread.
  incoming.excludedSenders = {_s.ownId(), ChatsSharedState::systemSenderId};
  const qint64 count = co_await _localDb.countChatMessagesAfter(chatId, lastRead, incoming);
  if (!alive) co_return 0;
  _s.unreadCounts.insert(chatId, count);
  co_return count;
}

// ---- The snapshot ----

QCoro::Task<> ChatListing::persistDeviceChatListCache(QList<ChatSummary> summaries) {
  // Takes the account number at the time of the call, so the caller must pass a list that belongs
  // to the account signed in now.
  co_await _persistChatList(summaries, _s.accountGeneration);
}

QCoro::Task<> ChatListing::_persistChatList(QList<ChatSummary> summaries, quint64 accountGeneration) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  try {
    co_await _directory.refreshUserIdCache();
    // A list read before an account switch or a wipe belongs to the user
    // before it: saving it now would show their chats to the next user.
    if (!alive || accountGeneration != _s.accountGeneration) co_return;
    // Archived chats are left out because the cached list is shown in place of the main one, which
    // does not contain them.
    QList<ChatSummary> kept;
    for (const ChatSummary& summary : summaries) {
      if (!summary.isArchived) kept.append(summary);
    }
    // Kept in memory before the key is fetched, so the list serves later reads even when no key
    // can be had and nothing is sealed.
    _cachedChatList = kept;
    _cachedChatListUserId = _s.cachedUserId;
    const std::optional<QByteArray> sealingKey = co_await _chatListSealingKey();
    // Asked again because fetching the key may suspend: after a switch in that time, the snapshot
    // may already be bound to the next user.
    if (!alive || accountGeneration != _s.accountGeneration || !sealingKey) co_return;
    _snapshot.save(kept, *sealingKey);
  } catch (...) {
    // The next listing saves it again.
    logCaught(lumexChatsLog(), "save chat list", std::current_exception());
  }
}

// ---- The list kept on the device ----

QCoro::Task<std::optional<QList<ChatSummary>>> ChatListing::readDeviceCachedChatList() {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.refreshUserIdCache();
  if (!alive) co_return std::nullopt;
  const QString userId = _s.ownId();
  // The list in memory counts only for the user it was kept for; one kept with nobody signed in is
  // compared under meId.
  if (_cachedChatList && _cachedChatListUserId.value_or(ChatsSharedState::meId) == userId) {
    const QList<ChatSummary> copy = *_cachedChatList;
    co_return copy;
  }
  const quint64 generation = _s.accountGeneration;
  const std::optional<QByteArray> sealingKey = co_await _chatListSealingKey();
  if (!alive || generation != _s.accountGeneration) co_return std::nullopt;
  std::optional<QList<ChatSummary>> loaded;
  // Without a key the snapshot is passed over, and the early rows below still get their chance.
  if (sealingKey) loaded = _snapshot.load(*sealingKey);
  if (loaded) {
    // Remembered so that the next read needs neither the key nor the decryption.
    _cachedChatList = loaded;
    _cachedChatListUserId = userId;
    co_return loaded;
  }
  const std::optional<QList<ChatSummary>> ahead = co_await _chatListAhead();
  co_return ahead;
}

QCoro::Task<std::optional<QByteArray>> ChatListing::_chatListSealingKey() {
  // Nobody signed in has no list to keep, and no database key to make.
  if (!_s.cachedUserId) co_return std::nullopt;
  // Copied, because the cached id may change while the key is being derived.
  const QString userId = *_s.cachedUserId;
  try {
    const QByteArray databaseKey = co_await _crypto.deriveDatabaseKey(userId);
    // The label gives the list a key of its own: the database key itself seals no snapshot, and
    // the same user gets the same key at every start, which is what lets an earlier list open
    // again.
    const QByteArray key = secretKeyBytes(hkdfSha256("lumex chat list snapshot", databaseKey));
    co_return key;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// Reads chat rows before the store has finished loading and turns them into summaries for display
// only.
QCoro::Task<std::optional<QList<ChatSummary>>> ChatListing::_chatListAhead() {
  const Lifetime::Guard alive = _s.lifetime.guard();
  const quint64 generation = _s.accountGeneration;
  std::optional<QList<LocalChatRecord>> chats;
  try {
    chats = co_await _localDb.readChatsAhead(_s.ownId());
  } catch (const std::exception&) {
    // The early rows are optional: a key that cannot be fetched now fails
    // the store's own listing, which reports it.
    co_return std::nullopt;
  }
  // Without the stored metadata, hidden and archived chats would show. The
  // rows are neither kept nor saved: they come from a file whose tag is
  // checked only when the store has read it whole.
  if (!chats || !alive || generation != _s.accountGeneration || !_s.metaRead) co_return std::nullopt;
  // Mapped without enrichment, since counting unread messages would query the store that is still
  // loading. Unread numbers are therefore those in memory, or 0.
  const QList<ChatSummary> summaries = co_await _mapLocalChatsToSummaries(*chats, false);
  if (!alive || generation != _s.accountGeneration) co_return std::nullopt;
  co_return summaries;
}

}  // namespace lumex
