#include "features/chats/sync/sync_merge.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "core/crypto/background_worker.h"
#include "core/crypto/chat_crypto_service.h"
#include "core/e2ee/e2ee_message_crypto.h"
#include "core/time/date_texts.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/data/chats_log.h"
#include "features/chats/data/local_chats_database.h"
#include "features/chats/sync/message_merge_rules.h"
#include "features/chats/sync/sync_shared_state.h"
#include "platform/log.h"
#include "platform/turn_budget.h"

namespace lumex {

namespace {

bool isLocalPayloadForm(const QString& form) { return ChatCryptoService::looksLikeLocalPayload(form); }

// Who wrote the message's current ciphertext: a member who re-encrypted it
// (an edit, a poll vote, a reaction) or else its sender.
QString writerOf(const Json& message) {
  const QString updater = textOr(message, "updatedByUserId", QString());
  return updater.isEmpty() ? textOr(message, "senderUserId", QString()) : updater;
}

// Tries to put an update onto a row that other writers keep changing; the
// last one is written over whatever the row holds then.
constexpr int maxUpdateRounds = 3;

bool isDeletedForAll(const Json& message) {
  const Json* deleted = member(message, "deletedForAllAt");
  return deleted && !deleted->is_null();
}

// A message whose ids or wire fields are not texts is no message the server
// sends: it is dropped whole, not read through the text form of a number
// or a list.
bool hasWrongTypes(const Json& message) {
  if (!message.is_object()) return true;
  for (const char* required : {"id", "senderUserId", "ciphertext"}) {
    const Json* value = member(message, required);
    if (!value || !value->is_string()) return true;
  }
  for (const char* optional : {"algorithm", "keyId", "key_id", "iv", "messageType", "updatedByUserId",
                               "updatedByDeviceId", "createdAt", "deletedForAllAt"}) {
    const Json* value = member(message, optional);
    if (value && !value->is_null() && !value->is_string()) return true;
  }
  return false;
}

// The stored form of a fetched message as this device may keep it.
E2eeMessageCrypto::PackedRemote packFetched(const Json& message, const FetchedWriterRights& rights) {
  E2eeMessageCrypto::PackedRemote packed = E2eeMessageCrypto::packRemote(message, rights.mayWritePlain);
  if (!packed.readable)
    qCInfo(lumexChatsLog(), "a fetched message that is no end-to-end ciphertext is kept unreadable");
  return packed;
}

// Ids this device gives its own rows: a server message never claims them.
bool isLocalSenderId(const QString& senderId) {
  return senderId == QLatin1String("system") || senderId == QLatin1String("me");
}

}  // namespace

SyncMerge::SyncMerge(SyncSharedState& state) : _s(state) {}

// ---- What is remembered across runs ----

QCoro::Task<> SyncMerge::_ensureMemoryLoaded() {
  const QString user = _s.localDb.boundUserId().value_or(QString());
  if (_memoryUserId == user) co_return;
  // Claimed before the read, so merges running meanwhile do not read again;
  // what they note is kept over what the file says.
  _memoryUserId = user;
  _memory = MergeMemory();
  std::optional<QByteArray> stored;
  const QString name = QString::fromLatin1(memoryCompanion);
  const auto alive = _s.guard();
  try {
    stored = co_await _s.localDb.readCompanion(name);
  } catch (...) {
    // Read as empty: edits are then caught at their next change only.
    SyncSharedState::logUnlessStopping("read the merge memory");
  }
  if (!alive) alive.throwStopped();
  if (_memoryUserId != user || !stored) co_return;
  if (const std::optional<MergeMemory> older = MergeMemory::decode(*stored)) _memory.absorbOlder(*older);
}

QCoro::Task<> SyncMerge::saveMemory() {
  // A save running already writes again when it sees the memory changed.
  if (_savingMemory || !_memoryUserId) co_return;
  _savingMemory = true;
  const QString user = *_memoryUserId;
  const QString name = QString::fromLatin1(memoryCompanion);
  // The engine's own: the loop below follows a change of user itself.
  const Lifetime::Guard engine = _s.lifetime.guard();
  while (_memory.isDirty() && _memoryUserId == user && _s.localDb.boundUserId().value_or(QString()) == user) {
    // A memory of thousands of digests takes milliseconds to pack and
    // write out as text: a worker does it, on a copy that shares the tables
    // until either side changes them. The pull waits for it, so the worker
    // keeps the UI thread's priority.
    const MergeMemory snapshot = _memory;
    _memory.markSaved();
    auto encode = [snapshot] { return snapshot.encode(); };
    bool written = true;
    try {
      const QByteArray bytes = co_await runInForeground(std::move(encode));
      if (!engine) co_return;
      // Another account's memory is never written to this one's file.
      if (_memoryUserId != user || _s.localDb.boundUserId().value_or(QString()) != user) break;
      co_await _s.localDb.writeCompanion(name, bytes);
    } catch (...) {
      SyncSharedState::logUnlessStopping("write the merge memory");
      written = false;
    }
    // Gone meanwhile: the memory went with it, and the next run reads the file.
    if (!engine) co_return;
    if (written) continue;
    if (_memoryUserId == user) _memory.markDirty();
    break;
  }
  _savingMemory = false;
}

QCoro::Task<QString> SyncMerge::_normalizeInboundCiphertext(QString chatId, QString messageId,
                                                            QString senderId, QString form) {
  if (!E2eeMessageCrypto::isProductionWireStored(form)) co_return form;
  QString local = co_await _s.crypto.normalizeInboundStoredCiphertext(chatId, messageId, senderId, form);
  co_return local;
}

QCoro::Task<FetchedWriterRights> SyncMerge::_writerRights(QString chatId, Json message) {
  FetchedWriterRights rights;
  if (!_s.hooks.fetchedWriterRights) co_return rights;
  const auto alive = _s.guard();
  const QString sender = textOr(message, "senderUserId", QString());
  const QString writer = writerOf(message);
  rights = co_await _s.hooks.fetchedWriterRights(chatId, sender);
  if (!alive) alive.throwStopped();
  if (writer != sender) {
    const FetchedWriterRights writers = co_await _s.hooks.fetchedWriterRights(chatId, writer);
    if (!alive) alive.throwStopped();
    rights.mayWrite = rights.mayWrite && writers.mayWrite;
    rights.mayWritePlain = rights.mayWritePlain && writers.mayWritePlain;
  }
  co_return rights;
}

QCoro::Task<> SyncMerge::_notifyMerged(QString chatId, Json message) {
  if (!_s.hooks.handleRemoteMessageMerged) co_return;
  const auto alive = _s.guard();
  // The message is handed on, not copied: its merge is done with it.
  QCoro::Task<> merged = _s.hooks.handleRemoteMessageMerged(chatId, std::move(message));
  co_await std::move(merged);
  if (!alive) alive.throwStopped();
}

// ---- Messages held while paging back to a session's opening ----

QList<SyncMerge::HeldMessage> SyncMerge::Hold::takeAll() {
  QList<HeldMessage> all = std::move(_messages);
  _messages.clear();
  _ids.clear();
  return all;
}

void SyncMerge::Hold::_put(HeldMessage held) {
  if (_ids.contains(held.record.id)) {
    // Fetched again (pages overlap by a millisecond): the newer copy, where
    // the first one came.
    for (HeldMessage& older : _messages) {
      if (older.record.id == held.record.id) older = std::move(held);
    }
    return;
  }
  _ids.insert(held.record.id);
  _messages.append(std::move(held));
}

void SyncMerge::Hold::_drop(const QString& messageId) {
  if (!_ids.remove(messageId)) return;
  _messages.removeIf([&messageId](const HeldMessage& held) { return held.record.id == messageId; });
}

QList<SyncMerge::HeldMessage> SyncMerge::Hold::_takeOlderThan(qint64 millis) {
  // Asked at each message from others merged beside the held ones.
  const bool any = std::any_of(_messages.cbegin(), _messages.cend(), [millis](const HeldMessage& held) {
    return held.record.createdAtMillis < millis;
  });
  if (!any) return {};
  QList<HeldMessage> older;
  QList<HeldMessage> kept;
  for (HeldMessage& held : _messages) {
    if (held.record.createdAtMillis < millis) {
      _ids.remove(held.record.id);
      older.append(std::move(held));
    } else {
      kept.append(std::move(held));
    }
  }
  _messages = std::move(kept);
  return older;
}

std::shared_ptr<SyncMerge::Hold> SyncMerge::beginHold(const QString& chatId, const QString& ownUserId) {
  if (_holds.contains(chatId)) return nullptr;
  auto hold = std::make_shared<Hold>();
  hold->_ownUserId = ownUserId;
  _holds.insert(chatId, hold);
  return hold;
}

QCoro::Task<> SyncMerge::endHold(QString chatId, std::shared_ptr<Hold> hold) {
  if (!hold) co_return;
  const auto alive = _s.guard();
  if (_holds.value(chatId) == hold) _holds.remove(chatId);
  QList<HeldMessage> held = hold->takeAll();
  if (held.isEmpty()) co_return;
  // The page's end as a merge storing them then would have had it.
  if (_s.hooks.beginMergingPage) _s.hooks.beginMergingPage(chatId);
  std::exception_ptr failure;
  try {
    co_await _storeHeld(chatId, std::move(held));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive) alive.throwStopped();
  if (TurnBudget::due()) {
    co_await TurnBudget::yield();
    if (!alive) alive.throwStopped();
  }
  if (_s.hooks.endMergingPage) {
    co_await _s.hooks.endMergingPage(chatId);
    if (!alive) alive.throwStopped();
  }
  if (failure) std::rethrow_exception(failure);
  if (_s.hooks.markMessagesSynced) {
    co_await _s.hooks.markMessagesSynced(chatId);
    if (!alive) alive.throwStopped();
  }
}

void SyncMerge::dropHold(const QString& chatId, const std::shared_ptr<Hold>& hold) {
  if (!hold) return;
  if (_holds.value(chatId) == hold) _holds.remove(chatId);
  hold->takeAll();
}

QCoro::Task<> SyncMerge::_storeHeld(QString chatId, QList<HeldMessage> held) {
  const auto alive = _s.guard();
  QStringList ids;
  for (HeldMessage& message : held) {
    if (TurnBudget::due()) {
      co_await TurnBudget::yield();
      if (!alive) alive.throwStopped();
    }
    // Stored meanwhile by another merge (a realtime message): merged into
    // that, as a second copy of it would be.
    const std::optional<LocalMessageRecord> stored =
        co_await _s.localDb.getChatMessage(chatId, message.record.id);
    if (!alive) alive.throwStopped();
    ids.append(message.record.id);
    if (stored) {
      // Held messages are end-to-end ciphertext by writers already checked.
      const FetchedWriterRights checked;
      co_await _mergeIntoExisting(chatId, std::move(message.message), *stored, checked);
      if (!alive) alive.throwStopped();
      continue;
    }
    co_await _s.localDb.insertMessage(message.record);
    if (!alive) alive.throwStopped();
    _memory.note(chatId, message.record.id, message.serverText);
    co_await _notifyMerged(chatId, std::move(message.message));
    if (!alive) alive.throwStopped();
  }
  _s.noteFetched(chatId, ids);
}

// ---- One page ----

QCoro::Task<QStringList> SyncMerge::mergePage(QString chatId, QList<Json> page, std::shared_ptr<Hold> hold) {
  const auto alive = _s.guard();
  QStringList result;
  for (const Json& message : page) {
    const QString id = textOr(message, "id", QString());
    if (!id.isEmpty()) result.append(id);
  }
  if (_s.hooks.beginMergingPage) _s.hooks.beginMergingPage(chatId);
  std::exception_ptr failure;
  // The sessions the page's messages move are stored in one transaction at
  // its end. A page whose end is not reached (a kill) leaves them as they
  // were before it, so its messages that were not stored yet are fetched and
  // read again from there.
  std::unique_ptr<E2eeSessionStore::Page> sessions = _s.crypto.openReceivePage();
  std::shared_ptr<E2eeMessageCrypto::ReadAhead> readAhead;
  try {
    // Sender keys first: a member's update of an older message in the same
    // page is written under the key that its newer distribution brings.
    std::vector<bool> isDistribution;
    isDistribution.reserve(static_cast<size_t>(page.size()));
    for (const Json& message : std::as_const(page))
      isDistribution.push_back(textOr(message, "messageType", QString()) ==
                               QLatin1String("key_distribution"));
    QList<Json> ordered;
    ordered.reserve(page.size());
    for (const bool distributions : {true, false}) {
      for (qsizetype i = 0; i < page.size(); ++i) {
        if (isDistribution[static_cast<size_t>(i)] == distributions) ordered.append(std::move(page[i]));
      }
    }
    page.clear();
    // The pairwise boxes are checked and opened on a worker first, in this
    // same order; the merges below take their local copies.
    readAhead = co_await _s.crypto.readPageAhead(chatId, ordered);
    if (!alive) alive.throwStopped();
    // The UI thread answers between slices of the page: a catch-up of
    // thousands of messages never holds it for long at a time, also with
    // several pages merging side by side (one budget per turn for them all).
    // Each message goes on to its merge: the page is not read after it.
    // The budget is asked before each step, the page's end included: other
    // walks may have spent it before this one resumed.
    for (Json& message : ordered) {
      if (TurnBudget::due()) {
        co_await TurnBudget::yield();
        if (!alive) alive.throwStopped();
      }
      co_await _mergeRemoteMessage(chatId, std::move(message), hold);
      if (!alive) alive.throwStopped();
    }
    if (TurnBudget::due()) {
      co_await TurnBudget::yield();
      if (!alive) alive.throwStopped();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Gone meanwhile: the page's end belongs to a repository that went too.
  if (!alive) alive.throwStopped();
  try {
    sessions->commit();
  } catch (...) {
    if (failure) {
      // The merge's own failure is the one passed on.
      logCaught(lumexChatsLog(), "store the sessions of a merged page", std::current_exception());
    } else {
      failure = std::current_exception();
    }
  }
  if (_s.hooks.endMergingPage) {
    co_await _s.hooks.endMergingPage(chatId);
    if (!alive) alive.throwStopped();
  }
  if (failure) std::rethrow_exception(failure);
  // Held messages are not stored yet: nothing tells they were fetched, and
  // the chat is not marked synced while they are held.
  QStringList stored = result;
  if (hold && !hold->isEmpty()) stored.removeIf([&hold](const QString& id) { return hold->holds(id); });
  if (_s.hooks.markMessagesSynced && stored.size() == result.size()) {
    co_await _s.hooks.markMessagesSynced(chatId);
    if (!alive) alive.throwStopped();
  }
  _s.noteFetched(chatId, stored);
  co_return result;
}

// ---- One message ----

QCoro::Task<> SyncMerge::_mergeRemoteMessage(QString chatId, Json message, std::shared_ptr<Hold> hold) {
  if (hasWrongTypes(message)) {
    qCWarning(lumexChatsLog(), "a fetched message with fields of the wrong type was dropped");
    co_return;
  }
  const QString messageId = textOr(message, "id", QString());
  const std::optional<QString> serverText = optionalText(message, "ciphertext");
  const QString senderId = textOr(message, "senderUserId", QString());
  if (messageId.isEmpty() || !serverText || senderId.isEmpty()) co_return;
  if (isLocalSenderId(senderId) || isLocalSenderId(textOr(message, "updatedByUserId", QString()))) {
    qCWarning(lumexChatsLog(), "a fetched message naming a local sender was dropped");
    co_return;
  }
  const auto alive = _s.guard();
  const FetchedWriterRights rights = co_await _writerRights(chatId, message);
  if (!alive) alive.throwStopped();
  if (!rights.mayWrite) {
    qCWarning(lumexChatsLog(), "a fetched message by someone outside the direct chat was dropped");
    co_return;
  }
  // Loaded once per user; each message of a catch-up passes here.
  if (_memoryUserId != _s.localDb.boundUserId().value_or(QString())) {
    co_await _ensureMemoryLoaded();
    if (!alive) alive.throwStopped();
  }

  // Any other message comes back ordinary: it is not handed over (a copy of
  // it each).
  RemoteMessageIngestResult ingest = RemoteMessageIngestResult::ordinary;
  if (E2eeMessageCrypto::isKeyDistribution(message)) {
    try {
      ingest = co_await _s.crypto.ingestRemoteMessage(chatId, message);
    } catch (...) {
      SyncSharedState::dropUnlessStopping("check a received message");
      // A distribution the group path could not even look at is tried again.
      ingest = RemoteMessageIngestResult::notCheckedNow;
    }
    if (!alive) alive.throwStopped();
  }
  if (ingest.isKeyDistribution()) {
    if (ingest.retryLater) _memory.addPending(chatId, message);
    co_await _notifyMerged(chatId, std::move(message));
    co_return;
  }

  const Json* reactionsValue = member(message, "reactions");
  const bool hasReactions = reactionsValue != nullptr;
  ReactionMap reactions;
  if (hasReactions) reactions = parseApiReactions(*reactionsValue);

  const std::optional<LocalMessageRecord> stored = co_await _s.localDb.getChatMessage(chatId, messageId);
  if (!alive) alive.throwStopped();
  if (stored) {
    co_await _mergeIntoExisting(chatId, std::move(message), *stored, rights);
    co_return;
  }

  LocalMessageRecord record;
  record.id = messageId;
  record.chatId = chatId;
  record.senderId = senderId;
  const Json* created = member(message, "createdAt");
  const std::optional<qint64> createdMillis =
      created && created->is_string() ? parseUtcIsoMillis(stringValue(*created)) : std::nullopt;
  record.createdAtMillis = createdMillis.value_or(_s.clock.nowMillis());
  const E2eeMessageCrypto::PackedRemote packed = packFetched(message, rights);
  QString form = packed.form;
  if (packed.wire) {
    form = co_await _s.crypto.normalizeInboundWire(chatId, messageId, writerOf(message), form);
    if (!alive) alive.throwStopped();
  }
  // Not read now: the wire form comes back as it was (reactions change only
  // a plain form).
  const bool stillWire = packed.wire && form == packed.form;
  if (hasReactions) form = MessageMergeRules::applyReactionsToStoredCiphertext(form, reactions);
  record.ciphertext = form;
  record.isDeletedForMe = isTrue(message, "deletedForMe");
  record.isDeletedForAll = isDeletedForAll(message);
  if (const std::shared_ptr<Hold> open = _holds.value(chatId)) {
    const bool fromOthers = isFromOthers(senderId, open->_ownUserId);
    if (fromOthers && hold == open && !record.isDeletedForAll && stillWire) {
      HeldMessage held{record, *serverText, std::move(message)};
      open->_put(std::move(held));
      co_return;
    }
    // This one supersedes a held copy of itself. A catch-up after a kill
    // starts at the oldest message from others stored: the held ones older
    // than this one are stored first, so that it reaches them.
    open->_drop(messageId);
    if (fromOthers) {
      QList<HeldMessage> older = open->_takeOlderThan(record.createdAtMillis);
      if (!older.isEmpty()) {
        co_await _storeHeld(chatId, std::move(older));
        if (!alive) alive.throwStopped();
      }
    }
  }
  co_await _s.localDb.insertMessage(record);
  if (!alive) alive.throwStopped();
  _memory.note(chatId, messageId, *serverText);
  co_await _notifyMerged(chatId, std::move(message));
}

QCoro::Task<> SyncMerge::_mergeIntoExisting(QString chatId, Json message, LocalMessageRecord stored,
                                            FetchedWriterRights rights) {
  const QString messageId = stored.id;
  const QString senderId = textOr(message, "senderUserId", QString());
  // Whose a stored message is was settled when it was stored: a copy naming
  // someone else is not this message ("me" stands for the account on rows
  // written before its id was known).
  if (senderId != stored.senderId && stored.senderId != QLatin1String("me")) {
    qCWarning(lumexChatsLog(), "a fetched copy naming another sender than the stored message was ignored");
    co_return;
  }
  const QString serverText = textOr(message, "ciphertext", QString());
  // Asked below and noted at the end: hashed once.
  const MergeMemory::Mark mark = MergeMemory::markOf(chatId, messageId, serverText);
  const auto alive = _s.guard();

  // A message sent here carries this computer's time until the server's
  // is known: the chat shows the server's order.
  if (const Json* created = member(message, "createdAt"); created && created->is_string()) {
    const std::optional<qint64> serverMillis = parseUtcIsoMillis(stringValue(*created));
    if (serverMillis && *serverMillis != stored.createdAtMillis) {
      co_await _s.localDb.updateMessageCreatedAt(chatId, messageId, *serverMillis);
      if (!alive) alive.throwStopped();
    }
  }

  if (isDeletedForAll(message) && !stored.isDeletedForAll) {
    // A device that was offline when the sender deleted it learns it here.
    co_await _s.localDb.deleteMessageForAll(chatId, messageId);
    if (!alive) alive.throwStopped();
    _memory.note(mark);
    co_await _notifyMerged(chatId, std::move(message));
    co_return;
  }

  // An edit, a poll vote or a reaction sends the message again under a new
  // ciphertext, written by whoever made the change: read that one and apply
  // it to the stored copy.
  const E2eeMessageCrypto::PackedRemote fetched = packFetched(message, rights);
  const QString packed = fetched.form;
  const QString writer = writerOf(message);
  const std::optional<bool> seenDiffers = _memory.differs(mark);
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
      const std::optional<QString> ownDevice = co_await _s.auth.readDeviceId();
      if (!alive) alive.throwStopped();
      serverChanged = updaterDevice != ownDevice.value_or(QString());
    }
  }

  QString candidate;
  // The update read here, when it was applied to the stored copy.
  QString appliedUpdate;
  bool unreadUpdate = false;
  if (stored.isDeletedForAll) {
    candidate = stored.ciphertext;
  } else if (!fetched.readable) {
    // A copy in a form the server may not present never replaces what is
    // stored.
    candidate = stored.ciphertext;
  } else if (serverChanged && E2eeMessageCrypto::isProductionWireStored(packed)) {
    const QString fresh = co_await _normalizeInboundCiphertext(chatId, messageId, writer, packed);
    if (!alive) alive.throwStopped();
    if (isLocalPayloadForm(fresh) && isLocalPayloadForm(stored.ciphertext)) {
      candidate = co_await _applyUpdateToLocalCopy(chatId, messageId, stored.ciphertext, fresh, writer,
                                                   writer == senderId);
      if (!alive) alive.throwStopped();
      appliedUpdate = fresh;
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
    // End-to-end ciphertext is compared in its stored form, never as the
    // server's raw text, which may merely begin like a plain form.
    const QString server = fetched.wire ? packed : serverText;
    if (stored.ciphertext == server) {
      candidate = stored.ciphertext;
    } else {
      candidate = MessageMergeRules::resolveMessageCiphertext(stored.ciphertext, server);
    }
    candidate = co_await _normalizeInboundCiphertext(chatId, messageId, writer, candidate);
    if (!alive) alive.throwStopped();
  }
  std::optional<ReactionMap> serverReactions;
  if (const Json* reactionsValue = member(message, "reactions"))
    serverReactions = parseApiReactions(*reactionsValue);
  if (serverReactions)
    candidate = MessageMergeRules::applyReactionsToStoredCiphertext(candidate, *serverReactions);

  // An update applied to the stored copy is written only onto that copy:
  // a vote, edit or reaction made here while it was read, or another merge
  // of the same update, may have written the row meanwhile, and the update
  // then goes onto what the row holds now.
  QString basis = stored.ciphertext;
  for (int round = 1; !appliedUpdate.isEmpty() && candidate != basis && round <= maxUpdateRounds; ++round) {
    const bool written = co_await _s.localDb.replaceMessageCiphertext(chatId, messageId, basis, candidate);
    if (!alive) alive.throwStopped();
    if (written) {
      basis = candidate;
      break;
    }
    const std::optional<LocalMessageRecord> current = co_await _s.localDb.getChatMessage(chatId, messageId);
    if (!alive) alive.throwStopped();
    if (!current || current->isDeletedForAll) {
      basis = candidate;
      break;
    }
    basis = current->ciphertext;
    candidate =
        co_await _applyUpdateToLocalCopy(chatId, messageId, basis, appliedUpdate, writer, writer == senderId);
    if (!alive) alive.throwStopped();
    if (serverReactions)
      candidate = MessageMergeRules::applyReactionsToStoredCiphertext(candidate, *serverReactions);
  }

  if (candidate != basis) {
    // Read again: another merge may have stored a local form meanwhile, and
    // a local form is never replaced by a wire or raw one.
    const std::optional<LocalMessageRecord> current = co_await _s.localDb.getChatMessage(chatId, messageId);
    if (!alive) alive.throwStopped();
    const bool keepLocal =
        current && isLocalPayloadForm(current->ciphertext) && !isLocalPayloadForm(candidate);
    if (current && !keepLocal) {
      co_await _s.localDb.updateMessageCiphertext(chatId, messageId, candidate);
      if (!alive) alive.throwStopped();
    }
  }
  if (!unreadUpdate) _memory.note(mark);
  co_await _notifyMerged(chatId, std::move(message));
}

QCoro::Task<QString> SyncMerge::_applyUpdateToLocalCopy(QString chatId, QString messageId, QString storedCopy,
                                                        QString updateCopy, QString writer,
                                                        bool writerIsAuthor) {
  const auto alive = _s.guard();
  const QString mine = co_await _s.crypto.decryptLocalStoredCopy(chatId, messageId, storedCopy);
  if (!alive) alive.throwStopped();
  const QString theirs = co_await _s.crypto.decryptLocalStoredCopy(chatId, messageId, updateCopy);
  if (!alive) alive.throwStopped();
  // A copy the chat key cannot open comes back unchanged.
  if (theirs == updateCopy || mine.startsWith(QLatin1String("[system]"))) co_return storedCopy;
  if (mine == storedCopy) co_return updateCopy;
  const ParsedEnvelope before = MessageEnvelopeCodec::parse(mine);
  const ParsedEnvelope after =
      MessageMergeRules::applyUpdate(before, MessageEnvelopeCodec::parse(theirs), writer, writerIsAuthor);
  if (after == before) co_return storedCopy;
  const QString merged =
      co_await _s.crypto.encryptLocalStoredCopy(chatId, messageId, MessageEnvelopeCodec::encodeV1(after));
  co_return merged;
}

// ---- Key distributions that could not be checked ----

QCoro::Task<QList<QPair<QString, QString>>> SyncMerge::retryPendingDistributions() {
  const auto alive = _s.guard();
  QList<QPair<QString, QString>> stillWaiting;
  co_await _ensureMemoryLoaded();
  if (!alive) alive.throwStopped();
  if (_memory.pendingCount() == 0) co_return stillWaiting;
  const QList<MergeMemory::Pending> pending = _memory.takePending();
  for (const MergeMemory::Pending& entry : pending) {
    RemoteMessageIngestResult result = RemoteMessageIngestResult::notCheckedNow;
    try {
      result = co_await _s.crypto.ingestRemoteMessage(entry.chatId, entry.message);
    } catch (...) {
      // Counts as another passing failure.
      SyncSharedState::dropUnlessStopping("check a waiting key distribution");
    }
    if (!alive) alive.throwStopped();
    if (!result.retryLater) continue;
    // Counted by the caller once the server is seen answering: a try made
    // while the network is down says nothing about the distribution.
    _memory.returnPending(entry);
    stillWaiting.append(qMakePair(entry.chatId, textOr(entry.message, "id", QString())));
  }
  co_return stillWaiting;
}

void SyncMerge::countTries(const QList<QPair<QString, QString>>& tried) {
  for (const auto& [chatId, messageId] : tried) _memory.countTry(chatId, messageId, maxDistributionRetries);
}

}  // namespace lumex
