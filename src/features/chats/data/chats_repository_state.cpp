// Per-chat list state: mute, pin, archive and delete, the previews that
// notifications and calls use, the chat list cached on the device, and the
// resets of an account switch and of a wipe.

#include "core/api/korvo_api.h"
#include "core/crypto/crypto_bytes.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/message_envelope.h"

namespace lumex {

void ChatsRepository::_notifyChatListChanged() { emit chatPreviewsUpdated(); }

// ---- Mute, pin, archive ----

QCoro::Task<> ChatsRepository::muteChat(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  if (alive.expired() || _mutedChatIds.contains(chatId)) co_return;
  _mutedChatIds.insert(chatId);
  _meta.mutedChats = _mutedChatIds;
  _persistMeta();
}

QCoro::Task<> ChatsRepository::toggleMuted(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  if (alive.expired()) co_return;
  if (!_mutedChatIds.remove(chatId)) _mutedChatIds.insert(chatId);
  _meta.mutedChats = _mutedChatIds;
  _persistMeta();
}

void ChatsRepository::togglePinned(const QString& chatId) {
  if (!_pinnedChatIds.remove(chatId)) _pinnedChatIds.insert(chatId);
}

QCoro::Task<> ChatsRepository::toggleArchived(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  if (alive.expired()) co_return;
  if (!_archivedChatIds.remove(chatId)) {
    _archivedChatIds.insert(chatId);
    _pinnedChatIds.remove(chatId);
  }
  _meta.archivedChats = _archivedChatIds;
  _persistMeta();
}

// ---- Deleting a chat ----

QCoro::Task<> ChatsRepository::deleteChat(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  if (alive.expired()) co_return;
  if (isGroupChat(chatId) || isChannelChat(chatId)) {
    try {
      const bool loggedIn = co_await _auth.isLoggedIn();
      if (loggedIn) co_await _api.leaveGroup(chatId);
    } catch (...) {
      // Leaving is the server's business; the chat goes from this device anyway.
    }
    if (alive.expired()) co_return;
  }
  co_await _localDb.deleteChat(chatId);
  if (alive.expired()) co_return;
  _meta.hiddenChats.insert(chatId);
  _forgetLocalChatState(chatId);
  _persistMeta();
}

void ChatsRepository::_forgetLocalChatState(const QString& chatId) {
  _pinnedChatIds.remove(chatId);
  _mutedChatIds.remove(chatId);
  _archivedChatIds.remove(chatId);
  _typingTimers.erase(chatId);
  _typingChatIds.remove(chatId);
  _onlineChatIds.remove(chatId);
  _lastSeenByChat.remove(chatId);
  _pinnedMessageIds.remove(chatId);
  _pinnedMessagePreviews.remove(chatId);
  _unreadCounts.remove(chatId);
  _knownChannelIds.remove(chatId);

  _meta.archivedChats.remove(chatId);
  _meta.avatars.remove(chatId);
  _meta.groupParticipants.remove(chatId);
  _meta.groupOnlyAdminsAdd.remove(chatId);
  _meta.groupCreator.remove(chatId);
  _meta.chatAdminUserIds.remove(chatId);
  _meta.memberUserIdByPhone.remove(chatId);
  _meta.peerUserId.remove(chatId);
  _meta.botChatIds.remove(chatId);
  _meta.lastReadAt.remove(chatId);
  _meta.lastMessagesSyncAt.remove(chatId);
  _meta.previewSourceMsgId.remove(chatId);
  QStringList phones;
  for (const auto& [phone, directChatId] : _meta.directByPhone) {
    if (directChatId == chatId) phones.append(phone);
  }
  for (const QString& phone : phones) _meta.directByPhone.remove(phone);
}

// ---- Previews for notifications and calls ----

bool ChatsRepository::_isUselessNotificationPreview(const std::optional<QString>& text) {
  if (!text) return true;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return true;
  if (trimmed == QStringLiteral("Синхронизация…") || trimmed == QStringLiteral("Сообщение") ||
      trimmed == QStringLiteral("Новое сообщение")) {
    return true;
  }
  return trimmed.startsWith(u'{') || text->contains(QLatin1String("\"ciphertext\"")) ||
         text->startsWith(QLatin1String("{\"alg\":"));
}

QCoro::Task<std::optional<QString>> ChatsRepository::_usableChatPreview(QString chatId) {
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  std::optional<QString> preview;
  for (const LocalChatRecord& chat : chats) {
    if (chat.id == chatId && chat.lastMessagePreview) preview = chat.lastMessagePreview->trimmed();
  }
  if (_isUselessNotificationPreview(preview)) co_return std::nullopt;
  co_return preview;
}

QCoro::Task<std::optional<QString>> ChatsRepository::_previewFromStoredMessage(QString chatId,
                                                                               QString messageId) {
  std::weak_ptr<char> alive = _lifetime;
  const std::optional<LocalMessageRecord> row = co_await _localDb.getChatMessage(chatId, messageId);
  if (!row || row->ciphertext.isEmpty() || row->isDeletedForMe || row->isDeletedForAll)
    co_return std::nullopt;
  const QString plaintext = co_await _decryptRow(*row);
  if (alive.expired()) co_return std::nullopt;
  if (row->senderId == systemSenderId) {
    const QString text = _clipPreview(_withoutSystemMarker(plaintext));
    if (text.isEmpty()) co_return std::nullopt;
    co_return text;
  }
  const std::optional<QString> text = _previewOfPlaintext(row->senderId, plaintext).trimmed();
  if (_isUselessNotificationPreview(text)) co_return std::nullopt;
  co_return text;
}

QCoro::Task<std::optional<QString>> ChatsRepository::previewForNotification(QString chatId,
                                                                            QString messageId) {
  std::weak_ptr<char> alive = _lifetime;
  std::optional<QString> chatPreview;
  try {
    co_await _ensureMetaLoaded();
    if (alive.expired()) co_return std::nullopt;
    chatPreview = co_await _usableChatPreview(chatId);
    if (alive.expired()) co_return std::nullopt;
    if (!messageId.isEmpty() && chatPreview &&
        _meta.previewSourceMsgId.valueOr(chatId, QString()) == messageId) {
      co_return chatPreview;
    }
    if (!messageId.isEmpty()) {
      try {
        const std::optional<QString> fromMessage = co_await _previewFromStoredMessage(chatId, messageId);
        if (fromMessage) co_return fromMessage;
      } catch (...) {
        // An unreadable message falls back to the chat's preview.
      }
    }
  } catch (...) {
    // The notification shows its own fallback text.
  }
  co_return chatPreview;
}

QCoro::Task<> ChatsRepository::applyCallPreview(QDateTime callTime, QString chatId, QString previewText) {
  std::weak_ptr<char> alive = _lifetime;
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  if (alive.expired()) co_return;
  for (const LocalChatRecord& chat : chats) {
    if (chat.id != chatId) continue;
    const qint64 callMillis = callTime.toMSecsSinceEpoch();
    if (callMillis < chat.updatedAtMillis) co_return;
    LocalChatRecord updated = chat;
    updated.lastMessagePreview = previewText;
    updated.updatedAtMillis = callMillis;
    co_await _localDb.upsertChat(updated);
    co_return;
  }
}

// ---- The chat list cached on the device ----

QCoro::Task<std::optional<QList<ChatSummary>>> ChatsRepository::readDeviceCachedChatList() {
  std::weak_ptr<char> alive = _lifetime;
  co_await refreshUserIdCache();
  if (alive.expired()) co_return std::nullopt;
  const QString userId = ownId();
  if (_cachedChatList && _cachedChatListUserId.value_or(meId) == userId) {
    const QList<ChatSummary> copy = *_cachedChatList;
    co_return copy;
  }
  const quint64 generation = _accountGeneration;
  const std::optional<QByteArray> sealingKey = co_await _chatListSealingKey();
  if (alive.expired() || generation != _accountGeneration) co_return std::nullopt;
  std::optional<QList<ChatSummary>> loaded;
  if (sealingKey) loaded = _snapshot.load(*sealingKey);
  if (loaded) {
    _cachedChatList = loaded;
    _cachedChatListUserId = userId;
    co_return loaded;
  }
  const std::optional<QList<ChatSummary>> ahead = co_await _chatListAhead();
  co_return ahead;
}

QCoro::Task<std::optional<QByteArray>> ChatsRepository::_chatListSealingKey() {
  // Nobody signed in has no list to keep, and no database key to make.
  if (!_cachedUserId) co_return std::nullopt;
  const QString userId = *_cachedUserId;
  try {
    const QByteArray databaseKey = co_await _crypto.deriveDatabaseKey(userId);
    const QByteArray key = secretKeyBytes(hkdfSha256("lumex chat list snapshot", databaseKey));
    co_return key;
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

QCoro::Task<std::optional<QList<ChatSummary>>> ChatsRepository::_chatListAhead() {
  std::weak_ptr<char> alive = _lifetime;
  const quint64 generation = _accountGeneration;
  std::optional<QList<LocalChatRecord>> chats;
  try {
    chats = co_await _localDb.readChatsAhead(ownId());
  } catch (const std::exception&) {
    // The early rows are optional: a key that cannot be fetched now fails
    // the store's own listing, which reports it.
    co_return std::nullopt;
  }
  // Without the stored metadata, hidden and archived chats would show. The
  // rows are neither kept nor saved: they come from a file whose tag is
  // checked only when the store has read it whole.
  if (!chats || alive.expired() || generation != _accountGeneration || !_metaRead) co_return std::nullopt;
  const QList<ChatSummary> summaries = co_await _mapLocalChatsToSummaries(*chats, false);
  if (alive.expired() || generation != _accountGeneration) co_return std::nullopt;
  co_return summaries;
}

// ---- Account switch and wipe ----

void ChatsRepository::_stopIfSwitched(const std::weak_ptr<char>& alive) {
  if (alive.expired()) throw AccountSwitchedError();
}

void ChatsRepository::_endAccountWork() {
  _lifetime = std::make_shared<char>(0);
  ++_accountGeneration;
  // The chat on screen, the messages being sent and the unsent map belong to
  // the account left; so does the bookkeeping of its stopped work, which
  // never comes back to release it.
  _foregroundChatId.reset();
  _pendingOutbound.clear();
  _unsentOutbound.clear();
  _outboundInFlight.clear();
  _previewRefreshInFlight.clear();
  _pagesMerging.clear();
  _mergedDuringPage.clear();
  _decryptInFlight.clear();
  _decryptRuns = 0;
  _deliveredReports.clear();
  _deliveredSenders = 0;
}

QCoro::Task<> ChatsRepository::prepareForAccountSwitch(QString userId) {
  std::weak_ptr<char> alive = _lifetime;
  ++_accountGeneration;
  _meta.bindToUser(userId);
  _snapshot.bindToUser(userId);
  _cachedChatList.reset();
  _cachedChatListUserId.reset();
  _metaLoaded = false;
  _metaRead = false;
  _pinnedChatIds.clear();
  _mutedChatIds.clear();
  _archivedChatIds.clear();
  _pinnedMessageIds.clear();
  _pinnedMessagePreviews.clear();
  _clearPeerTypingState();
  _onlineChatIds.clear();
  _lastSeenByChat.clear();
  _unreadCounts.clear();
  // Reports of the previous account are not sent under the next one's name;
  // its messages are reported again when they are next merged there.
  _deliveredReports.clear();
  _decryptCache.clear();
  _decryptCacheOrder.clear();
  _openedSearch.clear();
  _lastTypingChatId.reset();
  _lastTypingState.reset();
  _lastTypingSentAt.reset();
  co_await refreshUserIdCache();
  if (alive.expired()) co_return;
  co_await loadChatMetadata();
}

QCoro::Task<> ChatsRepository::clearLocalSensitiveData() {
  // The wipe ends the account's work as it starts; this is the work after it.
  auto wiping = _localDb.wipeAndClose();
  std::weak_ptr<char> alive = _lifetime;
  ++_accountGeneration;
  co_await std::move(wiping);
  if (alive.expired()) co_return;
  _meta.reset();
  _metaRead = false;
  _snapshot.clear();
  _cachedChatList.reset();
  _cachedChatListUserId.reset();
  _pinnedChatIds.clear();
  _mutedChatIds.clear();
  _archivedChatIds.clear();
  _pinnedMessageIds.clear();
  _openedSearch.clear();
}

}  // namespace lumex
