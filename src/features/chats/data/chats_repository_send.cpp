// Sending text: the optimistic message, the local row, then encryption and
// the post in the background; the unsent map and the delivery status that
// never falls.

#include <QUuid>

#include "core/api/korvo_api.h"
#include "core/cloud/remote_cloud_database.h"
#include "core/crypto/chat_crypto_service.h"
#include "core/crypto/crypto_algorithms.h"
#include "core/crypto/e2ee_encryption_exception.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/errors/state_error.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chats_repository.h"
#include "features/chats/data/detached_run.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/message_envelope.h"

namespace lumex {

namespace {

// Carries an outgoing text from the composer to its local row and, for a user's message, on to the
// server. sendTextMessage writes the rows and starts _runOutbound without waiting for it;
// _completeOutboundTextMessage then encrypts the local row and posts through
// _sendCiphertextToServer. Three collections follow a message by id: _pendingOutbound holds what
// was shown, _outboundInFlight marks a running attempt, and _unsentOutbound keeps the text of a
// failed one for retryUnsent and cancelQueued. An account switch replaces _lifetime while work is
// suspended, so the coroutines hold a weak reference to it and test that after waiting, before
// they touch shared state.
const QString plainPrefix = QStringLiteral("[plain]");

// The declaration order of MessageDeliveryStatus is the ranking that _setOutboundDelivery
// compares, so moving or inserting an enumerator changes which updates it accepts.
int rankOf(MessageDeliveryStatus status) { return static_cast<int>(status); }

}  // namespace

// Joins the clock's microseconds to a random number below 1048576, so two ids made in the same
// microsecond still differ in all but rare cases. A clock at 1700000000000000 and a draw of 42
// give "1700000000000000_42".
QString ChatsRepository::_id() {
  return QString::number(_clock.nowMicros()) + u'_' + QString::number(_random.bounded(1048576));
}

// Counts UTF-16 units, not visible characters. A flattened text of 120 units comes back whole; one
// of 121 becomes its first 120 plus the ellipsis, or its first 119 plus the ellipsis when the unit
// at index 119 opens a surrogate pair.
QString ChatsRepository::_clipPreview(const QString& text) {
  QString flat = text;
  flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
  flat = flat.trimmed();
  if (flat.size() <= 120) return flat;
  // Never split a surrogate pair: an emoji cut in half would show as a
  // broken character and is not valid text for the snapshot's JSON.
  qsizetype cut = 120;
  if (flat.at(cut - 1).isHighSurrogate()) --cut;
  return flat.left(cut) + QStringLiteral("…");
}

// The markers are tried first and the first match returns, so a media body never reaches the
// contact test or the clipping. A body that starts with "[media:voice]" gives "Голосовое" whatever
// follows the marker.
QString ChatsRepository::_lastPreviewFromUserBody(const QString& body) {
  struct Marker {
    const char* prefix;
    const char* preview;
  };
  // "[media:video]" with its bracket is not the start of "[media:videoNote]".
  static const Marker markers[] = {
      {"[media:photos]", "Фото"},      {"[media:video]", "Видео"},  {"[media:document]", "Файл"},
      {"[media:voice]", "Голосовое"}, {"[media:audio]", "Аудио"}, {"[media:videoNote]", "Видеосообщение"},
  };
  for (const Marker& marker : markers) {
    // The prefixes are plain ASCII and can be compared as Latin-1, but the labels are Cyrillic and
    // have to be decoded as UTF-8.
    if (body.startsWith(QLatin1String(marker.prefix))) return QString::fromUtf8(marker.preview);
  }
  if (body.contains(QLatin1String("\"contact\""))) return QStringLiteral("Контакт");
  return _clipPreview(body);
}

// Only builds the value; nothing is stored or registered here. sendTextMessage hands the result to
// registerPendingOutbound itself.
ChatMessage ChatsRepository::optimisticTextMessage(const QString& chatId, const QString& messageId,
                                                   const QString& text,
                                                   const std::optional<QString>& replyToMessageId,
                                                   const std::optional<QString>& replySnippet,
                                                   bool isForwarded) const {
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(_clock.nowMillis()).toLocalTime();
  ChatMessage message;
  message.id = messageId;
  message.chatId = chatId;
  message.senderId = ownId();
  message.text = text.trimmed();
  message.createdAt = now;
  message.sentAt = now;
  message.isForwarded = isForwarded;
  message.deliveryStatus = MessageDeliveryStatus::sending;
  message.replyToMessageId = replyToMessageId;
  message.replySnippet = replySnippet;
  return message;
}

void ChatsRepository::registerPendingOutbound(const ChatMessage& message) {
  _pendingOutbound[message.chatId].insert(message.id, message);
}

// Removes the chat's inner map with its last message, so no empty entry stays behind. A chat that
// is not in the map is simply ignored.
void ChatsRepository::_unregisterPendingOutbound(const QString& chatId, const QString& messageId) {
  auto it = _pendingOutbound.find(chatId);
  if (it == _pendingOutbound.end()) return;
  it->remove(messageId);
  if (it->isEmpty()) _pendingOutbound.erase(it);
}

// Returns once the local rows are written, not once the server has the message. A failure up to
// that point is thrown to the caller; a later one arrives through outboundSendFailed. Blank text
// gives nullopt and leaves no trace.
QCoro::Task<std::optional<ChatMessage>> ChatsRepository::sendTextMessage(QString chatId, QString text,
                                                                         bool isForwarded, bool isSystem,
                                                                         std::optional<QString> messageId,
                                                                         std::optional<QString> replyToMessageId,
                                                                         std::optional<QString> replySnippet) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) co_return std::nullopt;

  QString id;
  // A caller's id is taken as it is, for system messages too. The same id then names the local
  // row, the entries in the three collections and the post.
  if (messageId) {
    id = *messageId;
  } else if (isSystem) {
    id = _id();
  } else {
    id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  }

  QString envelopeText;
  QString storedCiphertext;
  // A system message is stored bare, without envelope or prefix. envelopeText stays empty for it,
  // which does no harm because only the other branch hands it to _runOutbound.
  if (isSystem) {
    storedCiphertext = trimmed;
  } else {
    ParsedEnvelope envelope;
    envelope.body = trimmed;
    envelope.isForwarded = isForwarded;
    envelope.replyToMessageId = replyToMessageId;
    envelope.replySnippet = replySnippet;
    envelopeText = MessageEnvelopeCodec::encodeV1(envelope);
    // The prefix marks a row that can be read without a key. _completeOutboundTextMessage looks
    // for it to decide whether the row still needs its encrypted copy.
    storedCiphertext = plainPrefix + envelopeText;
  }

  const qint64 createdAtMillis = _clock.nowMillis();
  const QString preview =
      isSystem ? QStringLiteral("Системное уведомление") : _lastPreviewFromUserBody(trimmed);

  ChatMessage result;
  if (isSystem) {
    const QDateTime created = localTimeFromMillis(createdAtMillis);
    result.id = id;
    result.chatId = chatId;
    result.senderId = systemSenderId;
    result.text = trimmed;
    result.createdAt = created;
    result.sentAt = created;
    result.isSystem = true;
    result.isForwarded = isForwarded;
    // A system message is never posted, so no server result would come later to raise its status.
    result.deliveryStatus = MessageDeliveryStatus::delivered;
    result.replyToMessageId = replyToMessageId;
    result.replySnippet = replySnippet;
  } else {
    result = optimisticTextMessage(chatId, id, trimmed, replyToMessageId, replySnippet, isForwarded);
    registerPendingOutbound(result);
    // In flight before its row exists: a listing while the chat row is
    // written would otherwise take the stored "sending" row for a failed
    // send and offer it again.
    _outboundInFlight.insert(id);
  }

  // A send the user started under one account never lands in the next one's.
  std::weak_ptr<char> alive = _lifetime;
  try {
    co_await refreshUserIdCache();
    _stopIfSwitched(alive);
    co_await _ensureMetaLoaded();
    _stopIfSwitched(alive);
    if (!isSystem) {
      // Asked before the row is inserted, so a refused post leaves no message in the database; the
      // catch below takes back the pending entry and the in-flight mark.
      if (!canPostInChat(chatId)) throw StateError(channelPostDeniedText);
      LocalMessageRecord row;
      row.id = id;
      row.chatId = chatId;
      row.senderId = ownId();
      row.ciphertext = storedCiphertext;
      row.createdAtMillis = createdAtMillis;
      co_await _localDb.insertMessage(row);
      _stopIfSwitched(alive);
      _setOutboundDelivery(id, MessageDeliveryStatus::sending);
      co_await ensureDirectChatPeerResolved(chatId);
      _stopIfSwitched(alive);
    }

    // The chat row gets the same createdAtMillis as the message row, so the chat's update time
    // matches the message that caused it.
    co_await _writeChatRowForSend(chatId, preview, createdAtMillis);
    _stopIfSwitched(alive);

    if (isSystem) {
      LocalMessageRecord row;
      row.id = id;
      row.chatId = chatId;
      row.senderId = systemSenderId;
      row.ciphertext = storedCiphertext;
      row.createdAtMillis = createdAtMillis;
      co_await _localDb.insertMessage(row);
    } else {
      // previewForNotification trusts the chat's preview for a message only when this id matches,
      // so it is set after the row with that preview has been written.
      _meta.previewSourceMsgId.insert(chatId, id);
      // Started but not awaited: a QCoro task goes on running after its handle is dropped. It
      // outlives this frame, which is why _runOutbound takes its strings by value.
      auto background = _runOutbound(chatId, storedCiphertext, id, envelopeText);
      Q_UNUSED(background);
    }
  } catch (...) {
    // After a switch _endAccountWork has already emptied both collections, and what they hold by
    // now belongs to the next account.
    if (!isSystem && !alive.expired()) {
      _unregisterPendingOutbound(chatId, id);
      _outboundInFlight.remove(id);
    }
    throw;
  }
  co_return result;
}

