// Sending text: the optimistic message, the local row, then encryption and
// the post in the background; retrying and cancelling unsent messages.

#include "features/chats/data/chat_sender.h"

#include <QUuid>

#include "core/api/korvo_api.h"
#include "core/crypto/chat_crypto_service.h"
#include "core/crypto/crypto_algorithms.h"
#include "core/crypto/e2ee_encryption_exception.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/errors/state_error.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chat_directory.h"
#include "features/chats/data/chat_outbox.h"
#include "features/chats/data/chat_previews.h"
#include "features/chats/data/chat_reader.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/chats_shared_state.h"
#include "features/chats/data/detached_run.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/domain/message_envelope.h"
#include "features/chats/sync/remote_cloud_database.h"
#include "platform/log.h"

namespace lumex {

namespace {}  // namespace

ChatSender::ChatSender(ChatsSharedState& state, ChatDirectory& directory, ChatReader& reader,
                       ChatOutbox& outbox, ChatPreviews& previews, RemoteCloudDatabase& cloud,
                       AuthSessionRepository& auth, E2eeMessageCrypto& crypto, LocalChatsDatabase& localDb,
                       KorvoApi& api, Clock& clock, QObject* parent)
    : QObject(parent),
      _s(state),
      _directory(directory),
      _reader(reader),
      _outbox(outbox),
      _previews(previews),
      _cloud(cloud),
      _auth(auth),
      _crypto(crypto),
      _localDb(localDb),
      _api(api),
      _clock(clock),
      _random(QRandomGenerator::securelySeeded()) {}

ChatSender::SendTurn ChatSender::takeSendTurn(const QString& chatId) {
  SendTurn turn;
  turn.encryption = ChatPostLine::take(_encryptionLine, chatId);
  turn.post = ChatPostLine::take(_postLine, chatId);
  return turn;
}

void ChatSender::endAccountWork() {
  _encryptionLine = std::make_shared<ChatPostLine>();
  _postLine = std::make_shared<ChatPostLine>();
}

QString ChatSender::_newLocalId() {
  return QString::number(_clock.nowMicros()) + u'_' + QString::number(_random.bounded(1048576));
}

ChatMessage ChatSender::optimisticTextMessage(const QString& chatId, const QString& messageId,
                                              const QString& text,
                                              const std::optional<QString>& replyToMessageId,
                                              const std::optional<QString>& replySnippet,
                                              bool isForwarded) const {
  const QDateTime now = QDateTime::fromMSecsSinceEpoch(_clock.nowMillis()).toLocalTime();
  ChatMessage message;
  message.id = messageId;
  message.chatId = chatId;
  message.senderId = _s.ownId();
  message.text = text.trimmed();
  message.createdAt = now;
  message.sentAt = now;
  message.isForwarded = isForwarded;
  message.deliveryStatus = MessageDeliveryStatus::sending;
  message.replyToMessageId = replyToMessageId;
  message.replySnippet = replySnippet;
  return message;
}

QCoro::Task<std::optional<ChatMessage>> ChatSender::sendTextMessage(QString chatId, QString text,
                                                                    bool isForwarded, bool isSystem,
                                                                    std::optional<QString> messageId,
                                                                    std::optional<QString> replyToMessageId,
                                                                    std::optional<QString> replySnippet) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) co_return std::nullopt;

  QString id;
  if (messageId) {
    id = *messageId;
  } else if (isSystem) {
    id = _newLocalId();
  } else {
    id = QUuid::createUuid().toString(QUuid::WithoutBraces);
  }

  QString envelopeText;
  QString storedCiphertext;
  if (isSystem) {
    storedCiphertext = trimmed;
  } else {
    ParsedEnvelope envelope;
    envelope.body = trimmed;
    envelope.isForwarded = isForwarded;
    envelope.replyToMessageId = replyToMessageId;
    envelope.replySnippet = replySnippet;
    envelopeText = MessageEnvelopeCodec::encodeV1(envelope);
    storedCiphertext = plainBodyPrefix + envelopeText;
  }

  const qint64 createdAtMillis = _clock.nowMillis();
  const QString preview =
      isSystem ? QStringLiteral("Системное уведомление") : ChatPreviews::lastPreviewFromUserBody(trimmed);

  // Its places in the chat's lines are the order the user sent it in.
  SendTurn turn;
  if (!isSystem) turn = takeSendTurn(chatId);

  ChatMessage result;
  if (isSystem) {
    const QDateTime created = localTimeFromMillis(createdAtMillis);
    result.id = id;
    result.chatId = chatId;
    result.senderId = ChatsSharedState::systemSenderId;
    result.text = trimmed;
    result.createdAt = created;
    result.sentAt = created;
    result.isSystem = true;
    result.isForwarded = isForwarded;
    result.deliveryStatus = MessageDeliveryStatus::delivered;
    result.replyToMessageId = replyToMessageId;
    result.replySnippet = replySnippet;
  } else {
    result = optimisticTextMessage(chatId, id, trimmed, replyToMessageId, replySnippet, isForwarded);
    _outbox.registerPendingOutbound(result);
    // In flight before its row exists: a listing while the chat row is
    // written would otherwise take the stored "sending" row for a failed
    // send and offer it again.
    _outbox.outboundInFlight.insert(id);
  }

  // A send the user started under one account never lands in the next one's.
  const Lifetime::Guard alive = _s.lifetime.guard();
  try {
    co_await _directory.refreshUserIdCache();
    ChatsSharedState::stopIfSwitched(alive);
    co_await _directory.ensureMetaLoaded();
    ChatsSharedState::stopIfSwitched(alive);
    if (!isSystem) {
      if (!_s.canPostInChat(chatId)) throw StateError(channelPostDeniedText);
      LocalMessageRecord row;
      row.id = id;
      row.chatId = chatId;
      row.senderId = _s.ownId();
      row.ciphertext = storedCiphertext;
      row.createdAtMillis = createdAtMillis;
      co_await _localDb.insertMessage(row);
      ChatsSharedState::stopIfSwitched(alive);
      _outbox.setOutboundDelivery(id, MessageDeliveryStatus::sending);
      co_await _directory.ensureDirectChatPeerResolved(chatId);
      ChatsSharedState::stopIfSwitched(alive);
    }

    const bool rowWritten = co_await writeChatRowForSend(chatId, preview, createdAtMillis);
    ChatsSharedState::stopIfSwitched(alive);

    if (isSystem) {
      LocalMessageRecord row;
      row.id = id;
      row.chatId = chatId;
      row.senderId = ChatsSharedState::systemSenderId;
      row.ciphertext = storedCiphertext;
      row.createdAtMillis = createdAtMillis;
      co_await _localDb.insertMessage(row);
    } else {
      if (rowWritten) _s.meta.previewSourceMsgId.insert(chatId, id);
      fireAndForget(lumexChatsLog(), "send message",
                    _runOutbound(chatId, storedCiphertext, id, envelopeText, std::move(turn)));
    }
  } catch (...) {
    if (!isSystem && alive.alive()) {
      _outbox.unregisterPendingOutbound(chatId, id);
      _outbox.outboundInFlight.remove(id);
    }
    throw;
  }
  co_return result;
}

