// Reading: stored rows to messages (kinds, media, replies, reactions, polls,
// the delivery state of own messages) with placeholders for rows still to be
// decrypted, the decrypt cache, background decryption in batches, the move of
// wire ciphertext to local copies, the encrypted search index and its
// backfill, and rewritten message forms.

#include "features/chats/data/chat_reader.h"

#include <algorithm>
#include <utility>

#include "core/crypto/background_worker.h"
#include "core/crypto/chat_crypto_service.h"
#include "core/crypto/crypto_algorithms.h"
#include "core/crypto/crypto_bytes.h"
#include "core/crypto/local_copy.h"
#include "core/crypto/local_decrypt_batch.h"
#include "core/crypto/stored_crypto_payload.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/errors/state_error.h"
#include "features/chats/data/chat_directory.h"
#include "features/chats/data/chat_outbox.h"
#include "features/chats/data/chat_previews.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/chats_shared_state.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/media_body.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/media/attachment_ref.h"
#include "platform/log.h"

namespace lumex {

namespace {

const QString deletedForAllText = QStringLiteral("Сообщение удалено");
// Separates the parts of a cache key, so that chat "ab" with message "c" and chat "a" with message
// "bc" get different keys. Ids must not contain this character themselves.
constexpr QChar keySeparator = QChar(0);

// A cache key's chat and message id with their separators (the key without
// its ciphertext).
QString messageKeyOf(const QString& key) {
  // For chat c1 and message m7 the separators stand at 2 and 5, and the first 6 characters are
  // kept. That is exactly the prefix which invalidateDecryptCacheForMessage builds, and the two
  // must stay equal. A key without two separators is returned whole.
  const qsizetype first = key.indexOf(keySeparator);
  const qsizetype second = first < 0 ? -1 : key.indexOf(keySeparator, first + 1);
  return second < 0 ? key : key.left(second + 1);
}

}  // namespace

ChatReader::ChatReader(ChatsSharedState& state, ChatDirectory& directory, ChatOutbox& outbox,
                       E2eeMessageCrypto& crypto, LocalChatsDatabase& localDb, QObject* parent)
    : QObject(parent),
      _s(state),
      _directory(directory),
      _outbox(outbox),
      _crypto(crypto),
      _localDb(localDb) {}

// ---- Listing ----

QCoro::Task<QList<ChatMessage>> ChatReader::listMessagesByIds(QString chatId, QStringList messageIds) {
  if (messageIds.isEmpty()) co_return QList<ChatMessage>();
  // The user id and the metadata come first, because building messages below asks which senders
  // are the user and which delivery states are stored.
  co_await _directory.refreshUserIdCache();
  co_await _directory.ensureMetaLoaded();
  _directory.schedulePeerResolve(chatId);
  QList<LocalMessageRecord> rows = co_await _localDb.listChatMessagesByIds(chatId, messageIds);
  // Pending sends are left out here, as the caller named the rows it wants; listMessages asks for
  // them.
  co_return co_await _buildChatMessagesFromRows(chatId, std::move(rows), false);
}

QCoro::Task<QList<ChatMessage>> ChatReader::_buildChatMessagesFromRows(QString chatId,
                                                                       QList<LocalMessageRecord> rows,
                                                                       bool includeOutboundPending) {
  // Builds what can be shown at once and leaves the costly rest to a background run. Deleted rows,
  // plain bodies, empty ciphertexts and rows already in the cache go through rowToChatMessage now;
  // the others appear as placeholders and are replaced through messagesDecrypted.
  const bool blocked = _directory.isBlocked(chatId);
  QList<ChatMessage> messages;
  QList<LocalMessageRecord> pending;
  QSet<QString> builtIds;
  for (const LocalMessageRecord& row : rows) {
    if (blocked && !_s.isOwn(row.senderId)) continue;
    const bool needsBackground = !row.isDeletedForMe && !row.isDeletedForAll &&
                                 !row.ciphertext.startsWith(plainBodyPrefix) && !row.ciphertext.isEmpty() &&
                                 !hasCachedPlaintext(row);
    if (needsBackground) {
      messages.append(_pendingPlaceholder(row));
      // A placeholder counts as built, otherwise the same message would appear a second time from
      // the pending sends.
      builtIds.insert(row.id);
      pending.append(row);
      continue;
    }
    std::optional<ChatMessage> message = co_await rowToChatMessage(row, blocked);
    if (message) {
      builtIds.insert(message->id);
      messages.append(std::move(*message));
    }
  }
  // The run yields before it reads anything, so this list is completed with its placeholders
  // first.
  _scheduleBackgroundDecrypt(pending);
  if (includeOutboundPending) {
    auto it = _outbox.pendingOutbound.constFind(chatId);
    if (it != _outbox.pendingOutbound.constEnd()) {
      for (const auto& [messageId, message] : *it) {
        // A send whose row is already stored is shown from the row; only one without a row is
        // added from memory.
        if (!builtIds.contains(messageId)) messages.append(message);
      }
    }
  }
  // The sort is stable, so messages of the same time keep the order of the rows, with pending
  // sends behind stored messages.
  std::stable_sort(messages.begin(), messages.end(),
                   [](const ChatMessage& a, const ChatMessage& b) { return a.createdAt < b.createdAt; });
  co_return messages;
}

// Has no text and says delivered even for own messages; the real status comes with the decrypted
// form.
ChatMessage ChatReader::_pendingPlaceholder(const LocalMessageRecord& row) const {
  ChatMessage message;
  message.id = row.id;
  message.chatId = row.chatId;
  message.senderId = row.senderId;
  message.createdAt = localTimeFromMillis(row.createdAtMillis);
  message.deliveryStatus = MessageDeliveryStatus::delivered;
  message.isPendingDecrypt = true;
  return message;
}

// The second pass in _decryptPendingRows recognises this form by isSystem together with
// undecryptableText. Changing either here without changing that test would end the retry.
ChatMessage ChatReader::_undecryptableForm(const LocalMessageRecord& row) const {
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

void ChatReader::_scheduleBackgroundDecrypt(const QList<LocalMessageRecord>& rows) {
  QList<LocalMessageRecord> batch;
  for (const LocalMessageRecord& row : rows) {
    // The key includes the ciphertext, so a row rewritten while its old form is being decrypted
    // counts as new work.
    const QString key = decryptCacheKey(row);
    if (_decryptInFlight.contains(key)) continue;
    _decryptInFlight.insert(key);
    batch.append(row);
  }
  if (batch.isEmpty()) return;
  fireAndForget(lumexChatsLog(), "decrypt pending messages", _decryptPendingRows(std::move(batch)));
}

// Warms the cache for the whole batch, then reads each row afresh and sends the messages in groups
// of one chat each. Rows that stay unreadable wait for a second pass at the end. After each
// suspension the lifetime is checked, since the account may have changed meanwhile.
QCoro::Task<> ChatReader::_decryptPendingRows(QList<LocalMessageRecord> rows) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  ++_decryptRuns;
  // Keys of rows not yet taken; released when the run ends early, so those
  // rows can be scheduled again.
  QSet<QString> untaken;
  for (const LocalMessageRecord& row : rows) untaken.insert(decryptCacheKey(row));
  // The early returns skip this, as they are taken only when the lifetime has ended;
  // endAccountWork resets the same state then. On a failure it frees the keys of the rows not
  // reached.
  auto finish = [&]() {
    if (!alive) return;
    for (const QString& key : std::as_const(untaken)) _decryptInFlight.remove(key);
    --_decryptRuns;
  };

  try {
    co_await ChatsSharedState::yield();
    if (!alive) co_return;
    try {
      co_await prefillDecryptCacheForRows(rows);
    } catch (const std::exception&) {
      // Rows the batch could not open are decrypted one by one below.
      logCaughtDebug(lumexChatsLog(), "prefill the decrypt cache", std::current_exception());
    }
    if (!alive) co_return;

    // Grouped by chat so that a signal can carry many messages of one chat, and oldest first
    // within it.
    QList<LocalMessageRecord> sorted = rows;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const LocalMessageRecord& a, const LocalMessageRecord& b) {
                       if (a.chatId != b.chatId) return a.chatId < b.chatId;
                       return a.createdAtMillis < b.createdAtMillis;
                     });

