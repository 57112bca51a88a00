// Reading: stored rows to messages with placeholders for rows still to be
// decrypted, the decrypt cache, background decryption in batches, the move
// of wire ciphertext to local copies and the encrypted search index.

#include <algorithm>
#include <utility>

#include "core/crypto/chat_crypto_service.h"
#include "core/crypto/local_decrypt_batch.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/errors/state_error.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/media/attachment_ref.h"

namespace lumex {

namespace {

const QString plainPrefix = QStringLiteral("[plain]");
// Keeps the parts of a cache key apart: without it chat "a" with message "bc" and chat "ab" with
// message "c" would start with the same text.
constexpr QChar keySeparator = QChar(0);

}  // namespace

// ---- Listing ----

QCoro::Task<QList<ChatMessage>> ChatsRepository::listMessagesByIds(QString chatId, QStringList messageIds) {
  // An empty request ends here, before the caches are loaded or a peer lookup is scheduled.
  if (messageIds.isEmpty()) co_return QList<ChatMessage>();
  co_await refreshUserIdCache();
  co_await _ensureMetaLoaded();
  _schedulePeerResolve(chatId);
  QList<LocalMessageRecord> rows = co_await _localDb.listChatMessagesByIds(chatId, messageIds);
  co_return co_await _buildChatMessagesFromRows(chatId, std::move(rows), false);
}

// Builds what can be shown at once and puts a placeholder where decryption is still due, so the
// caller does not wait for it. The finished messages follow through messagesDecrypted.
QCoro::Task<QList<ChatMessage>> ChatsRepository::_buildChatMessagesFromRows(QString chatId,
                                                                           QList<LocalMessageRecord> rows,
                                                                           bool includeOutboundPending) {
  const bool blocked = isBlocked(chatId);
  QList<ChatMessage> messages;
  QList<LocalMessageRecord> pending;
  QSet<QString> builtIds;
  for (const LocalMessageRecord& row : rows) {
    // In a blocked chat the other side's rows are left out altogether, while the user's own stay.
    if (blocked && !_isOwn(row.senderId)) continue;
    // Deleted, plain, empty and already cached rows need no slow decryption and are built in
    // place; the rest go to the background run.
    const bool needsBackground = !row.isDeletedForMe && !row.isDeletedForAll &&
                                 !row.ciphertext.startsWith(plainPrefix) && !row.ciphertext.isEmpty() &&
                                 !_hasCachedPlaintext(row);
    if (needsBackground) {
      messages.append(_pendingPlaceholder(row));
      // Placeholders count as built too, or an outbound message that is already stored would be
      // listed twice, once from its row and once from _pendingOutbound.
      builtIds.insert(row.id);
      pending.append(row);
      continue;
    }
    std::optional<ChatMessage> message = co_await _rowToChatMessage(row, blocked);
    if (message) {
      builtIds.insert(message->id);
      messages.append(std::move(*message));
    }
  }
  _scheduleBackgroundDecrypt(pending);
  if (includeOutboundPending) {
    auto it = _pendingOutbound.constFind(chatId);
    if (it != _pendingOutbound.constEnd()) {
      for (const auto& [messageId, message] : *it) {
        if (!builtIds.contains(messageId)) messages.append(message);
      }
    }
  }
  // Outbound messages were appended at the end and need sorting into place; messages with equal
  // times keep their row order.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const ChatMessage& a, const ChatMessage& b) { return a.createdAt < b.createdAt; });
  co_return messages;
}

// The text stays empty; isPendingDecrypt is what tells this form from a real message without text.
ChatMessage ChatsRepository::_pendingPlaceholder(const LocalMessageRecord& row) const {
  ChatMessage message;
  message.id = row.id;
  message.chatId = row.chatId;
  message.senderId = row.senderId;
  message.createdAt = localTimeFromMillis(row.createdAtMillis);
  message.deliveryStatus = MessageDeliveryStatus::delivered;
  message.isPendingDecrypt = true;
  return message;
}

// _decryptPendingRows recognises a failure by isSystem together with undecryptableText, so a
// change to either here has to be made there as well.
ChatMessage ChatsRepository::_undecryptableForm(const LocalMessageRecord& row) const {
  ChatMessage message;
  message.id = row.id;
  message.chatId = row.chatId;
  message.senderId = row.senderId;
  message.text = undecryptableText;
  message.createdAt = localTimeFromMillis(row.createdAtMillis);
  message.isDeletedForMe = row.isDeletedForMe;
  message.isDeletedForAll = row.isDeletedForAll;
  message.isSystem = true;
  message.deliveryStatus = MessageDeliveryStatus::delivered;
  return message;
}

// ---- Background decryption ----

void ChatsRepository::_scheduleBackgroundDecrypt(const QList<LocalMessageRecord>& rows) {
  QList<LocalMessageRecord> batch;
  for (const LocalMessageRecord& row : rows) {
    // The key contains the ciphertext, so a row whose ciphertext has changed can be scheduled
    // while a run for its old form is still going.
    const QString key = _decryptCacheKey(row);
    if (_decryptInFlight.contains(key)) continue;
    _decryptInFlight.insert(key);
    batch.append(row);
  }
  if (batch.isEmpty()) return;
  auto run = _decryptPendingRows(std::move(batch));
  Q_UNUSED(run);
}

QCoro::Task<> ChatsRepository::_decryptPendingRows(QList<LocalMessageRecord> rows) {
  std::weak_ptr<char> alive = _lifetime;
  ++_decryptRuns;
  // Keys of rows not yet taken; released when the run ends early, so those
  // rows can be scheduled again.
  QSet<QString> untaken;
  for (const LocalMessageRecord& row : rows) untaken.insert(_decryptCacheKey(row));
  // Needed once, at the end: each early co_return in this method follows an expired check, and
  // with the repository gone there is nothing left to release. Exceptions are caught below and
  // still arrive here.
  auto finish = [&]() {
    if (alive.expired()) return;
    for (const QString& key : std::as_const(untaken)) _decryptInFlight.remove(key);
    --_decryptRuns;
  };

  try {
    co_await _yield();
    if (alive.expired()) co_return;
    try {
      co_await _prefillDecryptCacheForRows(rows);
    } catch (...) {
      // Rows the batch could not open are decrypted one by one below.
    }
    if (alive.expired()) co_return;

    QList<LocalMessageRecord> sorted = rows;
    // Rows of one chat must stand together, because collected holds messages of a single chat and
    // is flushed when the chat changes. Within a chat the oldest come first.
    std::stable_sort(sorted.begin(), sorted.end(), [](const LocalMessageRecord& a, const LocalMessageRecord& b) {
      if (a.chatId != b.chatId) return a.chatId < b.chatId;
      return a.createdAtMillis < b.createdAtMillis;
    });

    QList<ChatMessage> collected;
    std::optional<QString> lastChat;
    QHash<QString, bool> blockedByChat;
    auto flush = [&](const QString& chatId) {
      if (collected.isEmpty()) return;
      DecryptedChatMessages batch{chatId, collected};
      // Emptied before the signal, so the list is already clean when receivers run; they get the
      // copy in batch.
      collected.clear();
      emit messagesDecrypted(batch);
    };
    // The block state is looked up once for each chat and holds for the whole run, so a block set
    // meanwhile takes effect at the next read.
    auto blockedFor = [&](const QString& chatId) {
      auto it = blockedByChat.constFind(chatId);
      if (it != blockedByChat.constEnd()) return *it;
      const bool blocked = isBlocked(chatId);
      blockedByChat.insert(chatId, blocked);
      return blocked;
    };

    QList<LocalMessageRecord> secondPass;
    for (const LocalMessageRecord& scheduled : sorted) {
      const QString key = _decryptCacheKey(scheduled);
      // A failed read ends the run; its key is released with the others.
      const std::optional<LocalMessageRecord> row = co_await _localDb.getChatMessage(scheduled.chatId, scheduled.id);
      if (alive.expired()) co_return;
      untaken.remove(key);
      // Released before decrypting, so from here on the row can be scheduled again, and finish
      // does not remove a mark that a later run has set.
      _decryptInFlight.remove(key);
      // A rewritten row is skipped: the text of the old ciphertext must not be reported for the
      // new one.
      if (!row || row->ciphertext != scheduled.ciphertext) continue;
      // A row the prefill has opened costs little and goes straight on; the event loop gets a turn
      // just before a real decryption.
      if (!_hasCachedPlaintext(*row)) {
        co_await _yield();
        if (alive.expired()) co_return;
      }
      const bool blocked = blockedFor(row->chatId);
      if (lastChat && *lastChat != row->chatId) flush(*lastChat);
      std::optional<ChatMessage> message = co_await _rowToChatMessage(*row, blocked);
      if (alive.expired()) co_return;
      // A failed row is set aside and tried once more after all others. If m1 fails and m2 opens,
      // m2 is reported first and m1 follows from the second pass.
      if (message && message->isSystem && message->text == undecryptableText) {
        secondPass.append(*row);
      } else if (message) {
        collected.append(std::move(*message));
      }
      if (collected.size() >= decryptBatchEmitSize) {
        flush(row->chatId);
        co_await _yield();
        if (alive.expired()) co_return;
      }
      lastChat = row->chatId;
    }
    if (lastChat) flush(*lastChat);

    for (const LocalMessageRecord& kept : secondPass) {
      co_await _yield();
      if (alive.expired()) co_return;
      const std::optional<LocalMessageRecord> row = co_await _localDb.getChatMessage(kept.chatId, kept.id);
      if (alive.expired()) co_return;
      if (!row) continue;
      std::optional<ChatMessage> message = co_await _rowToChatMessage(*row, blockedFor(row->chatId));
      if (alive.expired()) co_return;
      if (!message) continue;
      if (lastChat && *lastChat != row->chatId) flush(*lastChat);
      // Appended even if it failed again, so the placeholder gives way to the undecryptable form
      // instead of pending for good.
      collected.append(std::move(*message));
      lastChat = row->chatId;
    }
    if (lastChat) flush(*lastChat);
  } catch (...) {
    // Rows left undecrypted stay placeholders until the chat is read again.
  }
  finish();
}

// Fills the cache for many rows with one key fetch per chat. Plain rows are cached without
// decryption, and wire ciphertext is ignored here and left to _decryptRow.
QCoro::Task<> ChatsRepository::_prefillDecryptCacheForRows(QList<LocalMessageRecord> rows) {
  std::weak_ptr<char> alive = _lifetime;
  QStringList chatOrder;
  QHash<QString, QList<LocalMessageRecord>> groups;
  for (const LocalMessageRecord& row : rows) {
    if (row.isDeletedForMe || row.isDeletedForAll) continue;
    const QString key = _decryptCacheKey(row);
    if (_decryptCache.contains(key)) continue;
    if (row.ciphertext.startsWith(plainPrefix)) {
      _putDecryptCache(key, row.ciphertext.mid(plainPrefix.size()));
    } else if (ChatCryptoService::looksLikeLocalPayload(row.ciphertext)) {
      if (!groups.contains(row.chatId)) chatOrder.append(row.chatId);
      groups[row.chatId].append(row);
    }
  }

  QList<LocalDecryptBatchInput> inputs;
  QList<QList<LocalMessageRecord>> inputRows;
  for (const QString& chatId : chatOrder) {
    const QList<LocalMessageRecord>& group = groups[chatId];
    if (group.isEmpty()) continue;
    const std::optional<QByteArray> key = co_await _crypto.chatCrypto().exportChatKeyBytes(chatId);
    if (alive.expired()) co_return;
    // A chat without a key goes into neither list, which keeps inputs and inputRows aligned. With
    // chats A, B and C and no key for B, results[1] belongs to C.
    if (!key) continue;
    LocalDecryptBatchInput input;
    input.chatId = chatId;
    input.keyBytes = *key;
    for (const LocalMessageRecord& row : group) input.jobs.append(LocalDecryptJob{row.id, row.ciphertext});
    inputs.append(std::move(input));
    inputRows.append(group);
  }
  if (inputs.isEmpty()) co_return;

  const QList<LocalDecryptBatchResult> results = co_await decryptLocalChatsInBackground(std::move(inputs));
  if (alive.expired()) co_return;
  for (qsizetype i = 0; i < inputRows.size(); ++i) {
    const QList<LocalMessageRecord>& group = inputRows[i];
    for (qsizetype j = 0; j < group.size(); ++j) {
      // Results are matched by position alone, so a shorter answer leaves the remaining rows
      // uncached instead of reading past its end.
      if (i >= results.size() || j >= results[i].size()) continue;
      const std::optional<QString>& plaintext = results[i][j];
      // A missing or empty text is not cached, so _decryptRow gets to try the row and report the
      // failure.
      if (!plaintext || plaintext->isEmpty()) continue;
      _putDecryptCache(_decryptCacheKey(group[j]), *plaintext);
      auto index = _ensureSearchIndex(group[j], *plaintext);
      Q_UNUSED(index);
    }
  }
}

// ---- One row ----

QCoro::Task<QString> ChatsRepository::_decryptRowCached(LocalMessageRecord row) {
  const QString key = _decryptCacheKey(row);
  auto hit = _decryptCache.constFind(key);
  if (hit != _decryptCache.constEnd()) {
    // Copied first, then the key moves to the end of the order list, which makes the entry the
    // last to be evicted. A decryption that throws leaves no entry, so the next read tries again.
    const QString plaintext = *hit;
    _decryptCacheOrder.removeOne(key);
    _decryptCacheOrder.append(key);
    co_return plaintext;
  }
  std::weak_ptr<char> alive = _lifetime;
  const QString plaintext = co_await _decryptRow(row);
  if (!alive.expired()) {
    _putDecryptCache(key, plaintext);
    auto index = _ensureSearchIndex(row, plaintext);
    Q_UNUSED(index);
  }
  co_return plaintext;
}

QCoro::Task<QString> ChatsRepository::_decryptRow(LocalMessageRecord row) {
  std::weak_ptr<char> alive = _lifetime;
  QString current = row.ciphertext;
  const bool wireStored = E2eeMessageCrypto::isProductionWireStored(current);
  bool stillWire = wireStored;
  if (wireStored) {
    const QString normalized =
        co_await _crypto.normalizeInboundStoredCiphertext(row.chatId, row.id, row.senderId, current);
    if (alive.expired()) throw StateError(QStringLiteral("repository_closed"));
    // A changed text is a new stored form. It is written back, entries under the old ciphertext
    // are dropped, and no migration is needed afterwards.
    if (normalized != current) {
      co_await _localDb.updateMessageCiphertext(row.chatId, row.id, normalized);
      if (alive.expired()) throw StateError(QStringLiteral("repository_closed"));
      _invalidateDecryptCacheForMessage(row.chatId, row.id);
      current = normalized;
      stillWire = false;
    }
  }
  // Decrypts the current form, which may differ from row.ciphertext after the step above.
  const QString plaintext =
      co_await _crypto.decryptMessage(row.chatId, row.id, current, _peerUserIdForDecrypt(row), row.senderId);
  if (alive.expired()) throw StateError(QStringLiteral("repository_closed"));
  // A local copy comes back unchanged when the chat key cannot open it (a
  // lost or replaced key): that is an unreadable message, not its text.
  if (plaintext == current && !current.startsWith(plainPrefix) &&
      ChatCryptoService::looksLikeLocalPayload(current)) {
    throw StateError(QStringLiteral("local_copy_unreadable"));
  }
  // Reached with the wire form still in the row. The local copy is made on the side, so the caller
  // gets its text without waiting.
  if (stillWire) {
    auto migrate = _migrateInboundWireToLocal(row.chatId, row.id, plaintext);
    Q_UNUSED(migrate);
  }
  co_return plaintext;
}

std::optional<QString> ChatsRepository::_peerUserIdForDecrypt(const LocalMessageRecord& row) const {
  // A message from someone else names its own peer, which also holds in groups. For own and system
  // rows the sender is no help, so the chat's peer is used.
  if (!_isOwn(row.senderId) && row.senderId != systemSenderId) return row.senderId;
  return peerUserIdForChat(row.chatId);
}

QCoro::Task<> ChatsRepository::_migrateInboundWireToLocal(QString chatId, QString messageId, QString plaintext) {
  std::weak_ptr<char> alive = _lifetime;
  try {
    const QString copy = co_await _crypto.encryptLocalStoredCopy(chatId, messageId, plaintext);
    if (alive.expired()) co_return;
    co_await _localDb.updateMessageCiphertext(chatId, messageId, copy);
  } catch (...) {
    // The row keeps the server payload and is decrypted from it next time.
  }
}

// ---- The cache ----

QString ChatsRepository::_decryptCacheKey(const LocalMessageRecord& row) {
  // With the ciphertext in the key, a rewritten row can never get the text of its old form; it
  // misses the cache and is decrypted anew.
  return row.chatId + keySeparator + row.id + keySeparator + row.ciphertext;
}

void ChatsRepository::_putDecryptCache(const QString& key, const QString& plaintext) {
  _decryptCacheOrder.removeOne(key);
  // Evicts from the front, where the least recently used key stands. With room for three and a, b,
  // c in the cache, adding d removes a, unless a was read meanwhile.
  while (_decryptCache.size() >= decryptCacheCapacity && !_decryptCacheOrder.isEmpty()) {
    _decryptCache.remove(_decryptCacheOrder.takeFirst());
  }
  _decryptCache.insert(key, plaintext);
  _decryptCacheOrder.append(key);
}

// Cache and order list must hold the same keys, so the test runs over both; a key left in the
// order alone would make a later eviction remove nothing.
void ChatsRepository::_removeDecryptCacheKeys(const std::function<bool(const QString&)>& test) {
  for (auto it = _decryptCache.begin(); it != _decryptCache.end();) {
    if (test(it.key())) {
      it = _decryptCache.erase(it);
    } else {
      ++it;
    }
  }
  _decryptCacheOrder.removeIf(test);
}

void ChatsRepository::_invalidateDecryptCacheForMessage(const QString& chatId, const QString& messageId) {
  // The closing separator matters: without it, dropping message "m1" would also drop "m10".
  const QString prefix = chatId + keySeparator + messageId + keySeparator;
  _removeDecryptCacheKeys([&prefix](const QString& key) { return key.startsWith(prefix); });
}

// ---- Search index ----

QCoro::Task<> ChatsRepository::_ensureSearchIndex(LocalMessageRecord row, QString plaintext) {
  std::weak_ptr<char> alive = _lifetime;
  try {
    const QString text = _buildSearchableText(plaintext);
    if (text.isEmpty()) co_return;
    // Encrypted under an id derived from the message's own, which keeps the index entry distinct
    // from the stored copy of the message.
    const QString copy =
        co_await _crypto.encryptLocalStoredCopy(row.chatId, _searchIndexMessageId(row.id), text);
    if (alive.expired()) co_return;
    if (row.searchIndex && *row.searchIndex == copy) co_return;
    co_await _localDb.updateMessageSearchIndex(row.chatId, row.id, copy);
  } catch (...) {
    // The backfill fills a missing entry later.
  }
}

// Joins body, file name, poll question and options in lower case: body "Hi", question "Lunch?" and
// options "Yes" and "No" give "hi lunch? yes no". An empty result means no index entry.
QString ChatsRepository::_buildSearchableText(const QString& plaintext) {
  if (plaintext.startsWith(QLatin1String("[system]"))) return QString();
  try {
    const ParsedEnvelope envelope = MessageEnvelopeCodec::parse(plaintext);
    QStringList parts{envelope.body};
    if (const auto fileName = _extractFileName(envelope.body); fileName && !fileName->isEmpty()) {
      parts.append(*fileName);
    }
    if (envelope.poll) {
      parts.append(envelope.poll->question);
      parts.append(envelope.poll->options);
    }
    return parts.join(QLatin1Char(' ')).toLower();
  } catch (...) {
    // Text that does not parse as an envelope is indexed whole.
    return plaintext.toLower();
  }
}

// "[media:file] report.pdf" gives "report.pdf", and "[media:file]" alone gives nullopt. Voice,
// video and video notes have no name to index. After "fileId:" the name comes from the parsed
// reference.
std::optional<QString> ChatsRepository::_extractFileName(const QString& body) {
  if (!body.startsWith(QLatin1String("[media:"))) return std::nullopt;
  if (body.startsWith(QLatin1String("[media:voice]")) || body.startsWith(QLatin1String("[media:videoNote]")) ||
      body.startsWith(QLatin1String("[media:video]"))) {
    return std::nullopt;
  }
  const qsizetype close = body.indexOf(QLatin1Char(']'));
  if (close < 0 || close + 1 >= body.size()) return std::nullopt;
  const QString rest = body.mid(close + 1).trimmed();
  if (rest.startsWith(QLatin1String("fileId:"))) {
    const auto ref = AttachmentRef::parse(rest);
    if (!ref) return std::nullopt;
    return ref->fileName;
  }
  // Can be empty when just spaces follow the bracket; _buildSearchableText leaves an empty name
  // out.
  return rest;
}

}  // namespace lumex