QCoro::Task<bool> ChatSender::writeChatRowForSend(QString chatId, QString preview, qint64 atMillis) {
  const QString anyNewest;
  const bool written = co_await _writeChatRow(chatId, preview, atMillis, anyNewest);
  co_return written;
}

QCoro::Task<bool> ChatSender::writeChatRowForStored(QString chatId, QString messageId, QString preview,
                                                    qint64 atMillis) {
  const bool written = co_await _writeChatRow(chatId, preview, atMillis, messageId);
  co_return written;
}

QCoro::Task<bool> ChatSender::_writeChatRow(QString chatId, QString preview, qint64 atMillis,
                                            QString onlyIfNewest) {
  QString title = QStringLiteral("Чат");
  const Lifetime::Guard alive = _s.lifetime.guard();
  const quint64 turn = _s.takePreviewTurn();
  if (!onlyIfNewest.isEmpty()) {
    const std::optional<QString> newest = co_await _previews.lastVisibleMessageId(chatId);
    ChatsSharedState::stopIfSwitched(alive);
    if (newest != onlyIfNewest) co_return false;
  }
  const QList<LocalChatRecord> chats = co_await _localDb.listChats();
  ChatsSharedState::stopIfSwitched(alive);
  for (const LocalChatRecord& chat : chats) {
    if (chat.id == chatId) {
      title = chat.title;
      break;
    }
  }
  LocalChatRecord chatRow;
  chatRow.id = chatId;
  chatRow.title = title;
  chatRow.isGroup = _s.isGroupChat(chatId);
  chatRow.isChannel = _s.isChannelChat(chatId);
  chatRow.lastMessagePreview = preview;
  chatRow.updatedAtMillis = atMillis;
  // A step that read the chat after this one has written its row already.
  if (!_s.claimPreviewWrite(chatId, turn)) co_return false;
  co_await _localDb.upsertChat(chatRow);
  if (!alive) co_return false;
  // The server tells this device nothing of its own sends: the list hears
  // of the new preview from here.
  _s.notifyChatListChanged();
  co_return true;
}