    QList<ChatMessage> collected;
    std::optional<QString> lastChat;
    QHash<QString, bool> blockedByChat;
    auto flush = [&](const QString& chatId) {
      if (collected.isEmpty()) return;
      // The batch is taken and the list emptied before the signal, so a slot never runs while the
      // list still holds sent messages.
      DecryptedChatMessages batch{chatId, collected};
      collected.clear();
      emit messagesDecrypted(batch);
    };
    // Asked once per chat and run, so all rows of a chat in this run are treated alike even if the
    // block changes meanwhile.
    auto blockedFor = [&](const QString& chatId) {
      auto it = blockedByChat.constFind(chatId);
      if (it != blockedByChat.constEnd()) return *it;
      const bool blocked = _directory.isBlocked(chatId);
      blockedByChat.insert(chatId, blocked);
      return blocked;
    };

    QList<LocalMessageRecord> secondPass;
    for (const LocalMessageRecord& scheduled : sorted) {
      const QString key = decryptCacheKey(scheduled);
      // A failed read ends the run; its key is released with the others.
      const std::optional<LocalMessageRecord> row =
          co_await _localDb.getChatMessage(scheduled.chatId, scheduled.id);
      if (!alive) co_return;
      untaken.remove(key);
      // Released before the row is decrypted, not after: from here on this run owns the row, and a
      // listing that still finds it uncached may schedule it again.
      _decryptInFlight.remove(key);
      if (!row) continue;
      // Rewritten since it was listed (moved to a local copy, edited): the
      // thread still shows the placeholder of the old form, so the row is
      // read as it is now, unless another run has taken its new form.
      if (row->ciphertext != scheduled.ciphertext && _decryptInFlight.contains(decryptCacheKey(*row)))
        continue;
      // An uncached row may take real work, so the event loop gets a turn before it.
      if (!hasCachedPlaintext(*row)) {
        co_await ChatsSharedState::yield();
        if (!alive) co_return;
      }
      const bool blocked = blockedFor(row->chatId);
      // Flushed before the new chat's message is added: with two messages of chat A collected and
      // a row of chat B at hand, A's two go out first and B starts a fresh list.
      if (lastChat && *lastChat != row->chatId) flush(*lastChat);
      std::optional<ChatMessage> message = co_await rowToChatMessage(*row, blocked);
      if (!alive) co_return;
      // Not sent yet, as the thread still shows the placeholder and a retry may succeed once the
      // other rows have been read.
      if (message && message->isSystem && message->text == undecryptableText) {
        secondPass.append(*row);
      } else if (message) {
        collected.append(std::move(*message));
      }
      if (collected.size() >= decryptBatchEmitSize) {
        flush(row->chatId);
        co_await ChatsSharedState::yield();
        if (!alive) co_return;
      }
      lastChat = row->chatId;
    }
    if (lastChat) flush(*lastChat);

