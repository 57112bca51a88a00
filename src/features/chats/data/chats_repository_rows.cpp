// Stored rows to chat messages: kinds, media, voice, replies, reactions,
// polls and the delivery state of own messages; the latest page, search
// entry backfill, repair of received rows and local copies before sign-out.

#include <cmath>

#include "core/crypto/chat_crypto_service.h"
#include "core/crypto/crypto_algorithms.h"
#include "core/crypto/stored_crypto_payload.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/media_body.h"
#include "features/chats/domain/message_envelope.h"

namespace lumex {

namespace {

// Turns stored message rows into ChatMessage values and rewrites stored ciphertexts in place. A
// row passes through _rowToChatMessage, which settles hidden and deleted rows and decrypts the
// rest, then _messageFromPlaintext, which reads the envelope and adds delivery state taken from
// _meta. The search backfill, the repair and the local copying walk rows in bulk, and one failing
// row does not stop the others. They share the decrypt cache, so a rewritten ciphertext is
// followed by an invalidation of that message. Long coroutines hold a weak pointer to _lifetime
// and stop once it has expired, because the repository may be gone after a suspension.
const QString plainPrefix = QStringLiteral("[plain]");
const QString deletedForAllText = QStringLiteral("Сообщение удалено");

// Tells a parsed payload with a production algorithm from other stored text. Text that does not
// parse as a payload gives false, so callers can pass a row's ciphertext unchecked.
bool isProductionStoredPayload(const QString& text) {
  const auto payload = StoredCryptoPayload::tryParse(text);
  return payload && CryptoAlgorithms::isProduction(payload->algorithm);
}

}  // namespace

// ---- Pages ----

QCoro::Task<QList<ChatMessage>> ChatsRepository::listMessages(QString chatId) {
  // The metadata must be loaded before rows are built, since the delivery state of own messages is
  // looked up in _meta without waiting.
  co_await refreshUserIdCache();
  co_await _ensureMetaLoaded();
  _schedulePeerResolve(chatId);
  QList<LocalMessageRecord> rows = co_await _localDb.listRecentChatMessages(chatId);
  co_return co_await _buildChatMessagesFromRows(chatId, std::move(rows), true);
}

QCoro::Task<QStringList> ChatsRepository::listLocalMessageIdsBefore(QString chatId, QDateTime before) {
  // Towards the past: a time inside a millisecond still excludes that millisecond's rows.
  const qint64 millis = before.toMSecsSinceEpoch();
  const QList<LocalMessageRecord> rows = co_await _localDb.listChatMessagesBefore(chatId, millis);
  QStringList ids;
  ids.reserve(rows.size());
  for (const LocalMessageRecord& row : rows) ids.append(row.id);
  co_return ids;
}

// ---- One row ----

QCoro::Task<std::optional<ChatMessage>> ChatsRepository::_rowToChatMessage(LocalMessageRecord row,
                                                                          bool chatBlocked) {
  // A blocked chat hides the other side's rows, including their deletion notices, while own rows
  // stay visible. This runs before decryption, so hidden rows cost no crypto work.
  const bool own = _isOwn(row.senderId);
  if (chatBlocked && !own) co_return std::nullopt;
  if (row.isDeletedForMe) co_return std::nullopt;
  const QDateTime created = localTimeFromMillis(row.createdAtMillis);
  // A row deleted for everyone becomes a fixed system line without its ciphertext being touched.
  // The sender and time are kept, so the line holds its place in the chat.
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

  // Taken before the await: once the coroutine resumes, this local pointer can be tested without
  // reading a member of a repository that may already be destroyed.
  std::weak_ptr<char> alive = _lifetime;
  std::optional<QString> plaintext;
  try {
    plaintext = co_await _decryptRowCached(row);
  } catch (...) {
    plaintext.reset();
  }
  if (alive.expired()) co_return std::nullopt;
  // Fallback for own rows when decryption gave nothing: "[plain]hi" yields "hi", while a bare
  // "[plain]" stays undecryptable. The same prefix on someone else's row is not accepted.
  if (!plaintext && own && row.ciphertext.startsWith(plainPrefix)) {
    const QString rest = row.ciphertext.mid(plainPrefix.size());
    if (!rest.isEmpty()) plaintext = rest;
  }
  if (!plaintext) co_return _undecryptableForm(row);
  try {
    co_return _messageFromPlaintext(row, *plaintext);
  } catch (...) {
    // Whatever a stored row holds, the chat shows a line for it.
    co_return _undecryptableForm(row);
  }
}

// Returns true only for a JSON object whose "v" equals 1 and whose body is missing, not a string,
// or rejected by fromV1. So {"v":1} is broken, while {"a":1} or {"v":2} is not and can still be
// shown as ordinary text that happens to be JSON.
bool ChatsRepository::_isBrokenEnvelope(const QString& plaintext) {
  // A version-1 envelope that fails to read would otherwise show its raw
  // JSON as the text; it is unreadable, as a damaged ciphertext is.
  if (!plaintext.trimmed().startsWith(QLatin1Char('{'))) return false;
  const auto decoded = parseJsonText(plaintext);
  if (!decoded || !decoded->is_object()) return false;
  const Json* version = member(*decoded, "v");
  if (!version || !version->is_number() || version->get<double>() != 1.0) return false;
  const Json* body = member(*decoded, "body");
  if (!body || !body->is_string()) return true;
  try {
    ParsedEnvelope::fromV1(*decoded);
    return false;
  } catch (...) {
    return true;
  }
}

// Builds the message from decrypted text without suspending. Parse errors are not caught here;
// _rowToChatMessage turns them into the undecryptable form.
std::optional<ChatMessage> ChatsRepository::_messageFromPlaintext(const LocalMessageRecord& row,
                                                                  const QString& plaintext) {
  const QDateTime created = localTimeFromMillis(row.createdAtMillis);
  ChatMessage message;
  message.id = row.id;
  message.chatId = row.chatId;
  message.senderId = row.senderId;
  message.createdAt = created;
  message.sentAt = created;

  // System rows leave before envelope parsing, so their text is never read as a contact, a poll or
  // media.
  if (row.senderId == systemSenderId) {
    message.text = _withoutSystemMarker(plaintext);
    message.isSystem = true;
    message.deliveryStatus = MessageDeliveryStatus::delivered;
    return message;
  }

  const ParsedEnvelope envelope = MessageEnvelopeCodec::parse(plaintext);
  // A body equal to the whole plaintext means no envelope was unwrapped. The cheap comparison
  // comes first, so the second JSON parse is spared for messages that were read as envelopes.
  if (envelope.body == plaintext && _isBrokenEnvelope(plaintext)) return _undecryptableForm(row);

  message.text = envelope.body;
  message.isSystem = plaintext.startsWith(QLatin1String("[system]"));
  message.isForwarded = envelope.isForwarded;
  // The order sets the precedence: contact, then poll, then whatever the body text suggests. An
  // envelope carrying both a contact and a poll gets the contact kind, though both fields are
  // filled below.
  if (envelope.contact) {
    message.kind = ChatMessageKind::contact;
  } else if (envelope.poll) {
    message.kind = ChatMessageKind::poll;
  } else {
    message.kind = MediaBody::kindFromText(envelope.body);
  }
  if (envelope.poll) message.poll = ChatPoll{envelope.poll->question, envelope.poll->options, envelope.poll->votes};
  if (envelope.contact) {
    message.sharedContact = SharedContact{envelope.contact->phone, envelope.contact->name, envelope.contact->userId,
                                          envelope.contact->avatar};
  }
  message.mediaItems = MediaBody::extractMediaItems(envelope.body);
  message.fileName = _extractFileName(envelope.body);
  if (const auto voice = MediaBody::extractVoiceMeta(envelope.body)) {
    message.voiceDurationSeconds = voice->seconds;
    message.voiceRef = voice->ref;
  }
  message.videoNotePath = MediaBody::extractVideoNotePath(envelope.body);
  message.replyToMessageId = envelope.replyToMessageId;
  // An empty snippet is treated like an absent one, so readers of replySnippet need not test for
  // an empty string.
  if (envelope.replySnippet && !envelope.replySnippet->isEmpty()) message.replySnippet = envelope.replySnippet;
  if (envelope.editedAtMillis) message.editedAt = localTimeFromMillis(*envelope.editedAtMillis);
  message.reactions = envelope.reactions;

  // Delivery state is tracked for own messages only; a received message has by definition arrived
  // and is marked delivered.
  if (_isOwn(row.senderId)) {
    const OutboundDelivery delivery = _outboundDeliveryFor(row.id, row.createdAtMillis);
    message.deliveryStatus = delivery.status;
    message.deliveredAt = delivery.deliveredAt;
    message.readAt = delivery.readAt;
    // A message stored as sending that no send is working on failed, in this
    // run or before a restart: it waits for the user's retry or cancel.
    if (delivery.status == MessageDeliveryStatus::sending && !_outboundInFlight.contains(row.id) &&
        !_unsentOutbound.contains(row.id)) {
      _unsentOutbound.insert(row.id, UnsentEntry{row.chatId, plaintext});
    }
  } else {
    message.deliveryStatus = MessageDeliveryStatus::delivered;
  }
  // Read after the block above, so a row registered there as unsent is already flagged in this
  // same message.
  message.isUnsent = _unsentOutbound.contains(row.id);
  return message;
}

// Combines the stored status with the stored times. A status that cannot be parsed counts as sent,
// which keeps such a message out of the unsent handling for sending ones.
ChatsRepository::OutboundDelivery ChatsRepository::_outboundDeliveryFor(const QString& messageId,
                                                                        qint64 createdAtMillis) const {
  OutboundDelivery delivery;
  delivery.status = _parseDeliveryStatus(_meta.messageDeliveryStatus.valueOr(messageId, QString()))
                        .value_or(MessageDeliveryStatus::sent);
  // A delivered or read message without a stored delivery time borrows its creation time: status
  // read, created at 5000 ms, gives deliveredAt 5000 ms. With status sent the field stays empty.
  // The read time has no such substitute.
  if (const qint64* delivered = _meta.messageDeliveredAt.find(messageId)) {
    delivery.deliveredAt = localTimeFromMillis(*delivered);
  } else if (delivery.status == MessageDeliveryStatus::delivered || delivery.status == MessageDeliveryStatus::read) {
    delivery.deliveredAt = localTimeFromMillis(createdAtMillis);
  }
  if (const qint64* read = _meta.messageReadAt.find(messageId)) delivery.readAt = localTimeFromMillis(*read);
  return delivery;
}

// ---- Search entries ----

QCoro::Task<> ChatsRepository::backfillSearchIndexDeferred() {
  std::weak_ptr<char> alive = _lifetime;
  const QStringList chatIds = co_await _localDb.listChatIdsMissingSearchIndex();
  for (const QString& chatId : chatIds) {
    if (alive.expired()) co_return;
    co_await _backfillSearchIndexForChat(chatId);
  }
}

// Works through at most 10 rounds of 40 rows, so up to 400 rows per chat in one call. Rows that
// still have no entry can be listed again in the next round; the round limit is what ends the loop
// when some of them keep failing.
QCoro::Task<> ChatsRepository::_backfillSearchIndexForChat(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  for (int round = 0; round < 10; ++round) {
    const QList<LocalMessageRecord> rows = co_await _localDb.listChatMessagesWithoutSearchIndex(chatId, 40);
    if (alive.expired() || rows.isEmpty()) co_return;
    try {
      co_await _prefillDecryptCacheForRows(rows);
    } catch (...) {
      // Each row is tried on its own below.
    }
    for (const LocalMessageRecord& row : rows) {
      if (alive.expired()) co_return;
      if (row.ciphertext.isEmpty()) continue;
      // Yields only ahead of a real decryption; rows already in the cache pass without giving up
      // the thread.
      if (!_hasCachedPlaintext(row)) {
        co_await _yield();
        if (alive.expired()) co_return;
      }
      try {
        // The plaintext is dropped on purpose: the call is made for what it leaves behind, not for
        // its result.
        co_await _decryptRowCached(row);
      } catch (...) {
        // Read again in the next round, until the rounds run out.
      }
    }
  }
}

// ---- Repair and local copies ----

QCoro::Task<int> ChatsRepository::repairInboundDecryption(std::optional<QString> chatId,
                                                          std::optional<QString> peerUserId) {
  std::weak_ptr<char> alive = _lifetime;
  co_await refreshUserIdCache();
  co_await _ensureMetaLoaded();
  QStringList chatIds;
  if (chatId && !chatId->isEmpty()) {
    chatIds.append(*chatId);
  } else {
    const QList<LocalChatRecord> chats = co_await _localDb.listChats();
    for (const LocalChatRecord& chat : chats) {
      const bool direct = !isGroupChat(chat.id) && !isChannelChat(chat.id);
      // The peer filter applies to direct chats only. Groups and channels stay in the list
      // whichever peer is given, since one peer does not identify them.
      if (peerUserId && direct && _meta.peerUserId.valueOr(chat.id, QString()) != *peerUserId) continue;
      chatIds.append(chat.id);
    }
  }

  int total = 0;
  for (const QString& id : chatIds) {
    if (alive.expired()) co_return total;
    if (!isGroupChat(id) && !isChannelChat(id)) co_await ensureDirectChatPeerResolved(id);
    const QList<LocalMessageRecord> rows = co_await _localDb.listChatMessages(id);
    int changed = 0;
    for (const LocalMessageRecord& row : rows) {
      // Changes in the current chat have not been added to total yet, so an early exit has to
      // count them here.
      if (alive.expired()) co_return total + changed;
      // Own rows and rows not in production payload form are passed over, which makes a repeated
      // repair cheap once rows have been converted.
      if (_isOwn(row.senderId) || !isProductionStoredPayload(row.ciphertext)) continue;
      try {
        const QString local =
            co_await _crypto.normalizeInboundStoredCiphertext(row.chatId, row.id, row.senderId, row.ciphertext);
        // An unchanged result means there was nothing to convert, so the row is neither written
        // nor counted.
        if (alive.expired() || local == row.ciphertext) continue;
        // The new ciphertext is stored before the cache entry is dropped; if the write throws, the
        // cached plaintext stays available for the row, which is still unchanged.
        co_await _localDb.updateMessageCiphertext(row.chatId, row.id, local);
        _invalidateDecryptCacheForMessage(row.chatId, row.id);
        ++changed;
      } catch (...) {
        // This row stays as it was; the next repair tries it again.
      }
    }
    // The preview is refreshed once per chat, after its rows, rather than once per repaired row.
    if (changed > 0) {
      try {
        co_await _refreshChatLastMessagePreview(id);
      } catch (...) {
        // The listing refreshes the preview later.
      }
    }
    total += changed;
  }
  co_return total;
}

QCoro::Task<> ChatsRepository::persistDecryptedMessagesLocally() {
  std::weak_ptr<char> alive = _lifetime;
  // A copy is walked because the loop invalidates entries of _decryptCache and suspends, and
  // either could upset iterators into the live hash.
  const QHash<QString, QString> snapshot = _decryptCache;
  for (auto it = snapshot.constBegin(); it != snapshot.constEnd(); ++it) {
    if (alive.expired()) co_return;
    try {
      // Cache keys are chat id, message id and ciphertext joined by null characters. Pieces from
      // the third on are joined again, so a ciphertext that itself contains a null is restored
      // whole.
      const QStringList pieces = it.key().split(QChar(0));
      if (pieces.size() < 3) continue;
      const QString chatId = pieces[0];
      const QString messageId = pieces[1];
      const QString cachedCiphertext = pieces.mid(2).join(QChar(0));
      const QString plaintext = it.value();
      // A cached value that is empty or still looks encrypted is no real plaintext; storing it
      // would wrap ciphertext in a second layer.
      if (plaintext.isEmpty() || StoredCryptoPayload::tryParse(plaintext) ||
          ChatCryptoService::looksLikeLocalPayload(plaintext)) {
        continue;
      }
      const std::optional<LocalMessageRecord> row = co_await _localDb.getChatMessage(chatId, messageId);
      if (alive.expired()) co_return;
      // The row is read afresh, as it may have been removed or already turned into a local copy
      // since it was cached.
      if (!row || row->ciphertext.isEmpty() || ChatCryptoService::looksLikeLocalPayload(row->ciphertext)) continue;
      if (row->ciphertext != cachedCiphertext && !isProductionStoredPayload(row->ciphertext)) continue;
      const QString copy = co_await _crypto.encryptLocalStoredCopy(chatId, messageId, plaintext);
      if (alive.expired()) co_return;
      co_await _localDb.updateMessageCiphertext(chatId, messageId, copy);
      _invalidateDecryptCacheForMessage(chatId, messageId);
    } catch (...) {
      // One message that fails keeps its wire form; the others go on.
    }
  }
  if (alive.expired()) co_return;
  try {
    // Runs last, to pick up received rows that had no usable cached plaintext in the loop above.
    co_await repairInboundDecryption();
  } catch (...) {
    // Sign-out goes on regardless.
  }
}

}  // namespace lumex