// The record is built from scratch, so the stored title has to be looked up and carried over; a
// chat without a row starts as "Чат". The group and channel flags come from the repository, not
// from the old row.
QCoro::Task<> ChatsRepository::_writeChatRowForSend(QString chatId, QString preview, qint64 atMillis) {
  QString title = QStringLiteral("Чат");
  std::weak_ptr<char> alive = _lifetime;
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  _stopIfSwitched(alive);
  for (const LocalChatRecord& chat : chats) {
    if (chat.id == chatId) {
      title = chat.title;
      break;
    }
  }
  LocalChatRecord chatRow;
  chatRow.id = chatId;
  chatRow.title = title;
  chatRow.isGroup = isGroupChat(chatId);
  chatRow.isChannel = isChannelChat(chatId);
  chatRow.lastMessagePreview = preview;
  chatRow.updatedAtMillis = atMillis;
  co_await _localDb.upsertChat(chatRow);
}

QCoro::Task<> ChatsRepository::_runOutbound(QString chatId, QString storedCiphertext, QString messageId,
                                            QString plaintext) {
  std::weak_ptr<char> alive = _lifetime;
  // The caller gets its message back before any encryption starts.
  co_await _yield();
  // Nobody awaits this coroutine, so a switch ends it with a plain return; an exception from
  // _stopIfSwitched would have no one to catch it.
  if (alive.expired()) co_return;
  co_await _completeOutboundTextMessage(chatId, storedCiphertext, messageId, plaintext);
  if (alive.expired()) co_return;
  // Reached after a failed send as well, because _completeOutboundTextMessage reports failures by
  // signal instead of throwing. From then on a failed message is held by _unsentOutbound.
  _unregisterPendingOutbound(chatId, messageId);
}