    // The rows keep their sorted order, so the grouping by chat still holds. This time the result
    // is sent whatever it is: a row that still cannot be read replaces its placeholder with the
    // undecryptable line.
    for (const LocalMessageRecord& kept : secondPass) {
      co_await ChatsSharedState::yield();
      if (!alive) co_return;
      const std::optional<LocalMessageRecord> row = co_await _localDb.getChatMessage(kept.chatId, kept.id);
      if (!alive) co_return;
      if (!row) continue;
      std::optional<ChatMessage> message = co_await rowToChatMessage(*row, blockedFor(row->chatId));
      if (!alive) co_return;
      if (!message) continue;
      if (lastChat && *lastChat != row->chatId) flush(*lastChat);
      collected.append(std::move(*message));
      lastChat = row->chatId;
    }
    if (lastChat) flush(*lastChat);
  } catch (...) {
    // Rows left undecrypted stay placeholders until the chat is read again.
    logCaught(lumexChatsLog(), "decrypt pending messages", std::current_exception());
  }
  finish();
}

QCoro::Task<> ChatReader::prefillDecryptCacheForRows(QList<LocalMessageRecord> rows) {
  // Fills the cache without opening rows one by one. Plain bodies are stored at once without their
  // prefix, sealed copies are opened together by a background worker, and any other payload is
  // passed over and left to decryptRow. A row that fails here is simply not cached.
  const Lifetime::Guard alive = _s.lifetime.guard();
  QStringList chatOrder;
  QHash<QString, QList<LocalMessageRecord>> groups;
  for (const LocalMessageRecord& row : rows) {
    if (row.isDeletedForMe || row.isDeletedForAll) continue;
    const QString key = decryptCacheKey(row);
    if (_decryptCache.contains(key)) continue;
    if (row.ciphertext.startsWith(plainBodyPrefix)) {
      _putDecryptCache(key, row.ciphertext.mid(plainBodyPrefix.size()));
    } else if (ChatCryptoService::looksLikeLocalPayload(row.ciphertext)) {
      // The hash has no fixed order, so the order in which chats first appear is kept beside it.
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
    if (!alive) co_return;
    // Without a key the chat is skipped; its rows are tried later one at a time, where a failure
    // is reported for each.
    if (!key) continue;
    LocalDecryptBatchInput input;
    input.chatId = chatId;
    input.keyBytes = *key;
    for (const LocalMessageRecord& row : group) input.jobs.append(LocalDecryptJob{row.id, row.ciphertext});
    inputs.append(std::move(input));
    // The inputs and their rows are appended together, so result i, j belongs to row j of group i.
    // Adding to one without the other would cache a plaintext under the wrong message.
    inputRows.append(group);
  }
  if (inputs.isEmpty()) co_return;

  const QList<LocalDecryptBatchResult> results = co_await decryptLocalChatsInBackground(std::move(inputs));
  if (!alive) co_return;
  for (qsizetype i = 0; i < inputRows.size(); ++i) {
    const QList<LocalMessageRecord>& group = inputRows[i];
    for (qsizetype j = 0; j < group.size(); ++j) {
      if (i >= results.size() || j >= results[i].size()) continue;
      const std::optional<QString>& plaintext = results[i][j];
      // A missing or empty result is no proof of an empty message, so it is not cached and
      // decryptRow decides.
      if (!plaintext || plaintext->isEmpty()) continue;
      _putDecryptCache(decryptCacheKey(group[j]), *plaintext);
      fireAndForget(lumexChatsLog(), "index message for search", ensureSearchIndex(group[j], *plaintext));
    }
  }
}

// ---- One row ----

QCoro::Task<QString> ChatReader::decryptRowCached(LocalMessageRecord row) {
  const QString key = decryptCacheKey(row);
  auto hit = _decryptCache.constFind(key);
  if (hit != _decryptCache.constEnd()) {
    const QString plaintext = *hit;
    // A hit counts as a use, which keeps rows that are read often from being evicted.
    _touchDecryptCacheKey(key);
    co_return plaintext;
  }
  const Lifetime::Guard alive = _s.lifetime.guard();
  const QString plaintext = co_await decryptRow(row);
  if (alive.alive()) {
    // Stored under the ciphertext that the caller's row held, even if decryptRow has put a new
    // form in the database. A row read afresh then has another key.
    _putDecryptCache(key, plaintext);
    fireAndForget(lumexChatsLog(), "index message for search", ensureSearchIndex(row, plaintext));
  }
  co_return plaintext;
}

QCoro::Task<QString> ChatReader::decryptRow(LocalMessageRecord row) {
  // Opens one row, moving server payloads to local copies on the way. A payload that normalizing
  // has changed is stored in its new form before it is decrypted; one left unchanged is decrypted
  // as it is and replaced in the background. Throws when the row cannot be opened or when the
  // lifetime ends during a wait, so callers need a handler.
  const Lifetime::Guard alive = _s.lifetime.guard();
  QString current = row.ciphertext;
  const bool wireStored = E2eeMessageCrypto::isProductionWireStored(current);
  bool stillWire = wireStored;
  if (wireStored) {
    const QString normalized =
        co_await _crypto.normalizeInboundStoredCiphertext(row.chatId, row.id, row.senderId, current);
    if (!alive) throw StateError(QStringLiteral("repository_closed"));
    if (normalized != current) {
      co_await _localDb.updateMessageCiphertext(row.chatId, row.id, normalized);
      if (!alive) throw StateError(QStringLiteral("repository_closed"));
      // Entries made from the old form are dropped once the new form is stored.
      invalidateDecryptCacheForMessage(row.chatId, row.id);
      current = normalized;
      // The row already holds its new form, so the background move below is not needed.
      stillWire = false;
    }
  }
  const QString plaintext =
      co_await _crypto.decryptMessage(row.chatId, row.id, current, _peerUserIdForDecrypt(row), row.senderId);
  if (!alive) throw StateError(QStringLiteral("repository_closed"));
  // A local copy comes back unchanged when the chat key cannot open it (a
  // lost or replaced key): that is an unreadable message, not its text.
  if (plaintext == current && !current.startsWith(plainBodyPrefix) &&
      ChatCryptoService::looksLikeLocalPayload(current)) {
    throw StateError(QStringLiteral("local_copy_unreadable"));
  }
  // Not waited for: the reader gets its text now, and if the move fails the row keeps the payload
  // it had.
  if (stillWire) {
    fireAndForget(lumexChatsLog(), "store received message locally",
                  _migrateInboundWireToLocal(row.chatId, row.id, plaintext));
  }
  co_return plaintext;
}

std::optional<QString> ChatReader::_peerUserIdForDecrypt(const LocalMessageRecord& row) const {
  // A message from someone else is decrypted against its own sender, which also fits chats with
  // many members. Own messages and notices name no other side, so the chat's peer is used, if one
  // is known.
  if (!_s.isOwn(row.senderId) && row.senderId != ChatsSharedState::systemSenderId) return row.senderId;
  return _s.peerUserIdForChat(row.chatId);
}

QCoro::Task<> ChatReader::_migrateInboundWireToLocal(QString chatId, QString messageId, QString plaintext) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  try {
    const QString copy = co_await _crypto.encryptLocalStoredCopy(chatId, messageId, plaintext);
    // The copy is sealed during a wait; if the lifetime ended in it, the database is not touched.
    if (!alive) co_return;
    co_await _localDb.updateMessageCiphertext(chatId, messageId, copy);
  } catch (...) {
    // The row keeps the server payload and is decrypted from it next time.
    logCaught(lumexChatsLog(), "store received message locally", std::current_exception());
  }
}

