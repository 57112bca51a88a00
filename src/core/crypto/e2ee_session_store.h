#pragma once
// Pairwise session states in secure storage, one per local user, peer user
// and peer device, behind a memory cache that every store instance of the
// process shares (misses are remembered too).

#include <QHash>
#include <QList>
#include <QPair>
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
// changed; unknown after a failed write. A state whose write waits for the
// end of a page of received messages is owed to its storage until written.
class E2eeSessionMemory {
 public:
  // The one cache of the process.
  static std::shared_ptr<E2eeSessionMemory> shared();

  bool lookup(const QString& key, std::optional<E2eeSessionState>* out) const;
  // Caches the outcome; a write it owed is no longer owed.
  void put(const QString& key, std::optional<E2eeSessionState> state);
  // The cached state under the key is to be written to the storage later.
  void owe(const QString& key, const SecureStorage* storage);
  // The states owed to the storage, no longer owed.
  QList<QPair<QString, E2eeSessionState>> takeOwed(const SecureStorage* storage);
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
    const SecureStorage* owedTo = nullptr;
  };
  mutable std::mutex _mutex;
  QHash<QString, Entry> _entries;
};

class E2eeSessionStore {
 public:
  explicit E2eeSessionStore(SecureStorage& storage,
                            std::shared_ptr<E2eeSessionMemory> memory = E2eeSessionMemory::shared());
  // Writes what is still owed; a failure is dropped (storage keeps the
  // states of the last written page, from which the rest is read again).
  ~E2eeSessionStore();
  E2eeSessionStore(const E2eeSessionStore&) = delete;
  E2eeSessionStore& operator=(const E2eeSessionStore&) = delete;

  // A page of received messages whose session saves land together. While
  // any page is open, `saveWithPage` caches the state at once and leaves its
  // write to the end of a page: `commit`, or the end of a page's life
  // without one. Each end writes every session owed to this storage in one
  // batch, so a page's sessions are stored whole or not at all, and storage
  // is never more than the open pages behind the cache.
  class Page {
   public:
    ~Page();
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;
    // Ends the page. A failed write throws; the sessions stay owed and go
    // with the next end or plain save.
    void commit();

   private:
    friend class E2eeSessionStore;
    Page(E2eeSessionStore& store, std::weak_ptr<int> openPages)
        : _store(store), _openPages(std::move(openPages)) {}
    // Whether the store is still there; closes this page once.
    bool close();
    E2eeSessionStore& _store;
    std::weak_ptr<int> _openPages;
    bool _closed = false;
  };
  std::unique_ptr<Page> openPage();
  // While any page is open, the number of the run of pages it belongs to
  // (pages that overlap make one run); none while no page is open.
  std::optional<quint64> openPageRun() const {
    return *_openPages > 0 ? std::optional<quint64>(_pageRun) : std::nullopt;
  }
  // How many pages were opened so far.
  quint64 pagesOpened() const { return _pagesOpened; }
  // `save`, or owed until a page ends while one is open.
  void saveWithPage(const E2eeSessionState& state, const QString& userId);
  // Writes every session owed to this storage, in one batch.
  void writeOwed();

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
  // The storage changes that store the state under the key.
  QList<SecureStorageChange> changesFor(const QString& key, const E2eeSessionState& state);
  // The buckets the stored session entry lists; none when it does not read.
  std::optional<QList<qint64>> storedBucketList(const QString& key);

  SecureStorage& _storage;
  std::shared_ptr<E2eeSessionMemory> _memory;
  // How many pages are open; pages see it through a weak pointer, so one
  // that outlives the store does nothing.
  std::shared_ptr<int> _openPages = std::make_shared<int>(0);
  quint64 _pageRun = 0;
  quint64 _pagesOpened = 0;
};

}  // namespace lumex