QCoro::Task<> ChatSender::_runOutbound(QString chatId, QString storedCiphertext, QString messageId,
                                       QString plaintext, SendTurn turn) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  // The caller gets its message back before any encryption starts.
  co_await ChatsSharedState::yield();
  if (!alive) co_return;
  co_await _completeOutboundTextMessage(chatId, storedCiphertext, messageId, plaintext, std::move(turn));
  if (!alive) co_return;
  _outbox.unregisterPendingOutbound(chatId, messageId);
}

QCoro::Task<> ChatSender::_completeOutboundTextMessage(QString chatId, QString storedCiphertext,
                                                       QString messageId, QString plaintext, SendTurn turn) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  _outbox.outboundInFlight.insert(messageId);
  QString current = storedCiphertext;
  std::exception_ptr failure;
  try {
    if (storedCiphertext.startsWith(plainBodyPrefix)) {
      try {
        const QString copy = co_await _crypto.encryptLocalStoredCopy(chatId, messageId, plaintext);
        if (!alive) co_return;
        current = copy;
        co_await _localDb.updateMessageCiphertext(chatId, messageId, copy);
        _reader.invalidateDecryptCacheForMessage(chatId, messageId);
      } catch (...) {
        // The row keeps the "[plain]" form; the post still goes out.
        logCaught(lumexChatsLog(), "store sent message locally", std::current_exception());
      }
      if (!alive) co_return;
    }

    const PostOutcome outcome =
        co_await sendCiphertextToServer(chatId, messageId, plaintext, std::move(turn));
    if (!alive) co_return;
    if (outcome.storedCiphertext != current && isLocallyReadableCiphertext(outcome.storedCiphertext)) {
      co_await _localDb.updateMessageCiphertext(chatId, messageId, outcome.storedCiphertext);
      if (!alive) co_return;
      _reader.invalidateDecryptCacheForMessage(chatId, messageId);
    }
    if (!outcome.remoteId || outcome.remoteId->isEmpty()) {
      throw E2eeEncryptionException(QStringLiteral("encryption_failed"));
    }
    if (outcome.serverCreatedAtMillis) {
      // The chat's order is the server's: a message the peer sent while this
      // one was on its way stands before it on both sides.
      co_await _localDb.updateMessageCreatedAt(chatId, messageId, *outcome.serverCreatedAtMillis);
      if (!alive) co_return;
      co_await _rowAfterServerTime(chatId, messageId);
      if (!alive) co_return;
    }
    _outbox.unsentOutbound.remove(messageId);
    const bool loggedIn = co_await _auth.isLoggedIn();
    if (loggedIn && alive.alive()) dropSyncPush();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) co_return;
  _outbox.outboundInFlight.remove(messageId);
  if (!failure) {
    // Nothing else tells an open chat: the server sends no notice of its own
    // message to the sending device.
    emit outboundMessageSent(chatId, messageId);
    co_return;
  }
  try {
    _outbox.unsentOutbound.remove(messageId);
    _outbox.unsentOutbound.insert(messageId, ChatOutbox::UnsentEntry{chatId, plaintext});
    _outbox.setOutboundDelivery(messageId, MessageDeliveryStatus::sending);
  } catch (...) {
    // A metadata write that fails must not hide the send's own failure.
    logCaught(lumexChatsLog(), "save chat metadata after send", std::current_exception());
  }
  emit outboundSendFailed(failure);
}