// ---- The cache ----

QString ChatReader::decryptCacheKey(const LocalMessageRecord& row) {
  // With the ciphertext in the key, an edited or moved row misses the cache instead of returning
  // the text of its old form.
  return row.chatId + keySeparator + row.id + keySeparator + row.ciphertext;
}

// Gives the key the highest use number, so the front of the order is the least recently used one.
// A key with use 3 while the counter stands at 9 loses entry 3 and gets entry 10. The old entry
// must be erased first, or the key would stand in the order twice.
void ChatReader::_touchDecryptCacheKey(const QString& key) {
  const auto used = _decryptCacheUse.find(key);
  if (used != _decryptCacheUse.end()) {
    _decryptCacheOrder.erase(*used);
    *used = ++_decryptCacheUses;
  } else {
    _decryptCacheUse.insert(key, ++_decryptCacheUses);
  }
  _decryptCacheOrder.emplace(_decryptCacheUses, key);
}

// Clears the bookkeeping only; the plaintext in _decryptCache stays, and removing it is left to
// the caller.
void ChatReader::_forgetDecryptCacheKey(const QString& key) {
  // A key is in the order and under its message exactly while its use is
  // counted: one not counted is nowhere (each merged row's new key).
  const auto used = _decryptCacheUse.constFind(key);
  if (used == _decryptCacheUse.cend()) return;
  _decryptCacheOrder.erase(*used);
  _decryptCacheUse.erase(used);
  const QString message = messageKeyOf(key);
  const auto keys = _decryptCacheByMessage.find(message);
  if (keys == _decryptCacheByMessage.end()) return;
  keys->removeOne(key);
  if (keys->isEmpty()) _decryptCacheByMessage.erase(keys);
}

void ChatReader::_putDecryptCache(const QString& key, const QString& plaintext) {
  // A key stored again would otherwise be listed twice under its message.
  _forgetDecryptCacheKey(key);
  // Makes room before inserting, so the cache does not grow past its capacity. The second test
  // ends the loop when no use is recorded and there is nothing left to choose.
  while (_decryptCache.size() >= decryptCacheCapacity && !_decryptCacheOrder.empty()) {
    // A copy, because forgetting the key erases the map entry this text lives in.
    const QString oldest = _decryptCacheOrder.begin()->second;
    _decryptCache.remove(oldest);
    _forgetDecryptCacheKey(oldest);
  }
  _decryptCache.insert(key, plaintext);
  _decryptCacheByMessage[messageKeyOf(key)].append(key);
  _touchDecryptCacheKey(key);
}

// Sweeps the plaintexts and the bookkeeping separately. The matching keys are collected before any
// is forgotten, as forgetting erases from the order being walked.
void ChatReader::_removeDecryptCacheKeys(const std::function<bool(const QString&)>& test) {
  for (auto it = _decryptCache.begin(); it != _decryptCache.end();) {
    if (test(it.key())) {
      it = _decryptCache.erase(it);
    } else {
      ++it;
    }
  }
  QStringList dropped;
  for (const auto& [use, key] : _decryptCacheOrder) {
    if (test(key)) dropped.append(key);
  }
  for (const QString& key : std::as_const(dropped)) _forgetDecryptCacheKey(key);
}

// Finds the message's keys through the index by message instead of testing the whole cache. One
// message can have several keys, one for each ciphertext it was read with, and they go together.
void ChatReader::invalidateDecryptCacheForMessage(const QString& chatId, const QString& messageId) {
  const QString prefix = chatId + keySeparator + messageId + keySeparator;
  const auto keys = _decryptCacheByMessage.constFind(prefix);
  if (keys == _decryptCacheByMessage.cend()) return;
  // Copied, since forgetting a key shortens this list and finally erases it.
  const QStringList cached = *keys;
  for (const QString& key : cached) {
    _decryptCache.remove(key);
    _forgetDecryptCacheKey(key);
  }
}