// Runs one attempt, for a first send and for retryUnsent alike. It ends in one of three ways:
// outboundMessageSent, outboundSendFailed with the message put in _unsentOutbound, or silence when
// the account has changed.
QCoro::Task<> ChatsRepository::_completeOutboundTextMessage(QString chatId, QString storedCiphertext,
                                                            QString messageId, QString plaintext) {
  std::weak_ptr<char> alive = _lifetime;
  // sendTextMessage has already set this mark, but a retry comes straight here and needs it set.
  _outboundInFlight.insert(messageId);
  QString current = storedCiphertext;
  // The failure is carried out of the catch so that the in-flight mark is removed in one place for
  // both results.
  std::exception_ptr failure;
  try {
    if (storedCiphertext.startsWith(plainPrefix)) {
      try {
        const QString copy = co_await _crypto.encryptLocalStoredCopy(chatId, messageId, plaintext);
        if (alive.expired()) co_return;
        current = copy;
        co_await _localDb.updateMessageCiphertext(chatId, messageId, copy);
        _invalidateDecryptCacheForMessage(chatId, messageId);
      } catch (...) {
        // The row keeps the "[plain]" form; the post still goes out.
      }
      if (alive.expired()) co_return;
    }

    const PostOutcome outcome = co_await _sendCiphertextToServer(chatId, messageId, plaintext);
    if (alive.expired()) co_return;
    // The row is rewritten only when the post produced a different text that this device can read
    // back. A bot chat returns the "[plain]" form; an encrypted chat returns the local copy that
    // came with the wire payload.
    if (outcome.storedCiphertext != current && _isLocallyReadableCiphertext(outcome.storedCiphertext)) {
      co_await _localDb.updateMessageCiphertext(chatId, messageId, outcome.storedCiphertext);
      if (alive.expired()) co_return;
      _invalidateDecryptCacheForMessage(chatId, messageId);
    }
    // A missing id means that nobody was signed in, that the bot call failed or that the server
    // answered without one. Throwing sends all three down the same path as an exception from the
    // post, so the message is kept for a retry.
    if (!outcome.remoteId || outcome.remoteId->isEmpty()) {
      throw E2eeEncryptionException(QStringLiteral("encryption_failed"));
    }
    _unsentOutbound.remove(messageId);
    const bool loggedIn = co_await _auth.isLoggedIn();
    if (loggedIn && !alive.expired()) _dropSyncPush();
  } catch (...) {
    failure = std::current_exception();
  }
  if (alive.expired()) co_return;
  // Removed before either signal goes out, so a slot that lists the chat at once finds the attempt
  // finished.
  _outboundInFlight.remove(messageId);
  if (!failure) {
    // Nothing else tells an open chat: the server sends no notice of its own
    // message to the sending device.
    emit outboundMessageSent(chatId, messageId);
    co_return;
  }
  try {
    _unsentOutbound.remove(messageId);
    // The envelope text is kept rather than the row's ciphertext, so a retry can encrypt afresh
    // with the reply and forward details intact.
    _unsentOutbound.insert(messageId, UnsentEntry{chatId, plaintext});
    _setOutboundDelivery(messageId, MessageDeliveryStatus::sending);
  } catch (...) {
    // A metadata write that fails must not hide the send's own failure.
  }
  emit outboundSendFailed(failure);
}

