#include "core/crypto/e2ee_session_store.h"

#include "core/crypto/crypto_errors.h"
#include "core/json/json.h"

namespace lumex {

namespace {

const QString kSessionPrefix = QStringLiteral("e2ee_session_");

QString userPrefix(const QString& userId) { return kSessionPrefix + userId + u'_'; }

}  // namespace

std::shared_ptr<E2eeSessionMemory> E2eeSessionMemory::shared() {
  static const auto memory = std::make_shared<E2eeSessionMemory>();
  return memory;
}

bool E2eeSessionMemory::lookup(const QString& key, std::optional<E2eeSessionState>* out) const {
  std::lock_guard lock(_mutex);
  const auto it = _entries.constFind(key);
  if (it == _entries.cend()) return false;
  *out = *it;
  return true;
}

void E2eeSessionMemory::put(const QString& key, std::optional<E2eeSessionState> state) {
  std::lock_guard lock(_mutex);
  _entries.insert(key, std::move(state));
}

void E2eeSessionMemory::removeIf(const std::function<bool(const QString&)>& predicate) {
  std::lock_guard lock(_mutex);
  _entries.removeIf([&](const auto& entry) { return predicate(entry.key()); });
}

E2eeSessionStore::E2eeSessionStore(SecureStorage& storage, std::shared_ptr<E2eeSessionMemory> memory)
    : _storage(storage), _memory(std::move(memory)) {}

QString E2eeSessionStore::storageKey(const QString& userId, const QString& peerUserId,
                                     const QString& peerDeviceId) {
  return userPrefix(userId) + peerUserId + u'_' + peerDeviceId;
}

std::optional<E2eeSessionState> E2eeSessionStore::load(const QString& peerDeviceId, const QString& peerUserId,
                                                       const QString& userId) {
  const QString key = storageKey(userId, peerUserId, peerDeviceId);
  std::optional<E2eeSessionState> cached;
  if (_memory->lookup(key, &cached)) return cached;

  std::optional<E2eeSessionState> state;
  if (const auto text = _storage.read(key)) {
    const auto json = parseJsonObject(text->toUtf8());
    if (json) {
      try {
        state = E2eeSessionState::fromJson(*json);
      } catch (const TypeError&) {
        state.reset();  // an unreadable session is no session
      }
    }
  }
  _memory->put(key, state);
  return state;
}

E2eeSessionState E2eeSessionStore::ensureEmpty(const QString& peerDeviceId, const QString& peerUserId,
                                               const QString& userId) {
  if (auto state = load(peerDeviceId, peerUserId, userId)) return *state;
  E2eeSessionState fresh;
  fresh.sessionId = peerUserId + u'_' + peerDeviceId;
  fresh.peerUserId = peerUserId;
  fresh.peerDeviceId = peerDeviceId;
  return fresh;
}

void E2eeSessionStore::save(const E2eeSessionState& state, const QString& userId) {
  const QString key = storageKey(userId, state.peerUserId, state.peerDeviceId);
  _memory->put(key, state);
  _storage.write(key, state.toJsonText());
}

void E2eeSessionStore::deleteSession(const QString& peerDeviceId, const QString& peerUserId,
                                     const QString& userId) {
  const QString key = storageKey(userId, peerUserId, peerDeviceId);
  _memory->put(key, std::nullopt);
  _storage.remove(key);
}

int E2eeSessionStore::clearWhere(const QString& userId,
                                 const std::function<bool(const QString& key)>& matches) {
  const QString prefix = userPrefix(userId);
  auto selected = [&](const QString& key) { return key.startsWith(prefix) && matches(key); };
  _memory->removeIf(selected);
  int deleted = 0;
  const auto all = _storage.readAll();
  for (auto it = all.cbegin(); it != all.cend(); ++it) {
    if (!selected(it.key())) continue;
    _storage.remove(it.key());
    ++deleted;
  }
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
  const QString suffix = u'_' + peerDeviceId;
  clearWhere(userId, [&](const QString& key) { return key.endsWith(suffix); });
}

}  // namespace lumex
