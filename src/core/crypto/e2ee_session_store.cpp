/*
 * Keeps session states in secure storage behind a memory that several stores can share. A session
 * takes one entry plus further entries, the buckets, for its remembered chain keys; the memory
 * also notes which keys are stored, so that a save writes just the buckets that differ. While a
 * page is open, saveWithPage changes memory alone and marks the state as owed, and ending a page
 * writes what is owed in one batch. Around each write the stored keys are first marked unknown and
 * set again after success, so a failed batch leads to a full rewrite rather than a wrong
 * comparison.
 */
#include "core/crypto/e2ee_session_store.h"

#include <QStringBuilder>
#include <algorithm>

#include "base/json/json.h"
#include "core/crypto/chain_key_buckets.h"
#include "core/crypto/crypto_errors.h"
#include "core/crypto/crypto_log.h"
#include "platform/log.h"

namespace lumex {

namespace {

const QString kSessionPrefix = QStringLiteral("e2ee_session_");

// The closing "_" keeps user "ab" from also selecting the sessions of user "abc".
QString userPrefix(const QString& userId) { return kSessionPrefix + userId + u'_'; }

// The session entry: the state without its remembered keys, and the list of
// the buckets that hold them.
QString entryText(const E2eeSessionState& state, const QList<qint64>& buckets) {
  E2eeSessionState head = state;
  head.chainKeysBeforeReceive = RememberedChainKeys();
  Json json = head.toJson();
  // The list is what load follows to find the buckets again, so it has to name every bucket the
  // state's keys fall into, not just those written this time.
  ChainKeyBuckets::list(buckets, &json);
  return dumpJsonText(json);
}

void removeBuckets(QList<SecureStorageChange>& changes, const QString& key, const QList<qint64>& buckets) {
  for (qint64 bucket : buckets) changes.append({ChainKeyBuckets::storageKey(key, bucket), std::nullopt});
}

}  // namespace

// Stores that use this memory may sit on different storages, which is why an entry notes the
// storage its debt and its stored keys belong to.
std::shared_ptr<E2eeSessionMemory> E2eeSessionMemory::shared() {
  static const auto memory = std::make_shared<E2eeSessionMemory>();
  return memory;
}

// True with an empty *out means the session is known not to exist, which spares another read of
// the storage. False means nothing is known and leaves *out alone; setStoredKeys can create such
// an entry, hence the separate flag.
bool E2eeSessionMemory::lookup(const QString& key, std::optional<E2eeSessionState>* out) const {
  std::lock_guard lock(_mutex);
  const auto it = _entries.constFind(key);
  if (it == _entries.cend() || !it->cached) return false;
  *out = it->state;
  return true;
}

void E2eeSessionMemory::put(const QString& key, std::optional<E2eeSessionState> state) {
  std::lock_guard lock(_mutex);
  Entry& entry = _entries[key];
  entry.cached = true;
  entry.state = std::move(state);
  // A new state cancels the old debt. A direct save writes the state itself, saveWithPage calls
  // owe afterwards, and a deleted session is not brought back by a later writeOwed.
  entry.owedTo = nullptr;
}

void E2eeSessionMemory::owe(const QString& key, const SecureStorage* storage) {
  std::lock_guard lock(_mutex);
  const auto it = _entries.find(key);
  if (it != _entries.end() && it->cached && it->state) it->owedTo = storage;
}

// Marks are cleared under the same lock that copies the states, so two writers cannot both take
// one debt. The caller now carries it and has to call owe again if its write fails.
QList<QPair<QString, E2eeSessionState>> E2eeSessionMemory::takeOwed(const SecureStorage* storage) {
  std::lock_guard lock(_mutex);
  QList<QPair<QString, E2eeSessionState>> owed;
  for (auto it = _entries.begin(); it != _entries.end(); ++it) {
    if (it->owedTo != storage || !it->state) continue;
    it->owedTo = nullptr;
    owed.append(qMakePair(it.key(), *it->state));
  }
  return owed;
}

// The predicate runs with the lock held, so it should not call back into this memory. Removing an
// entry also drops its debt and its note of stored keys.
void E2eeSessionMemory::removeIf(const std::function<bool(const QString&)>& predicate) {
  std::lock_guard lock(_mutex);
  _entries.removeIf([&](const auto& entry) { return predicate(entry.key()); });
}

// None means it is unknown what this storage holds, and an empty map means it is known to hold no
// keys. changesFor treats the two very differently.
std::optional<RememberedChainKeys> E2eeSessionMemory::storedKeys(const QString& key,
                                                                 const SecureStorage* storage) const {
  std::lock_guard lock(_mutex);
  const auto it = _entries.constFind(key);
  if (it == _entries.cend() || it->storage != storage) return std::nullopt;
  return it->storedKeys;
}

void E2eeSessionMemory::setStoredKeys(const QString& key, const SecureStorage* storage,
                                      std::optional<RememberedChainKeys> keys) {
  std::lock_guard lock(_mutex);
  Entry& entry = _entries[key];
  entry.storage = storage;
  entry.storedKeys = std::move(keys);
}

E2eeSessionStore::E2eeSessionStore(SecureStorage& storage, std::shared_ptr<E2eeSessionMemory> memory)
    : _storage(storage), _memory(std::move(memory)) {}

// The storage is held by reference and is written to here, so it has to outlive the store.
E2eeSessionStore::~E2eeSessionStore() {
  // What stays owed is lost with the process; the peer's next message heals it.
  bestEffort(lumexCryptoLog(), "write owed sessions", [this] { writeOwed(); });
}

std::unique_ptr<E2eeSessionStore::Page> E2eeSessionStore::openPage() {
  if (*_openPages == 0) ++_pageRun;
  ++_pagesOpened;
  ++*_openPages;
  return std::unique_ptr<Page>(new Page(*this, _openPages));
}

// The page holds the counter weakly: once the store is gone the lock fails, and false tells commit
// not to touch the store. The counter drops once per page, yet a repeated call still returns true,
// so a commit whose write threw can be called again to retry.
bool E2eeSessionStore::Page::close() {
  const std::shared_ptr<int> open = _openPages.lock();
  if (!open) return false;
  if (!_closed) --*open;
  _closed = true;
  return true;
}

// Everything owed to the storage is written, even while other pages are open. With two pages open,
// ending one writes at once, and later saves are still deferred because the count is 1.
void E2eeSessionStore::Page::commit() {
  if (close()) _store.writeOwed();
}

E2eeSessionStore::Page::~Page() {
  // Still owed on failure: the next end or save writes it.
  if (!_closed) bestEffort(lumexCryptoLog(), "write a page of sessions", [this] { commit(); });
}

QString E2eeSessionStore::storageKey(const QString& userId, const QString& peerUserId,
                                     const QString& peerDeviceId) {
  // One allocation: this is made twice for every received message.
  return kSessionPrefix % userId % u'_' % peerUserId % u'_' % peerDeviceId;
}

std::optional<E2eeSessionState> E2eeSessionStore::load(const QString& peerDeviceId, const QString& peerUserId,
                                                       const QString& userId) {
  const QString key = storageKey(userId, peerUserId, peerDeviceId);
  std::optional<E2eeSessionState> cached;
  if (_memory->lookup(key, &cached)) return cached;

  std::optional<E2eeSessionState> state;
  // With no entry in storage this stays an empty map, meaning nothing is stored, and the first
  // save can skip looking for old buckets.
  std::optional<RememberedChainKeys> inBuckets = RememberedChainKeys();
  if (const auto text = _storage.read(key)) {
    const auto json = parseJsonObject(text->toUtf8());
    if (json) {
      try {
        state = E2eeSessionState::fromJson(*json);
      } catch (const TypeError&) {
        state.reset();  // an unreadable session is no session
      }
    }
    if (state) {
      // Sessions stored before the buckets keep their keys in the entry itself.
      RememberedChainKeys fromBuckets;
      for (qint64 bucket : ChainKeyBuckets::listedIn(*json)) {
        if (const auto stored = _storage.read(ChainKeyBuckets::storageKey(key, bucket)))
          ChainKeyBuckets::read(*stored, bucket, &fromBuckets);
      }
      fromBuckets.forEach([&](qint64 counter, const QString& chainKey) {
        state->chainKeysBeforeReceive.insert(counter, chainKey);
      });
      // Just the keys read from buckets are noted as stored. If the entry itself held counter 5
      // and listed no buckets, the next save finds the bucket of 5 changed and writes it, while
      // the new entry text leaves the key out.
      inBuckets = std::move(fromBuckets);
    } else {
      inBuckets.reset();  // what buckets the entry owns is not known
    }
  }
  // Put even when there is no state, so that the next load of a missing session is answered from
  // memory.
  _memory->put(key, state);
  _memory->setStoredKeys(key, &_storage, std::move(inBuckets));
  return state;
}

// The fresh state is neither cached nor stored; it lasts only if the caller saves it. Its empty
// chain key is what makes encryptAsInitiator start an agreement.
E2eeSessionState E2eeSessionStore::ensureEmpty(const QString& peerDeviceId, const QString& peerUserId,
                                               const QString& userId) {
  if (auto state = load(peerDeviceId, peerUserId, userId)) return std::move(*state);
  E2eeSessionState fresh;
  fresh.sessionId = peerUserId + u'_' + peerDeviceId;
  fresh.peerUserId = peerUserId;
  fresh.peerDeviceId = peerDeviceId;
  return fresh;
}

// No entry gives an empty list, while an entry that does not parse gives none, as its buckets
// cannot be told.
std::optional<QList<qint64>> E2eeSessionStore::storedBucketList(const QString& key) {
  const auto text = _storage.read(key);
  if (!text) return QList<qint64>();
  const auto json = parseJsonObject(text->toUtf8());
  if (!json) return std::nullopt;
  return ChainKeyBuckets::listedIn(*json);
}

QList<SecureStorageChange> E2eeSessionStore::changesFor(const QString& key, const E2eeSessionState& state) {
  const RememberedChainKeys& keys = state.chainKeysBeforeReceive;
  const QList<qint64> buckets = ChainKeyBuckets::bucketsOf(keys);
  QList<qint64> touched;
  if (const auto stored = _memory->storedKeys(key, &_storage)) {
    touched = ChainKeyBuckets::changedBuckets(*stored, keys);
  } else {
    // What is stored is not known here: every bucket is written, and those
    // the stored entry lists beyond them removed.
    touched = buckets;
    if (const auto listed = storedBucketList(key)) touched += *listed;
    // Both lists can name the same bucket, and a batch should hold each key once. Buckets 3 and 4
    // of the state with 2 and 3 of the stored entry become 2, 3, 4; bucket 2 has no keys left in
    // the state, so it ends up as a removal below.
    std::sort(touched.begin(), touched.end());
    touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  }

  QList<SecureStorageChange> changes;
  changes.reserve(touched.size() + 1);
  changes.append({key, entryText(state, buckets)});
  for (qint64 bucket : touched) {
    QString text = ChainKeyBuckets::text(keys, bucket);
    const QString bucketKey = ChainKeyBuckets::storageKey(key, bucket);
    if (text == QLatin1String("{}")) {
      changes.append({bucketKey, std::nullopt});
    } else {
      changes.append({bucketKey, std::move(text)});
    }
  }
  return changes;
}

// Memory takes the state first, so later loads see it even if the write throws. The changes have
// to be worked out before the stored keys are marked unknown, or each save would rewrite every
// bucket.
void E2eeSessionStore::save(const E2eeSessionState& state, const QString& userId) {
  const QString key = storageKey(userId, state.peerUserId, state.peerDeviceId);
  _memory->put(key, state);
  const QList<SecureStorageChange> changes = changesFor(key, state);
  _memory->setStoredKeys(key, &_storage, std::nullopt);  // unknown should the batch fail
  _storage.apply(changes);
  _memory->setStoredKeys(key, &_storage, state.chainKeysBeforeReceive);
}

void E2eeSessionStore::saveWithPage(const E2eeSessionState& state, const QString& userId) {
  if (*_openPages == 0) {
    save(state, userId);
    return;
  }
  const QString key = storageKey(userId, state.peerUserId, state.peerDeviceId);
  // The order matters, since put clears the mark that owe sets. Saving one session many times
  // within a page leaves a single debt for its latest state.
  _memory->put(key, state);
  _memory->owe(key, &_storage);
}

void E2eeSessionStore::writeOwed() {
  const QList<QPair<QString, E2eeSessionState>> owed = _memory->takeOwed(&_storage);
  if (owed.isEmpty()) return;
  QList<SecureStorageChange> changes;
  // All sessions go into one batch, and their changes are computed while the notes of stored keys
  // still hold.
  for (const auto& [key, state] : owed) changes += changesFor(key, state);
  for (const auto& entry : owed) _memory->setStoredKeys(entry.first, &_storage, std::nullopt);
  try {
    _storage.apply(changes);
  } catch (...) {
    // Owed again, unless something newer replaced a state meanwhile.
    for (const auto& [key, state] : owed) {
      std::optional<E2eeSessionState> cached;
      if (_memory->lookup(key, &cached) && cached == state) _memory->owe(key, &_storage);
    }
    throw;
  }
  for (const auto& [key, state] : owed) _memory->setStoredKeys(key, &_storage, state.chainKeysBeforeReceive);
}

void E2eeSessionStore::deleteSession(const QString& peerDeviceId, const QString& peerUserId,
                                     const QString& userId) {
  const QString key = storageKey(userId, peerUserId, peerDeviceId);
  _memory->put(key, std::nullopt);
  QList<SecureStorageChange> changes{{key, std::nullopt}};
  // The buckets have to be found before the batch runs, as the fallback reads their list from the
  // entry about to be removed.
  if (const auto stored = _memory->storedKeys(key, &_storage)) {
    removeBuckets(changes, key, ChainKeyBuckets::bucketsOf(*stored));
  } else if (const auto listed = storedBucketList(key)) {
    removeBuckets(changes, key, *listed);
  }
  _memory->setStoredKeys(key, &_storage, std::nullopt);
  _storage.apply(changes);
  _memory->setStoredKeys(key, &_storage, RememberedChainKeys());
}

// Memory goes first, so a state that was merely owed is dropped and cannot be written later. The
// count covers session entries found in storage: a session with three buckets makes four removals
// but counts as 1. Buckets are matched through the session key within their own key, so those that
// no entry lists are removed too.
int E2eeSessionStore::clearWhere(const QString& userId,
                                 const std::function<bool(const QString& key)>& matches) {
  const QString prefix = userPrefix(userId);
  auto selected = [&](const QString& key) { return key.startsWith(prefix) && matches(key); };
  _memory->removeIf(selected);
  int deleted = 0;
  QList<SecureStorageChange> changes;
  const auto all = _storage.readAll();
  for (auto it = all.cbegin(); it != all.cend(); ++it) {
    if (selected(it.key())) {
      changes.append({it.key(), std::nullopt});
      ++deleted;
    } else if (const auto bucket = ChainKeyBuckets::parseStorageKey(it.key());
               bucket && selected(bucket->first)) {
      changes.append({it.key(), std::nullopt});
    }
  }
  if (!changes.isEmpty()) _storage.apply(changes);
  return deleted;
}

int E2eeSessionStore::clearAllForUser(const QString& userId) {
  return clearWhere(userId, [](const QString&) { return true; });
}

void E2eeSessionStore::clearSessionsForPeer(const QString& peerUserId, const QString& userId) {
  // The peer's id is looked for from the "_" that ends the user's prefix on,
  // so a peer id that happens to occur in "e2ee_session_<userId>" itself
  // (the user's own id, for its other devices) does not select every session.
  const qsizetype from = userPrefix(userId).size() - 1;
  const QString needle = u'_' + peerUserId + u'_';
  clearWhere(userId, [&](const QString& key) { return key.indexOf(needle, from) >= 0; });
}

void E2eeSessionStore::clearSessionsForPeerDevice(const QString& peerDeviceId, const QString& userId) {
  // The leading "_" keeps device "d1" from matching one that merely ends in those characters, such
  // as "xd1". The peer user is not compared, so sessions with that device id go for every peer.
  const QString suffix = u'_' + peerDeviceId;
  clearWhere(userId, [&](const QString& key) { return key.endsWith(suffix); });
}

}  // namespace lumex