void ChatsRepository::_dropSyncPush() {
  // The lambda object is gone when this method returns while its coroutine may still be running.
  // It therefore captures nothing and receives what it needs as parameters, which live in the
  // coroutine's own frame.
  auto push = [](RemoteCloudDatabase& cloud, std::shared_ptr<int> runs) -> QCoro::Task<> {
    const DetachedRun run(std::move(runs));
    try {
      co_await cloud.syncChatsPush();
    } catch (...) {
      // The other devices learn of the message at their next sync.
    }
  };
  auto task = push(_cloud, _detachedRuns);
  Q_UNUSED(task);
}

// Takes one of three routes: no session gives an outcome without an id, a bot chat gets readable
// text, and any other chat gets an encrypted payload. The outcome pairs the server's id with the
// text proposed for the local row.
QCoro::Task<ChatsRepository::PostOutcome> ChatsRepository::_sendCiphertextToServer(QString chatId,
                                                                                   QString messageId,
                                                                                   QString plaintext) {
  // Checked before the post too: after a switch it would carry the next
  // account's token.
  std::weak_ptr<char> alive = _lifetime;
  const bool loggedIn = co_await _auth.isLoggedIn();
  _stopIfSwitched(alive);
  if (!loggedIn) {
    PostOutcome notSent{std::nullopt, plaintext};
    co_return notSent;
  }
  if (isBotChat(chatId)) {
    const ParsedEnvelope envelope = MessageEnvelopeCodec::parse(plaintext);
    // A bot is sent the bare body, not the envelope around it. If parsing yields a blank body, the
    // whole plaintext goes instead.
    const QString text = envelope.body.trimmed().isEmpty() ? plaintext : envelope.body;
    const QString stored = plainPrefix + plaintext;
    std::optional<QString> remoteId;
    try {
      remoteId = co_await _api.sendMessage(chatId, text, CryptoAlgorithms::botPlainUtf8V1, QStringLiteral("bot"),
                                           QStringLiteral("none"), messageId);
    } catch (...) {
      // Unlike the encrypted route, a failed call is turned into a missing id here;
      // _completeOutboundTextMessage then raises the failure.
      remoteId.reset();
    }
    _stopIfSwitched(alive);
    _recordOutboundSendResult(messageId, remoteId);
    PostOutcome outcome{remoteId, stored};
    co_return outcome;
  }

  const bool isGroup = usesSenderKeyE2ee(chatId);
  const std::optional<QString> peer = peerUserIdForChat(chatId);
  const MessageWirePayload payload = co_await _crypto.encryptForWire(chatId, isGroup, messageId, peer, plaintext);
  _stopIfSwitched(alive);
  if (payload.ciphertext.isEmpty()) throw E2eeEncryptionException(QStringLiteral("encryption_failed"));
  std::optional<QString> remoteId;
  try {
    remoteId = co_await _api.sendMessage(chatId, payload.ciphertext, payload.algorithm, payload.keyId, payload.iv,
                                         messageId);
  } catch (...) {
    // The switch is tested first even on this path, so a late error writes no status into the next
    // account's metadata.
    _stopIfSwitched(alive);
    _recordOutboundSendResult(messageId, std::nullopt);
    throw;
  }
  _stopIfSwitched(alive);
  _recordOutboundSendResult(messageId, remoteId);
  PostOutcome outcome{remoteId, payload.localStoredCiphertext};
  co_return outcome;
}