QCoro::Task<> ChatSender::_rowAfterServerTime(QString chatId, QString messageId) {
  // A later send of this chat still on its way gets a later time from the
  // server: its own row stands.
  const auto pending = _outbox.pendingOutbound.constFind(chatId);
  if (pending != _outbox.pendingOutbound.constEnd() &&
      pending->size() > (pending->contains(messageId) ? 1 : 0))
    co_return;
  // Its time moved it past a message that came in while it was on its way:
  // the row shows it again.
  const Lifetime::Guard alive = _s.lifetime.guard();
  try {
    const std::optional<QString> newest = co_await _previews.lastVisibleMessageId(chatId);
    if (!alive || newest != messageId) co_return;
    const bool changed = co_await _previews.refreshChatLastMessagePreview(chatId);
    if (changed && alive) _s.notifyChatListChanged();
  } catch (...) {
    // The message went out all the same; the next listing refreshes the row.
    logCaught(lumexChatsLog(), "refresh the row after a send", std::current_exception());
  }
}

void ChatSender::dropSyncPush() {
  auto push = [](RemoteCloudDatabase& cloud, std::shared_ptr<int> runs) -> QCoro::Task<> {
    const DetachedRun run(std::move(runs));
    try {
      co_await cloud.syncChatsPush();
    } catch (...) {
      // The other devices learn of the message at their next sync.
      logCaught(lumexChatsLog(), "push sync marks", std::current_exception());
    }
  };
  fireAndForget(lumexChatsLog(), "push sync marks", push(_cloud, _s.detachedRuns));
}