// ---- Search index ----

QCoro::Task<> ChatReader::ensureSearchIndex(LocalMessageRecord row, QString plaintext) {
  // Seals the searchable text and stores it beside the row. Callers start it without waiting, so
  // failures end here: a missing entry costs a search hit, not the message.
  const Lifetime::Guard alive = _s.lifetime.guard();
  try {
    const QString text = _buildSearchableText(plaintext);
    // System notices have no searchable text and get no entry.
    if (text.isEmpty()) co_return;
    // Sealed under an id of its own derived from the message's, the same one that _indexLocalRows
    // uses, so both paths write entries of the same form.
    const QString copy =
        co_await _crypto.encryptLocalStoredCopy(row.chatId, searchIndexMessageId(row.id), text);
    if (!alive) co_return;
    if (row.searchIndex && *row.searchIndex == copy) co_return;
    co_await _localDb.updateMessageSearchIndex(row.chatId, row.id, copy);
  } catch (...) {
    // The backfill fills a missing entry later.
    logCaught(lumexChatsLog(), "index message for search", std::current_exception());
  }
}

// Joins the body, the file name and a poll's question and options with spaces, so one query can
// match any of them. It also runs on the background worker from _indexLocalRows, so it must not
// use the reader's state. A text that cannot be parsed is indexed as it stands.
QString ChatReader::_buildSearchableText(const QString& plaintext) {
  if (plaintext.startsWith(QLatin1String("[system]"))) return QString();
  try {
    const ParsedEnvelope envelope = MessageEnvelopeCodec::parse(plaintext);
    QStringList parts{envelope.body};
    if (const auto fileName = extractFileName(envelope.body); fileName && !fileName->isEmpty()) {
      parts.append(*fileName);
    }
    if (envelope.poll) {
      parts.append(envelope.poll->question);
      parts.append(envelope.poll->options);
    }
    return parts.join(QLatin1Char(' '));
  } catch (const std::exception&) {
    logCaughtDebug(lumexChatsLog(), "read a message's searchable text", std::current_exception());
    return plaintext;
  }
}

// Takes what follows the marker: "[media:document] report.pdf" has its bracket at 15 and gives
// "report.pdf". Voice, video note and video bodies have no file name here, nor does a marker with
// nothing behind it. Spaces alone give an empty name, which is why _buildSearchableText tests for
// that.
std::optional<QString> ChatReader::extractFileName(const QString& body) {
  if (!body.startsWith(QLatin1String("[media:"))) return std::nullopt;
  if (body.startsWith(QLatin1String("[media:voice]")) ||
      body.startsWith(QLatin1String("[media:videoNote]")) ||
      body.startsWith(QLatin1String("[media:video]"))) {
    return std::nullopt;
  }
  const qsizetype close = body.indexOf(QLatin1Char(']'));
  if (close < 0 || close + 1 >= body.size()) return std::nullopt;
  const QString rest = body.mid(close + 1).trimmed();
  // An uploaded file is written as a reference, whose parsed name is used; the raw reference is
  // never returned as a name.
  if (rest.startsWith(QLatin1String("fileId:"))) {
    const auto ref = AttachmentRef::parse(rest);
    if (!ref) return std::nullopt;
    return ref->fileName;
  }
  return rest;
}

QCoro::Task<QString> ChatReader::persistLocalPlainEnvelope(QString chatId, QString envelopeText,
                                                           QString messageId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  // Only bot chats keep message text unencrypted in the local file; any
  // other rewritten envelope is stored as a local copy under the chat key.
  QString stored;
  if (_s.isBotChat(chatId)) {
    stored = plainBodyPrefix + envelopeText;
  } else {
    stored = co_await _crypto.encryptLocalStoredCopy(chatId, messageId, envelopeText);
    // The sealed form is still returned, but nothing was stored.
    if (!alive) co_return stored;
  }
  co_await storeRewrittenForm(chatId, messageId, stored);
  // Returned so that the caller knows the exact form the row now holds.
  co_return stored;
}

QCoro::Task<> ChatReader::storeRewrittenForm(QString chatId, QString messageId, QString stored) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  // The new form is stored before the cache is cleared; the other way round, a read in between
  // could cache the old form again. A failure here reaches the caller, while a failure to clear
  // the search entry below is only logged, because the message itself is already correct.
  co_await _localDb.updateMessageCiphertext(chatId, messageId, stored);
  if (!alive) co_return;
  invalidateDecryptCacheForMessage(chatId, messageId);
  try {
    // The old words must not find the message any more.
    const std::optional<QString> none;
    // An empty entry also puts the row back among those the backfill looks for.
    co_await _localDb.updateMessageSearchIndex(chatId, messageId, none);
  } catch (...) {
    // The next read writes the entry again.
    logCaught(lumexChatsLog(), "write search index entry", std::current_exception());
  }
}

void ChatReader::invalidateDecryptCacheForChat(const QString& chatId) {
  // The separator belongs to the prefix: without it, clearing chat c1 would clear c10 too.
  const QString prefix = chatId + QChar(0);
  _removeDecryptCacheKeys([&prefix](const QString& key) { return key.startsWith(prefix); });
}

// ---- Pages ----

QCoro::Task<QList<ChatMessage>> ChatReader::listMessages(QString chatId) {
  co_await _directory.refreshUserIdCache();
  co_await _directory.ensureMetaLoaded();
  _directory.schedulePeerResolve(chatId);
  QList<LocalMessageRecord> rows = co_await _localDb.listRecentChatMessages(chatId);
  // Includes sends that have no stored row yet, so a message shows up as soon as it is registered.
  co_return co_await _buildChatMessagesFromRows(chatId, std::move(rows), true);
}

