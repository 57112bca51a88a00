#pragma once
// Pairwise session states in secure storage, one per local user, peer user
// and peer device, behind a memory cache that every store instance of the
// process shares (misses are remembered too).

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/crypto/e2ee_session_state.h"
#include "platform/secure_storage.h"

namespace lumex {

// The cache: storage key → state, or none for "nothing usable stored".
// Beside each, the remembered keys whose buckets the storage holds (as this
// process last read or wrote them), so a save writes only the buckets that
// changed; unknown after a failed write.
class E2eeSessionMemory {
 public:
  // The one cache of the process.
  static std::shared_ptr<E2eeSessionMemory> shared();

  bool lookup(const QString& key, std::optional<E2eeSessionState>* out) const;
  void put(const QString& key, std::optional<E2eeSessionState> state);
  // Drops every key the predicate accepts.
  void removeIf(const std::function<bool(const QString&)>& predicate);

  // The remembered keys stored in buckets of the key in that storage, when known.
  std::optional<RememberedChainKeys> storedKeys(const QString& key, const SecureStorage* storage) const;
  void setStoredKeys(const QString& key, const SecureStorage* storage,
                     std::optional<RememberedChainKeys> keys);

 private:
  struct Entry {
    bool cached = false;
    std::optional<E2eeSessionState> state;
    const SecureStorage* storage = nullptr;
    std::optional<RememberedChainKeys> storedKeys;
  };
  mutable std::mutex _mutex;
  QHash<QString, Entry> _entries;
};

class E2eeSessionStore {
 public:
  explicit E2eeSessionStore(SecureStorage& storage,
                            std::shared_ptr<E2eeSessionMemory> memory = E2eeSessionMemory::shared());

  // The cached outcome, else the stored state; a stored text that is not a
  // readable session counts as none. Storage errors pass to the caller.
  std::optional<E2eeSessionState> load(const QString& peerDeviceId, const QString& peerUserId,
                                       const QString& userId);
  // The loaded state, or a new one without a chain key (neither cached nor saved).
  E2eeSessionState ensureEmpty(const QString& peerDeviceId, const QString& peerUserId, const QString& userId);
  // Caches the state, then writes it through: the session entry and the
  // buckets of remembered keys that changed, in one batch.
  void save(const E2eeSessionState& state, const QString& userId);
  // Caches none, then deletes the stored entry and its buckets.
  void deleteSession(const QString& peerDeviceId, const QString& peerUserId, const QString& userId);
  // Every session of the user; answers how many stored sessions were deleted.
  int clearAllForUser(const QString& userId);
  void clearSessionsForPeer(const QString& peerUserId, const QString& userId);
  void clearSessionsForPeerDevice(const QString& peerDeviceId, const QString& userId);

  static QString storageKey(const QString& userId, const QString& peerUserId, const QString& peerDeviceId);

 private:
  int clearWhere(const QString& userId, const std::function<bool(const QString& key)>& matches);
  // The buckets the stored session entry lists; none when it does not read.
  std::optional<QList<qint64>> storedBucketList(const QString& key);

  SecureStorage& _storage;
  std::shared_ptr<E2eeSessionMemory> _memory;
};

}  // namespace lumex