// An attempt without an id is recorded as sending, not as failed; the failure itself shows in
// _unsentOutbound and outboundSendFailed.
void ChatsRepository::_recordOutboundSendResult(const QString& messageId, const std::optional<QString>& remoteId) {
  const bool sent = remoteId && !remoteId->isEmpty();
  _setOutboundDelivery(messageId, sent ? MessageDeliveryStatus::sent : MessageDeliveryStatus::sending);
}

std::optional<MessageDeliveryStatus> ChatsRepository::_parseDeliveryStatus(const QString& name) {
  return deliveryStatusFromName(name);
}

// A missing or unknown stored name counts as sending. A lower rank is dropped without a save,
// while an equal one passes and stamps its time again. A given readAtMillis is stored in place of
// the clock's time.
void ChatsRepository::_setOutboundDelivery(const QString& messageId, MessageDeliveryStatus status,
                                           std::optional<qint64> readAtMillis) {
  // Callers have loaded the metadata: every send path and status handler
  // waits for the load before it gets here.
  const auto current = _parseDeliveryStatus(_meta.messageDeliveryStatus.valueOr(messageId, QString()))
                           .value_or(MessageDeliveryStatus::sending);
  if (rankOf(status) < rankOf(current)) return;
  _meta.messageDeliveryStatus.insert(messageId, nameOf(status));
  const qint64 now = _clock.nowMillis();
  if (status == MessageDeliveryStatus::delivered) _meta.messageDeliveredAt.insert(messageId, now);
  if (readAtMillis) {
    _meta.messageReadAt.insert(messageId, *readAtMillis);
  } else if (status == MessageDeliveryStatus::read) {
    _meta.messageReadAt.insert(messageId, now);
  }
  _meta.saveDeliveryState();
}

bool ChatsRepository::_isLocallyReadableCiphertext(const QString& text) {
  return text.startsWith(plainPrefix) || ChatCryptoService::looksLikeLocalPayload(text);
}

// ---- Unsent messages ----

QCoro::Task<> ChatsRepository::retryUnsent(QString chatId) {
  std::weak_ptr<char> alive = _lifetime;
  co_await retryQueued(chatId);
  QList<std::pair<QString, UnsentEntry>> entries;
  // Copied out first, because each attempt below removes and inserts entries in _unsentOutbound
  // while this coroutine is suspended. A message that fails again goes back into the map but is
  // not tried twice in one pass.
  for (const auto& [messageId, entry] : _unsentOutbound) {
    if (entry.chatId == chatId) entries.append({messageId, entry});
  }
  for (const auto& [messageId, entry] : entries) {
    if (alive.expired()) co_return;
    // Removing the entry claims it. If cancelQueued or another retry took it during an earlier
    // wait, there is nothing left to send.
    if (!_unsentOutbound.remove(messageId)) continue;
    // With the prefix in front, the attempt also tries again to encrypt the local row.
    const QString stored = plainPrefix + entry.plaintext;
    co_await _completeOutboundTextMessage(entry.chatId, stored, messageId, entry.plaintext);
  }
}

QCoro::Task<> ChatsRepository::cancelQueued(QString chatId, QString messageId) {
  // Cancelling a message that never left takes it out of the chat: left in
  // place it would show as sending for ever.
  const auto entry = _unsentOutbound.value(messageId);
  if (!entry || entry->chatId != chatId) co_return;
  // Taken out before the first wait, so a retry that runs meanwhile cannot send a message the user
  // has cancelled.
  _unsentOutbound.remove(messageId);
  std::weak_ptr<char> alive = _lifetime;
  co_await _ensureMetaLoaded();
  _stopIfSwitched(alive);
  co_await _localDb.deleteMessageForMe(chatId, messageId);
  _stopIfSwitched(alive);
  _invalidateDecryptCacheForMessage(chatId, messageId);
  _meta.messageDeliveryStatus.remove(messageId);
  _meta.messageDeliveredAt.remove(messageId);
  _meta.messageReadAt.remove(messageId);
  _meta.saveDeliveryState();
}

}  // namespace lumex