// Only ids are returned and nothing is decrypted; listMessagesByIds can turn them into messages.
QCoro::Task<QStringList> ChatReader::listLocalMessageIdsBefore(QString chatId, QDateTime before) {
  // Towards the past: a time inside a millisecond still excludes that millisecond's rows.
  const qint64 millis = before.toMSecsSinceEpoch();
  const QList<LocalMessageRecord> rows = co_await _localDb.listChatMessagesBefore(chatId, millis);
  QStringList ids;
  ids.reserve(rows.size());
  for (const LocalMessageRecord& row : rows) ids.append(row.id);
  co_return ids;
}

// ---- One row ----

QCoro::Task<std::optional<ChatMessage>> ChatReader::rowToChatMessage(LocalMessageRecord row,
                                                                     bool chatBlocked) {
  // Decides in order: the other side of a blocked chat and rows deleted for the user give no
  // message, a row deleted for everyone gives a fixed notice without decrypting, and the rest are
  // decrypted. A row that cannot be read still gives a line, so an empty result means that it must
  // not be shown or that the lifetime has ended.
  const bool own = _s.isOwn(row.senderId);
  if (chatBlocked && !own) co_return std::nullopt;
  if (row.isDeletedForMe) co_return std::nullopt;
  const QDateTime created = localTimeFromMillis(row.createdAtMillis);
  if (row.isDeletedForAll) {
    ChatMessage message;
    message.id = row.id;
    message.chatId = row.chatId;
    message.senderId = row.senderId;
    message.text = deletedForAllText;
    message.createdAt = created;
    message.isDeletedForMe = row.isDeletedForMe;
    message.isDeletedForAll = row.isDeletedForAll;
    message.isSystem = true;
    message.deliveryStatus = MessageDeliveryStatus::delivered;
    co_return message;
  }

  const Lifetime::Guard alive = _s.lifetime.guard();
  std::optional<QString> plaintext;
  try {
    plaintext = co_await decryptRowCached(row);
  } catch (const std::exception&) {
    logCaughtDebug(lumexChatsLog(), "decrypt a stored message", std::current_exception());
    plaintext.reset();
  }
  if (!alive) co_return std::nullopt;
  // The user's own plain body is readable without any key, so a failed decryption does not hide
  // it. An empty one has nothing to show and stays undecryptable.
  if (!plaintext && own && row.ciphertext.startsWith(plainBodyPrefix)) {
    const QString rest = row.ciphertext.mid(plainBodyPrefix.size());
    if (!rest.isEmpty()) plaintext = rest;
  }
  if (!plaintext) co_return _undecryptableForm(row);
  try {
    co_return _messageFromPlaintext(row, *plaintext);
  } catch (const std::exception&) {
    // Whatever a stored row holds, the chat shows a line for it.
    logCaughtDebug(lumexChatsLog(), "read a stored message", std::current_exception());
    co_return _undecryptableForm(row);
  }
}

bool ChatReader::_isBrokenEnvelope(const QString& plaintext) {
  // A version-1 envelope that fails to read would otherwise show its raw
  // JSON as the text; it is unreadable, as a damaged ciphertext is.
  if (!plaintext.trimmed().startsWith(QLatin1Char('{'))) return false;
  const auto decoded = parseJsonText(plaintext);
  if (!decoded || !decoded->is_object()) return false;
  const Json* version = member(*decoded, "v");
  // Read as a double, so 1 and 1.0 both count as version 1. Other versions are not judged here.
  if (!version || !version->is_number() || version->get<double>() != 1.0) return false;
  const Json* body = member(*decoded, "body");
  // A version-1 object without a text body is broken: {"v":1} gives true, while {"v":2} has
  // already given false above.
  if (!body || !body->is_string()) return true;
  try {
    // Only whether this throws matters; the parsed result is dropped.
    ParsedEnvelope::fromV1(*decoded);
    return false;
  } catch (const std::exception&) {
    logCaughtDebug(lumexChatsLog(), "read a message envelope", std::current_exception());
    return true;
  }
}

