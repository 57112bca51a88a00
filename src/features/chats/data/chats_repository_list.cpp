// The chat list: one summary per local chat record with its avatar, preview,
// unread count and flags; the background refresh of previews that are
// missing, placeholders or ciphertext; and the snapshot saved for the next
// start.

#include <algorithm>

#include "core/crypto/chat_crypto_service.h"
#include "core/crypto/stored_crypto_payload.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/message_envelope.h"

namespace lumex {

namespace {

// Marks a stored ciphertext field whose text after the prefix is readable as it stands; the
// refresh below keeps such rows out of the batch decryption.
const QString plainPrefix = QStringLiteral("[plain]");
const QString syncingPlaceholder = QStringLiteral("Синхронизация…");
// Not stale in the eyes of _needsPreviewRefresh, because it is right for a chat without messages;
// listChats compares it with the newest message instead.
const QString newChatPlaceholder = QStringLiteral("Начните переписку");
// Stands in for ciphertext and for a message that cannot be decrypted, so neither shows up raw in
// the list.
const QString hiddenPreview = QStringLiteral("Сообщение");

}  // namespace

// ---- Preview rules ----

QString ChatsRepository::_withoutSystemMarker(const QString& text) {
  // The trailing space belongs to the marker: "[system] Call ended" becomes "Call ended", while
  // "[system]Call ended" stays as it is.
  static const QString marker = QStringLiteral("[system] ");
  return text.startsWith(marker) ? text.mid(marker.size()) : text;
}

bool ChatsRepository::_isEncryptedPreviewLeak(const QString& text) {
  return text.startsWith(QLatin1String("{\"alg\":")) || ChatCryptoService::looksLikeLocalPayload(text) ||
         StoredCryptoPayload::tryParse(text).has_value();
}

bool ChatsRepository::_needsPreviewRefresh(const std::optional<QString>& preview) {
  if (!preview || preview->isEmpty() || *preview == syncingPlaceholder) return true;
  return _isEncryptedPreviewLeak(*preview);
}

// Text from the system sender is not parsed as an envelope. Otherwise a poll wins over the body,
// so a poll asking "Lunch?" is listed as "Опрос: Lunch?".
QString ChatsRepository::_previewOfPlaintext(const QString& senderId, const QString& plaintext) const {
  if (senderId == systemSenderId) return _withoutSystemMarker(plaintext);
  const ParsedEnvelope envelope = MessageEnvelopeCodec::parse(plaintext);
  if (envelope.poll) return QStringLiteral("Опрос: ") + envelope.poll->question;
  return _lastPreviewFromUserBody(envelope.body);
}

std::optional<LocalMessageRecord> ChatsRepository::_lastVisibleOf(const QList<LocalMessageRecord>& rows) {
  // Walks from the back, so the rows must come oldest first: with m1, m2 and a deleted m3 the
  // result is m2. A row deleted just for this user is passed over like one deleted for all.
  for (auto it = rows.crbegin(); it != rows.crend(); ++it) {
    if (!it->isDeletedForMe && !it->isDeletedForAll) return *it;
  }
  return std::nullopt;
}

QCoro::Task<std::optional<LocalMessageRecord>> ChatsRepository::_lastVisibleMessage(QString chatId) {
  const QList<LocalMessageRecord> rows = co_await _localDb.listChatMessages(chatId);
  co_return _lastVisibleOf(rows);
}

QCoro::Task<std::optional<QString>> ChatsRepository::_lastVisibleMessageId(QString chatId) {
  const std::optional<LocalMessageRecord> row = co_await _lastVisibleMessage(chatId);
  if (!row) co_return std::nullopt;
  const QString id = row->id;
  co_return id;
}

// ---- Listing ----

QCoro::Task<QList<ChatSummary>> ChatsRepository::listChats(bool enrichDetails) {
  // The repository may be destroyed while a co_await is pending. The weak pointer lives in the
  // coroutine frame, so it can be tested after each resume before a member is touched.
  std::weak_ptr<char> alive = _lifetime;
  // Taken before the first suspension, so an account switch during the reads below makes
  // _persistChatList drop this list.
  const quint64 generation = _accountGeneration;
  co_await _ensureMetaLoaded();
  if (alive.expired()) co_return QList<ChatSummary>();
  _migrateStoredAvatarUrls();
  co_await refreshUserIdCache();
  if (alive.expired()) co_return QList<ChatSummary>();
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  if (alive.expired()) co_return QList<ChatSummary>();

  if (enrichDetails) {
    QStringList stale;
    for (const LocalChatRecord& chat : chats) {
      const std::optional<QString> newest = co_await _lastVisibleMessageId(chat.id);
      if (alive.expired()) co_return QList<ChatSummary>();
      // Say the preview is still the new-chat text and the newest message is m5. With no recorded
      // source the chat is stale; once the refresh has recorded m5 it is not, even if the message
      // itself reads like the placeholder.
      const bool placeholderOutdated = newest && chat.lastMessagePreview == newChatPlaceholder &&
                                       _meta.previewSourceMsgId.valueOr(chat.id, QString()) != *newest;
      if (_needsPreviewRefresh(chat.lastMessagePreview) || placeholderOutdated) stale.append(chat.id);
    }
    // The summaries below still come from the records read above, so a refreshed preview appears
    // at a later listing, which the signals of the refresh announce.
    _schedulePreviewRefresh(stale);
  }

  const QList<ChatSummary> summaries = co_await _mapLocalChatsToSummaries(chats, enrichDetails);
  if (alive.expired()) co_return QList<ChatSummary>();
  // QCoro tasks start at once and go on after the Task object is destroyed, so the list is
  // returned without waiting for the save, which swallows its own errors.
  auto save = _persistChatList(summaries, generation);
  Q_UNUSED(save);
  co_return summaries;
}

QCoro::Task<QList<ChatSummary>> ChatsRepository::listArchivedChats() {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  if (alive.expired()) co_return QList<ChatSummary>();
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  if (alive.expired()) co_return QList<ChatSummary>();
  // The last argument turns the archive filter round. The result is not saved, because the
  // snapshot holds unarchived chats.
  const QList<ChatSummary> summaries = co_await _mapLocalChatsToSummaries(chats, true, true);
  co_return summaries;
}

QCoro::Task<QList<ChatSummary>> ChatsRepository::_mapLocalChatsToSummaries(QList<LocalChatRecord> chats,
                                                                           bool enrichDetails,
                                                                           bool archivedOnly) {
  std::weak_ptr<char> alive = _lifetime;
  QList<ChatSummary> out;
  for (const LocalChatRecord& chat : chats) {
    if (_isLocalVaultChat(chat) || _meta.hiddenChats.contains(chat.id)) continue;
    const bool archived = _archivedChatIds.contains(chat.id);
    if (archived != archivedOnly) continue;

    ChatSummary summary;
    summary.id = chat.id;
    summary.title = chat.title;
    summary.isGroup = chat.isGroup;
    summary.isChannel = chat.isChannel;
    summary.avatar = chatAvatar(chat.id, chat.title, chat.isChannel, chat.isGroup);
    summary.isBot = _meta.botChatIds.contains(chat.id);
    // A missing, empty or syncing preview leaves the summary's field unset, while ciphertext is
    // replaced by the neutral text until the refresh has stored a readable one.
    if (chat.lastMessagePreview && !chat.lastMessagePreview->isEmpty() &&
        *chat.lastMessagePreview != syncingPlaceholder) {
      summary.lastMessagePreview =
          _isEncryptedPreviewLeak(*chat.lastMessagePreview) ? hiddenPreview : *chat.lastMessagePreview;
    }
    summary.updatedAt = QDateTime::fromMSecsSinceEpoch(chat.updatedAtMillis).toLocalTime();
    // The open chat shows zero whatever the cache holds. Without enrichDetails the count comes
    // from memory, so a chat not counted yet shows 0 instead of costing a database read.
    if (_foregroundChatId == chat.id) {
      summary.unreadCount = 0;
    } else if (enrichDetails) {
      summary.unreadCount = co_await _unreadCountForChat(chat.id);
      if (alive.expired()) co_return QList<ChatSummary>();
    } else {
      summary.unreadCount = _unreadCounts.value(chat.id, 0);
    }
    summary.isPinned = _pinnedChatIds.contains(chat.id);
    summary.isMuted = _mutedChatIds.contains(chat.id);
    summary.isArchived = archived;
    if (_pinnedMessagePreviews.contains(chat.id))
      summary.pinnedMessagePreview = _pinnedMessagePreviews.value(chat.id);
    out.append(summary);
  }
  // Pinned chats come first, then the newest: A pinned at time 100, B at 300 and C at 200 give A,
  // B, C. Equal times keep the order of the database list.
  std::stable_sort(out.begin(), out.end(), [](const ChatSummary& a, const ChatSummary& b) {
    if (a.isPinned != b.isPinned) return a.isPinned;
    const qint64 at = a.updatedAt ? a.updatedAt->toMSecsSinceEpoch() : 0;
    const qint64 bt = b.updatedAt ? b.updatedAt->toMSecsSinceEpoch() : 0;
    return at > bt;
  });
  co_return out;
}

QCoro::Task<qint64> ChatsRepository::_unreadCountForChat(QString chatId) {
  if (_foregroundChatId == chatId) {
    _unreadCounts.insert(chatId, 0);
    co_return 0;
  }
  // A cached count wins over the database, so code that changes a chat's messages has to update or
  // drop its entry, or the old number stays.
  if (_unreadCounts.contains(chatId)) {
    const qint64 cached = _unreadCounts.value(chatId);
    co_return cached;
  }
  std::weak_ptr<char> alive = _lifetime;
  const QList<LocalMessageRecord> rows = co_await _localDb.listChatMessages(chatId);
  if (alive.expired()) co_return 0;
  const qint64 count = _unreadIncomingRows(chatId, rows).size();
  _unreadCounts.insert(chatId, count);
  co_return count;
}

// ---- The snapshot ----

QCoro::Task<> ChatsRepository::persistDeviceChatListCache(QList<ChatSummary> summaries) {
  // The generation is read at the moment of the call, so the list passed in must belong to the
  // account that is current then.
  co_await _persistChatList(summaries, _accountGeneration);
}

QCoro::Task<> ChatsRepository::_persistChatList(QList<ChatSummary> summaries, quint64 accountGeneration) {
  std::weak_ptr<char> alive = _lifetime;
  try {
    co_await refreshUserIdCache();
    // A list read before an account switch or a wipe belongs to the user
    // before it: saving it now would show their chats to the next user.
    if (alive.expired() || accountGeneration != _accountGeneration) co_return;
    QList<ChatSummary> kept;
    for (const ChatSummary& summary : summaries) {
      if (!summary.isArchived) kept.append(summary);
    }
    _cachedChatList = kept;
    _cachedChatListUserId = _cachedUserId;
    const std::optional<QByteArray> sealingKey = co_await _chatListSealingKey();
    // Fetching the key suspends again, hence the second account check. Without a key nothing is
    // written, though the list in memory has already been replaced.
    if (alive.expired() || accountGeneration != _accountGeneration || !sealingKey) co_return;
    _snapshot.save(kept, *sealingKey);
  } catch (...) {
    // The next listing saves it again.
  }
}

// ---- Preview refresh ----

void ChatsRepository::_schedulePreviewRefresh(const QStringList& chatIds) {
  QStringList batch;
  for (const QString& chatId : chatIds) {
    if (_previewRefreshInFlight.contains(chatId)) continue;
    // Marked before the task starts, so neither a second listing nor a repeated id in this list
    // starts another refresh of the same chat. Release takes the mark off.
    _previewRefreshInFlight.insert(chatId);
    batch.append(chatId);
  }
  if (batch.isEmpty()) return;
  auto task = _refreshPreviewsInBackground(batch);
  Q_UNUSED(task);
}

QCoro::Task<> ChatsRepository::_refreshPreviewsInBackground(QStringList chatIds) {
  std::weak_ptr<char> alive = _lifetime;
  // Runs however the batch ends, so its chats can be taken again.
  struct Release {
    ChatsRepository* self;
    std::weak_ptr<char> alive;
    QStringList ids;
    // The coroutine frame can outlive the repository; self is dangling then and must not be used.
    ~Release() {
      if (alive.expired()) return;
      for (const QString& id : ids) self->_previewRefreshInFlight.remove(id);
    }
  } release{this, alive, chatIds};

  co_await _yield();
  if (alive.expired()) co_return;
  try {
    QList<LocalMessageRecord> localCopies;
    for (const QString& chatId : chatIds) {
      const std::optional<LocalMessageRecord> newest = co_await _lastVisibleMessage(chatId);
      if (alive.expired()) co_return;
      // The batch takes local copies, which it opens with the chat key. Wire ciphertext and plain
      // rows wait for _refreshChatLastMessagePreview.
      if (newest && ChatCryptoService::looksLikeLocalPayload(newest->ciphertext) &&
          !newest->ciphertext.startsWith(plainPrefix)) {
        localCopies.append(*newest);
      }
    }
    if (!localCopies.isEmpty()) {
      try {
        co_await _prefillDecryptCacheForRows(localCopies);
      } catch (...) {
        // Each preview decrypts its own message below.
      }
      if (alive.expired()) co_return;
    }
    for (const QString& chatId : chatIds) {
      try {
        co_await _refreshChatLastMessagePreview(chatId);
      } catch (...) {
        // The next chat is refreshed all the same; this one is tried again
        // at the next listing.
      }
      if (alive.expired()) co_return;
      // Sent after a failed refresh too, so a receiver should read the record and not take the
      // signal as proof of a new preview.
      emit chatPreviewRefreshed(chatId);
      emit chatPreviewsUpdated();
      co_await _yield();
      if (alive.expired()) co_return;
    }
  } catch (...) {
    // Reading the store failed: the chats stay stale until the next listing.
  }
}

QCoro::Task<> ChatsRepository::_refreshChatLastMessagePreview(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  if (!isGroupChat(chatId) && !isChannelChat(chatId)) co_await ensureDirectChatPeerResolved(chatId);
  if (alive.expired()) co_return;
  // Read after the peer lookup, which may take a while; a chat that is gone by now ends the
  // refresh instead of being written back.
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  std::optional<LocalChatRecord> record;
  for (const LocalChatRecord& chat : chats) {
    if (chat.id == chatId) record = chat;
  }
  if (!record || alive.expired()) co_return;

  const std::optional<LocalMessageRecord> newest = co_await _lastVisibleMessage(chatId);
  if (alive.expired()) co_return;
  std::optional<QString> preview;
  qint64 updatedAt = record->updatedAtMillis;
  if (newest) {
    try {
      const QString plaintext = co_await _decryptRowCached(*newest);
      preview = _previewOfPlaintext(newest->senderId, plaintext);
    } catch (...) {
      // This text does not count as stale in _needsPreviewRefresh, so an unreadable message is not
      // decrypted again at each listing.
      preview = hiddenPreview;
    }
    if (alive.expired()) co_return;
    // The chat takes the time of the message it shows, which sets its place in the sorted list.
    // With no visible message the record keeps its own time and loses its preview.
    updatedAt = newest->createdAtMillis;
    _meta.previewSourceMsgId.insert(chatId, newest->id);
  } else {
    _meta.previewSourceMsgId.remove(chatId);
  }
  LocalChatRecord updated = *record;
  updated.lastMessagePreview = preview;
  updated.updatedAtMillis = updatedAt;
  co_await _localDb.upsertChat(updated);
  if (alive.expired()) co_return;
  _persistMeta();
}

}  // namespace lumex
