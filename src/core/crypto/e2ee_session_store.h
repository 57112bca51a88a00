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
class E2eeSessionMemory {
 public:
  // The one cache of the process.
  static std::shared_ptr<E2eeSessionMemory> shared();

  bool lookup(const QString& key, std::optional<E2eeSessionState>* out) const;
  void put(const QString& key, std::optional<E2eeSessionState> state);
  // Drops every key the predicate accepts.
  void removeIf(const std::function<bool(const QString&)>& predicate);

 private:
  mutable std::mutex _mutex;
  QHash<QString, std::optional<E2eeSessionState>> _entries;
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
  // Caches the state, then writes it through.
  void save(const E2eeSessionState& state, const QString& userId);
  // Caches none, then deletes the stored entry.
  void deleteSession(const QString& peerDeviceId, const QString& peerUserId, const QString& userId);
  // Every session of the user; answers how many stored entries were deleted.
  int clearAllForUser(const QString& userId);
  void clearSessionsForPeer(const QString& peerUserId, const QString& userId);
  void clearSessionsForPeerDevice(const QString& peerDeviceId, const QString& userId);

  static QString storageKey(const QString& userId, const QString& peerUserId, const QString& peerDeviceId);

 private:
  int clearWhere(const QString& userId, const std::function<bool(const QString& key)>& matches);

  SecureStorage& _storage;
  std::shared_ptr<E2eeSessionMemory> _memory;
};

}  // namespace lumex