std::optional<ChatMessage> ChatReader::_messageFromPlaintext(const LocalMessageRecord& row,
                                                             const QString& plaintext) {
  const QDateTime created = localTimeFromMillis(row.createdAtMillis);
  ChatMessage message;
  message.id = row.id;
  message.chatId = row.chatId;
  message.senderId = row.senderId;
  message.createdAt = created;
  message.sentAt = created;

  // A notice is finished here, before the envelope is parsed, so its text is not searched for
  // media, polls or replies.
  if (row.senderId == ChatsSharedState::systemSenderId) {
    message.text = ChatPreviews::withoutSystemMarker(plaintext);
    message.isSystem = true;
    message.deliveryStatus = MessageDeliveryStatus::delivered;
    return message;
  }

  const ParsedEnvelope envelope = MessageEnvelopeCodec::parse(plaintext);
  // A body equal to the whole plaintext means that the parser took it as bare text. Only then can
  // a damaged envelope be hiding in it, so only then is the JSON examined again.
  if (envelope.body == plaintext && _isBrokenEnvelope(plaintext)) return _undecryptableForm(row);

  message.text = envelope.body;
  message.isSystem = plaintext.startsWith(QLatin1String("[system]"));
  message.isForwarded = envelope.isForwarded;
  // The contact and the poll come from envelope fields and take precedence; the body's marker
  // decides only when neither is there.
  if (envelope.contact) {
    message.kind = ChatMessageKind::contact;
  } else if (envelope.poll) {
    message.kind = ChatMessageKind::poll;
  } else {
    message.kind = MediaBody::kindFromText(envelope.body);
  }
  if (envelope.poll)
    message.poll = ChatPoll{envelope.poll->question, envelope.poll->options, envelope.poll->votes};
  if (envelope.contact) {
    message.sharedContact = SharedContact{envelope.contact->phone, envelope.contact->name,
                                          envelope.contact->userId, envelope.contact->avatar};
  }
  message.mediaItems = MediaBody::extractMediaItems(envelope.body);
  message.fileName = extractFileName(envelope.body);
  if (const auto voice = MediaBody::extractVoiceMeta(envelope.body)) {
    message.voiceDurationSeconds = voice->seconds;
    message.voiceRef = voice->ref;
  }
  message.videoNotePath = MediaBody::extractVideoNotePath(envelope.body);
  message.replyToMessageId = envelope.replyToMessageId;
  if (envelope.replySnippet && !envelope.replySnippet->isEmpty())
    message.replySnippet = envelope.replySnippet;
  if (envelope.editedAtMillis) message.editedAt = localTimeFromMillis(*envelope.editedAtMillis);
  message.reactions = envelope.reactions;

  if (_s.isOwn(row.senderId)) {
    const ChatOutbox::OutboundDelivery delivery = _outbox.outboundDeliveryFor(row.id, row.createdAtMillis);
    message.deliveryStatus = delivery.status;
    message.deliveredAt = delivery.deliveredAt;
    message.readAt = delivery.readAt;
    // A message stored as sending that no send is working on failed, in this
    // run or before a restart: it waits for the user's retry or cancel.
    if (delivery.status == MessageDeliveryStatus::sending && !_outbox.outboundInFlight.contains(row.id) &&
        !_outbox.unsentOutbound.contains(row.id)) {
      // Reading a chat thus has a side effect: it fills the outbox with failed sends. The
      // plaintext is kept so that a retry has the text, and the test above keeps an entry already
      // listed in its place.
      _outbox.unsentOutbound.insert(row.id, ChatOutbox::UnsentEntry{row.chatId, plaintext});
    }
  } else {
    message.deliveryStatus = MessageDeliveryStatus::delivered;
  }
  // Read after the insertion above, so a message found to have failed is marked as unsent the
  // first time it is built.
  message.isUnsent = _outbox.unsentOutbound.contains(row.id);
  return message;
}

// ---- Search entries ----

QCoro::Task<> ChatReader::backfillSearchIndexDeferred() {
  const Lifetime::Guard alive = _s.lifetime.guard();
  const QStringList chatIds = co_await _localDb.listChatIdsMissingSearchIndex();
  for (const QString& chatId : chatIds) {
    // Checked before each chat, so a change of account stops the walk between chats.
    if (!alive) co_return;
    co_await backfillSearchIndexForChat(chatId);
  }
}

QCoro::Task<> ChatReader::backfillSearchIndexForChat(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  // At most 10 rounds of 40 rows, so one call looks at no more than 400. Decrypting a row writes
  // its entry as a side effect, through ensureSearchIndex, and that is how rows leave the list
  // between rounds.
  for (int round = 0; round < 10; ++round) {
    const QList<LocalMessageRecord> rows = co_await _localDb.listChatMessagesWithoutSearchIndex(chatId, 40);
    if (!alive || rows.isEmpty()) co_return;
    try {
      co_await prefillDecryptCacheForRows(rows);
    } catch (const std::exception&) {
      // Each row is tried on its own below.
      logCaughtDebug(lumexChatsLog(), "prefill the search index's decrypt cache", std::current_exception());
    }
    bool anyRead = false;
    for (const LocalMessageRecord& row : rows) {
      if (!alive) co_return;
      // Nothing to decrypt; such a row does not count as read, so rows of this kind alone end the
      // loop.
      if (row.ciphertext.isEmpty()) continue;
      if (!hasCachedPlaintext(row)) {
        co_await ChatsSharedState::yield();
        if (!alive) co_return;
      }
      try {
        co_await decryptRowCached(row);
        anyRead = true;
      } catch (const std::exception&) {
        // Read again in the next round, until the rounds run out.
        logCaughtDebug(lumexChatsLog(), "decrypt a row for the search index", std::current_exception());
      }
    }
    // Rows none of which can be read yet (their session's opening has not
    // arrived) would only come back the same in the next round: the next
    // backfill tries them again.
    if (!anyRead) co_return;
  }
}

QCoro::Task<> ChatReader::backfillSearchIndexAfterMerge(QString chatId) {
  // An entry in the map means that a run for this chat is under way, and its value that another
  // merge came in meanwhile. The second caller only sets the value and returns, and the first run
  // goes round again.
  const auto running = _mergedBackfills.find(chatId);
  if (running != _mergedBackfills.end()) {
    *running = true;
    co_return;
  }
  const Lifetime::Guard alive = _s.lifetime.guard();
  _mergedBackfills.insert(chatId, false);
  try {
    do {
      // Cleared before the rows are read: a merge that lands during the read or the indexing sets
      // it again, and its rows are picked up in another round.
      _mergedBackfills[chatId] = false;
      const QList<LocalMessageRecord> rows =
          co_await _localDb.listChatMessagesWithoutSearchIndex(chatId, mergedBackfillRows);
      if (!alive) co_return;
      QList<LocalMessageRecord> local;
      for (const LocalMessageRecord& row : rows) {
        // Server payloads are left out, as opening them goes through decryptRow and not through
        // the chat key alone.
        if (ChatCryptoService::looksLikeLocalPayload(row.ciphertext)) local.append(row);
      }
      constexpr qsizetype slice = 100;
      // Works in slices so that one job stays small and the lifetime is checked between them: 250
      // rows make slices of 100, 100 and 50.
      for (qsizetype at = 0; at < local.size(); at += slice) {
        co_await _indexLocalRows(chatId, local.mid(at, slice));
        if (!alive) co_return;
      }
    } while (_mergedBackfills.value(chatId));
  } catch (...) {
    // Entries still missing are filled by the next backfill.
    logCaught(lumexChatsLog(), "backfill a merged chat's search entries", std::current_exception());
    if (!alive) co_return;
  }
  // Also reached after a caught failure; a leftover entry would make each later call return
  // without doing anything.
  _mergedBackfills.remove(chatId);
}