QCoro::Task<ChatSender::PostOutcome> ChatSender::sendCiphertextToServer(QString chatId, QString messageId,
                                                                        QString plaintext, SendTurn turn) {
  // Checked before the post too: after a switch it would carry the next
  // account's token.
  const Lifetime::Guard alive = _s.lifetime.guard();
  const bool loggedIn = co_await _auth.isLoggedIn();
  ChatsSharedState::stopIfSwitched(alive);
  if (!loggedIn) {
    PostOutcome notSent{std::nullopt, plaintext};
    co_return notSent;
  }
  if (_s.isBotChat(chatId)) {
    // Nothing to encrypt: the chat's next send need not wait for this one.
    turn.encryption.end();
    const ParsedEnvelope envelope = MessageEnvelopeCodec::parse(plaintext);
    const QString text = envelope.body.trimmed().isEmpty() ? plaintext : envelope.body;
    const QString stored = plainBodyPrefix + plaintext;
    co_await turn.post.reached();
    ChatsSharedState::stopIfSwitched(alive);
    SentMessageResult sent;
    try {
      sent = co_await _api.postMessage(chatId, text, CryptoAlgorithms::botPlainUtf8V1, QStringLiteral("bot"),
                                       QStringLiteral("none"), messageId);
    } catch (const std::exception&) {
      logCaught(lumexChatsLog(), "post a bot message", std::current_exception());
      sent = SentMessageResult();
    }
    ChatsSharedState::stopIfSwitched(alive);
    _outbox.recordOutboundSendResult(messageId, sent.id);
    PostOutcome outcome{sent.id, stored, sent.createdAtMillis};
    co_return outcome;
  }

  // Encrypted after the chat's earlier sends, whose posts it need not wait
  // for: a later text encrypted first would take a new session's set-up, and
  // the earlier one, posted before it, would not open on the peer's device.
  co_await turn.encryption.reached();
  ChatsSharedState::stopIfSwitched(alive);
  const bool isGroup = _s.usesSenderKeyE2ee(chatId);
  const std::optional<QString> peer = _s.peerUserIdForChat(chatId);
  const MessageWirePayload payload =
      co_await _crypto.encryptForWire(chatId, isGroup, messageId, peer, plaintext);
  turn.encryption.end();
  ChatsSharedState::stopIfSwitched(alive);
  if (payload.ciphertext.isEmpty()) throw E2eeEncryptionException(QStringLiteral("encryption_failed"));
  // Posted after the chat's earlier sends, which the server then gives
  // earlier times.
  co_await turn.post.reached();
  ChatsSharedState::stopIfSwitched(alive);
  SentMessageResult sent;
  try {
    sent = co_await _api.postMessage(chatId, payload.ciphertext, payload.algorithm, payload.keyId, payload.iv,
                                     messageId);
  } catch (...) {
    ChatsSharedState::stopIfSwitched(alive);
    _outbox.recordOutboundSendResult(messageId, std::nullopt);
    throw;
  }
  ChatsSharedState::stopIfSwitched(alive);
  _outbox.recordOutboundSendResult(messageId, sent.id);
  PostOutcome outcome{sent.id, payload.localStoredCiphertext, sent.createdAtMillis};
  co_return outcome;
}

bool ChatSender::isLocallyReadableCiphertext(const QString& text) {
  return text.startsWith(plainBodyPrefix) || ChatCryptoService::looksLikeLocalPayload(text);
}

// ---- Unsent messages ----

QCoro::Task<> ChatSender::retryUnsent(QString chatId) {
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await retryQueued(chatId);
  QList<std::pair<QString, ChatOutbox::UnsentEntry>> entries;
  for (const auto& [messageId, entry] : _outbox.unsentOutbound) {
    if (entry.chatId == chatId) entries.append({messageId, entry});
  }
  for (const auto& [messageId, entry] : entries) {
    if (!alive) co_return;
    if (!_outbox.unsentOutbound.remove(messageId)) continue;
    const QString stored = plainBodyPrefix + entry.plaintext;
    SendTurn turn = takeSendTurn(entry.chatId);
    co_await _completeOutboundTextMessage(entry.chatId, stored, messageId, entry.plaintext, std::move(turn));
  }
}

QCoro::Task<> ChatSender::cancelQueued(QString chatId, QString messageId) {
  // Cancelling a message that never left takes it out of the chat: left in
  // place it would show as sending for ever.
  const auto entry = _outbox.unsentOutbound.value(messageId);
  if (!entry || entry->chatId != chatId) co_return;
  _outbox.unsentOutbound.remove(messageId);
  const Lifetime::Guard alive = _s.lifetime.guard();
  co_await _directory.ensureMetaLoaded();
  ChatsSharedState::stopIfSwitched(alive);
  co_await _localDb.deleteMessageForMe(chatId, messageId);
  ChatsSharedState::stopIfSwitched(alive);
  _reader.invalidateDecryptCacheForMessage(chatId, messageId);
  _s.meta.messageDeliveryStatus.remove(messageId);
  _s.meta.messageDeliveredAt.remove(messageId);
  _s.meta.messageReadAt.remove(messageId);
  _s.meta.saveDeliveryState();
}

QCoro::Task<> ChatSender::retryQueued(QString chatId) {
  // Nothing queues outgoing messages: failed sends wait in the unsent map.
  Q_UNUSED(chatId);
  co_return;
}

}  // namespace lumex
