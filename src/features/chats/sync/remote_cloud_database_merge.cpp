// Merging one server message into the local message file, and the rules
// that choose between the stored form and the server's.
#include <utility>

#include "core/api/api_exception.h"
#include "core/crypto/chat_crypto_service.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/time/date_texts.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/sync/message_merge_rules.h"
#include "features/chats/sync/remote_cloud_database.h"

namespace lumex {

namespace {

bool isLocalPayloadForm(const QString& form) { return ChatCryptoService::looksLikeLocalPayload(form); }

// Who wrote the message's current ciphertext: a member who re-encrypted it
// (an edit, a poll vote, a reaction) or else its sender.
QString writerOf(const Json& message) {
  const QString updater = textOr(message, "updatedByUserId", QString());
  return updater.isEmpty() ? textOr(message, "senderUserId", QString()) : updater;
}

bool isDeletedForAll(const Json& message) {
  const Json* deleted = member(message, "deletedForAllAt");
  return deleted && !deleted->is_null();
}

}  // namespace

// ---- What is remembered across runs ----

QCoro::Task<> RemoteCloudDatabase::_ensureMemoryLoaded() {
  const QString user = _localDb.boundUserId().value_or(QString());
  if (_memoryUserId == user) co_return;
  // Claimed before the read, so merges running meanwhile do not read again;
  // what they note is kept over what the file says.
  _memoryUserId = user;
  _memory = MergeMemory();
  std::optional<QByteArray> stored;
  const QString name = QString::fromLatin1(memoryCompanion);
  const Work alive = _work();
  try {
    stored = co_await _localDb.readCompanion(name);
  } catch (...) {
    // Read as empty: edits are then caught at their next change only.
  }
  _stopIfGone(alive);
  if (_memoryUserId != user || !stored) co_return;
  if (const std::optional<MergeMemory> older = MergeMemory::decode(*stored)) _memory.absorbOlder(*older);
}

QCoro::Task<> RemoteCloudDatabase::_saveMemory() {
  // A save running already writes again when it sees the memory changed.
  if (_savingMemory || !_memoryUserId) co_return;
  _savingMemory = true;
  const QString user = *_memoryUserId;
  const QString name = QString::fromLatin1(memoryCompanion);
  const Work alive = _work();
  while (_memory.isDirty() && _memoryUserId == user && _localDb.boundUserId().value_or(QString()) == user) {
    const QByteArray bytes = _memory.encode();
    _memory.markSaved();
    bool written = true;
    try {
      co_await _localDb.writeCompanion(name, bytes);
    } catch (...) {
      written = false;
    }
    // Gone meanwhile: the memory went with it, and the next run reads the file.
    if (alive.lifetime.expired()) co_return;
    if (written) continue;
    if (_memoryUserId == user) _memory.markDirty();
    break;
  }
  _savingMemory = false;
}

QCoro::Task<QString> RemoteCloudDatabase::_normalizeInboundCiphertext(QString chatId, QString messageId,
                                                                      QString senderId, QString form) {
  if (!E2eeMessageCrypto::isProductionWireStored(form)) co_return form;
  QString local = co_await _crypto.normalizeInboundStoredCiphertext(chatId, messageId, senderId, form);
  co_return local;
}

QCoro::Task<> RemoteCloudDatabase::_notifyMerged(QString chatId, Json message) {
  if (!handleRemoteMessageMerged) co_return;
  const Work alive = _work();
  co_await handleRemoteMessageMerged(chatId, message);
  _stopIfGone(alive);
}

// ---- Merging ----

QCoro::Task<> RemoteCloudDatabase::_mergeRemoteMessage(QString chatId, Json message) {
  const QString messageId = textOr(message, "id", QString());
  const std::optional<QString> serverText = optionalText(message, "ciphertext");
  const QString senderId = textOr(message, "senderUserId", QString());
  if (messageId.isEmpty() || !serverText || senderId.isEmpty()) co_return;
  const Work alive = _work();
  co_await _ensureMemoryLoaded();
  _stopIfGone(alive);

  RemoteMessageIngestResult ingest;
  try {
    ingest = co_await _crypto.ingestRemoteMessage(chatId, message);
  } catch (...) {
    _rethrowIfStopping();
    // A distribution the group path could not even look at is tried again.
    if (textOr(message, "messageType", QString()) == QLatin1String("key_distribution")) {
      ingest = RemoteMessageIngestResult::notCheckedNow;
    }
  }
  _stopIfGone(alive);
  if (ingest.isKeyDistribution()) {
    if (ingest.retryLater) _memory.addPending(chatId, message);
    co_await _notifyMerged(chatId, message);
    co_return;
  }

  const Json* reactionsValue = member(message, "reactions");
  const bool hasReactions = reactionsValue != nullptr;
  ReactionMap reactions;
  if (hasReactions) reactions = parseApiReactions(*reactionsValue);

  const std::optional<LocalMessageRecord> stored = co_await _localDb.getChatMessage(chatId, messageId);
  _stopIfGone(alive);
  if (stored) {
    co_await _mergeIntoExisting(chatId, message, *stored);
    co_return;
  }

  LocalMessageRecord record;
  record.id = messageId;
  record.chatId = chatId;
  record.senderId = senderId;
  const Json* created = member(message, "createdAt");
  const std::optional<qint64> createdMillis =
      created && created->is_string() ? parseUtcIsoMillis(stringValue(*created)) : std::nullopt;
  record.createdAtMillis = createdMillis.value_or(_clock.nowMillis());
  QString form = E2eeMessageCrypto::packRemoteCiphertext(message);
  form = co_await _normalizeInboundCiphertext(chatId, messageId, writerOf(message), form);
  _stopIfGone(alive);
  if (hasReactions) form = MessageMergeRules::applyReactionsToStoredCiphertext(form, reactions);
  record.ciphertext = form;
  record.isDeletedForMe = isTrue(message, "deletedForMe");
  record.isDeletedForAll = isDeletedForAll(message);
  co_await _localDb.insertMessage(record);
  _stopIfGone(alive);
  _memory.note(chatId, messageId, *serverText);
  co_await _notifyMerged(chatId, message);
}

QCoro::Task<> RemoteCloudDatabase::_mergeIntoExisting(QString chatId, Json message,
                                                      LocalMessageRecord stored) {
  const QString messageId = stored.id;
  const QString senderId = textOr(message, "senderUserId", QString());
  const QString serverText = textOr(message, "ciphertext", QString());
  const Work alive = _work();

  // A message sent here carries this computer's time until the server's
  // is known: the chat shows the server's order.
  if (const Json* created = member(message, "createdAt"); created && created->is_string()) {
    const std::optional<qint64> serverMillis = parseUtcIsoMillis(stringValue(*created));
    if (serverMillis && *serverMillis != stored.createdAtMillis) {
      co_await _localDb.updateMessageCreatedAt(chatId, messageId, *serverMillis);
      _stopIfGone(alive);
    }
  }

  if (isDeletedForAll(message) && !stored.isDeletedForAll) {
    // A device that was offline when the sender deleted it learns it here.
    co_await _localDb.deleteMessageForAll(chatId, messageId);
    _stopIfGone(alive);
    _memory.note(chatId, messageId, serverText);
    co_await _notifyMerged(chatId, message);
    co_return;
  }

  // An edit, a poll vote or a reaction sends the message again under a new
  // ciphertext, written by whoever made the change: read that one and apply
  // it to the stored copy.
  const QString packed = E2eeMessageCrypto::packRemoteCiphertext(message);
  const QString writer = writerOf(message);
  const std::optional<bool> seenDiffers = _memory.differs(chatId, messageId, serverText);
  bool serverChanged = seenDiffers.value_or(false);
  if (E2eeMessageCrypto::isProductionWireStored(stored.ciphertext) &&
      E2eeMessageCrypto::isProductionWireStored(packed)) {
    serverChanged = serverChanged || packed != stored.ciphertext;
  }
  if (!seenDiffers && !serverChanged) {
    // Never merged here: an update another device wrote may be new here
    // (the author's own device never merged the first ciphertext).
    const QString updaterDevice = textOr(message, "updatedByDeviceId", QString());
    if (!updaterDevice.isEmpty()) {
      const std::optional<QString> ownDevice = co_await _auth.readDeviceId();
      _stopIfGone(alive);
      serverChanged = updaterDevice != ownDevice.value_or(QString());
    }
  }

  QString candidate;
  bool unreadUpdate = false;
  if (stored.isDeletedForAll) {
    candidate = stored.ciphertext;
  } else if (serverChanged && E2eeMessageCrypto::isProductionWireStored(packed)) {
    const QString fresh = co_await _normalizeInboundCiphertext(chatId, messageId, writer, packed);
    _stopIfGone(alive);
    if (isLocalPayloadForm(fresh) && isLocalPayloadForm(stored.ciphertext)) {
      candidate = co_await _applyUpdateToLocalCopy(chatId, messageId, stored.ciphertext, fresh, writer,
                                                   writer == senderId);
      _stopIfGone(alive);
    } else if (isLocalPayloadForm(fresh) || !isLocalPayloadForm(stored.ciphertext)) {
      // An edit that cannot be read yet still replaces a copy that also waits.
      candidate = fresh;
    } else {
      // Not readable yet (the writer's key may come later): the next fetch
      // of the message tries it again.
      candidate = stored.ciphertext;
      unreadUpdate = true;
    }
  } else {
    if (stored.ciphertext == serverText) {
      candidate = stored.ciphertext;
    } else {
      candidate = MessageMergeRules::resolveMessageCiphertext(stored.ciphertext, serverText);
    }
    candidate = co_await _normalizeInboundCiphertext(chatId, messageId, writer, candidate);
    _stopIfGone(alive);
  }
  if (const Json* reactionsValue = member(message, "reactions")) {
    candidate =
        MessageMergeRules::applyReactionsToStoredCiphertext(candidate, parseApiReactions(*reactionsValue));
  }

  if (candidate != stored.ciphertext) {
    // Read again: another merge may have stored a local form meanwhile, and
    // a local form is never replaced by a wire or raw one.
    const std::optional<LocalMessageRecord> current = co_await _localDb.getChatMessage(chatId, messageId);
    _stopIfGone(alive);
    const bool keepLocal =
        current && isLocalPayloadForm(current->ciphertext) && !isLocalPayloadForm(candidate);
    if (current && !keepLocal) co_await _localDb.updateMessageCiphertext(chatId, messageId, candidate);
    _stopIfGone(alive);
  }
  if (!unreadUpdate) _memory.note(chatId, messageId, serverText);
  co_await _notifyMerged(chatId, message);
}

QCoro::Task<QString> RemoteCloudDatabase::_applyUpdateToLocalCopy(QString chatId, QString messageId,
                                                                  QString storedCopy, QString updateCopy,
                                                                  QString writer, bool writerIsAuthor) {
  const Work alive = _work();
  const QString mine = co_await _crypto.decryptLocalStoredCopy(chatId, messageId, storedCopy);
  _stopIfGone(alive);
  const QString theirs = co_await _crypto.decryptLocalStoredCopy(chatId, messageId, updateCopy);
  _stopIfGone(alive);
  // A copy the chat key cannot open comes back unchanged.
  if (theirs == updateCopy || mine.startsWith(QLatin1String("[system]"))) co_return storedCopy;
  if (mine == storedCopy) co_return updateCopy;
  const ParsedEnvelope before = MessageEnvelopeCodec::parse(mine);
  const ParsedEnvelope after =
      MessageMergeRules::applyUpdate(before, MessageEnvelopeCodec::parse(theirs), writer, writerIsAuthor);
  if (after == before) co_return storedCopy;
  const QString merged =
      co_await _crypto.encryptLocalStoredCopy(chatId, messageId, MessageEnvelopeCodec::encodeV1(after));
  co_return merged;
}

// ---- Key distributions that could not be checked ----

QCoro::Task<QList<QPair<QString, QString>>> RemoteCloudDatabase::_retryPendingDistributions() {
  const Work alive = _work();
  QList<QPair<QString, QString>> stillWaiting;
  co_await _ensureMemoryLoaded();
  _stopIfGone(alive);
  if (_memory.pendingCount() == 0) co_return stillWaiting;
  const QList<MergeMemory::Pending> pending = _memory.takePending();
  for (const MergeMemory::Pending& entry : pending) {
    RemoteMessageIngestResult result = RemoteMessageIngestResult::notCheckedNow;
    try {
      result = co_await _crypto.ingestRemoteMessage(entry.chatId, entry.message);
    } catch (...) {
      _rethrowIfStopping();
      // Counts as another passing failure.
    }
    _stopIfGone(alive);
    if (!result.retryLater) continue;
    // Counted by the caller once the server is seen answering: a try made
    // while the network is down says nothing about the distribution.
    _memory.returnPending(entry);
    stillWaiting.append(qMakePair(entry.chatId, textOr(entry.message, "id", QString())));
  }
  co_return stillWaiting;
}

}  // namespace lumex