QCoro::Task<> ChatReader::_indexLocalRows(QString chatId, QList<LocalMessageRecord> rows) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  if (rows.isEmpty()) co_return;
  // The plaintexts known here (cached, or of copies sealed moments ago by
  // the merge) are not opened again; the worker opens the others, builds
  // each row's searchable text and seals it under the chat's key.
  struct Entry {
    QString messageId;
    QString copy;
    std::optional<QString> plaintext;
    // Known from the copies sealed moments ago: cached as an opened one is.
    bool remembered = false;
  };
  QList<Entry> entries;
  entries.reserve(rows.size());
  ChatCryptoService& chatCrypto = _crypto.chatCrypto();
  QStringList keys;
  keys.reserve(rows.size());
  for (const LocalMessageRecord& row : rows) {
    Entry entry{row.id, row.ciphertext, std::nullopt, false};
    // The keys, the entries and the results share the index of the rows, and the loop after the
    // job relies on that.
    keys.append(decryptCacheKey(row));
    if (const auto hit = _decryptCache.constFind(keys.last()); hit != _decryptCache.cend()) {
      entry.plaintext = *hit;
    } else if (const auto plain = LocalCopy::plainText(row.ciphertext)) {
      entry.plaintext = *plain;
    } else {
      entry.plaintext = chatCrypto.rememberedPlaintext(chatId, row.id, row.ciphertext);
      // Marked because this plaintext is not in the cache yet; after the job it is stored there,
      // as an opened one is.
      entry.remembered = entry.plaintext.has_value();
    }
    entries.append(std::move(entry));
  }
  const std::optional<QByteArray> key = co_await chatCrypto.exportChatKeyBytes(chatId);
  // The key is needed even when each plaintext is known, since the entries are sealed with it.
  if (!alive || !key) co_return;
  struct Indexed {
    // Opened by the worker (none when it was known or did not open).
    std::optional<QString> opened;
    // The sealed search entry; none for a row without searchable text.
    std::optional<QString> entry;
  };
  const QString chat = chatId;
  const QByteArray keyBytes = *key;
  // The job holds copies and not the reader, so it can finish on its thread even if the reader is
  // gone by then.
  auto job = [chat, keyBytes, entries]() {
    QList<Indexed> out;
    out.reserve(entries.size());
    LocalCopySealer sealer(keyBytes, chat);
    for (const Entry& entry : entries) {
      Indexed indexed;
      std::optional<QString> plaintext = entry.plaintext;
      if (!plaintext) {
        plaintext = LocalCopy::open(keyBytes, chat, entry.messageId, entry.copy);
        // An empty result is treated as unopened: it is neither cached nor indexed.
        if (plaintext && plaintext->isEmpty()) plaintext.reset();
        indexed.opened = plaintext;
      }
      if (plaintext) {
        const QString text = _buildSearchableText(*plaintext);
        if (!text.isEmpty())
          indexed.entry = sealer.seal(searchIndexMessageId(entry.messageId), utf8Bytes(text));
      }
      out.append(std::move(indexed));
    }
    return out;
  };
  QList<Indexed> indexed;
  try {
    indexed = co_await runInBackground(std::move(job));
  } catch (const std::exception&) {
    // Rows left without an entry are indexed when read, or by the next backfill.
    logCaughtDebug(lumexChatsLog(), "index merged rows for search", std::current_exception());
    co_return;
  }
  if (!alive) co_return;
  QList<LocalSearchEntryWrite> writes;
  for (qsizetype i = 0; i < rows.size() && i < indexed.size(); ++i) {
    const LocalMessageRecord& row = rows[i];
    // Only texts new to the cache are stored. One taken from the cache is there already, and the
    // text of a plain body is used for the entry alone.
    if (indexed[i].opened) {
      _putDecryptCache(keys[i], *indexed[i].opened);
    } else if (entries[i].remembered && !entries[i].plaintext->isEmpty()) {
      _putDecryptCache(keys[i], *entries[i].plaintext);
    }
    // A row rewritten meanwhile (an edit) keeps the entry its rewrite left.
    if (indexed[i].entry) writes.append(LocalSearchEntryWrite{row.id, row.ciphertext, *indexed[i].entry});
  }
  if (writes.isEmpty()) co_return;
  co_await _localDb.addMissingSearchEntries(chatId, std::move(writes));
}

// ---- Repair and local copies ----

// ---- Account changes ----

void ChatReader::endAccountWork() {
  // Relies on the lifetime having ended for runs still under way: their finish step then leaves
  // the counter alone, which would otherwise fall below the zero set here.
  _decryptInFlight.clear();
  _mergedBackfills.clear();
  _decryptRuns = 0;
}

void ChatReader::clearCache() {
  // The four containers describe the same keys and must be emptied together. A key left in the
  // order alone would be evicted later without freeing any room.
  _decryptCache.clear();
  _decryptCacheUse.clear();
  _decryptCacheOrder.clear();
  _decryptCacheByMessage.clear();
}

}  // namespace lumex
