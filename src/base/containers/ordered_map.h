#pragma once
// Insertion-ordered map and set. Reactions, poll votes and the stored chat
// metadata are written back in the order they were built, so a hash map or a
// sorted map would reorder what peers and earlier versions wrote.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <utility>
#include <vector>

namespace lumex {

namespace detail {
inline std::atomic<quint64> orderedRevisions{0};
inline quint64 nextOrderedRevision() { return orderedRevisions.fetch_add(1, std::memory_order_relaxed) + 1; }
}  // namespace detail

// Each change of a map or set gives it a revision no other change anywhere
// had; a copy takes its source's with its entries. So one revision always
// means the same entries: a writer that remembers the revision it wrote can
// skip the write while it stands. An empty container never changed has 0.

template <typename K, typename V>
class OrderedMap {
 public:
  using Entry = std::pair<K, V>;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const auto& entry : entries) insert(entry.first, entry.second);
  }
  OrderedMap(const OrderedMap&) = default;
  OrderedMap& operator=(const OrderedMap&) = default;
  // The source is left empty, under a revision of its own.
  OrderedMap(OrderedMap&& other) noexcept
      : _entries(std::move(other._entries)), _index(std::move(other._index)), _revision(other._revision) {
    other._vacate();
  }
  OrderedMap& operator=(OrderedMap&& other) noexcept {
    if (this == &other) return *this;
    _entries = std::move(other._entries);
    _index = std::move(other._index);
    _revision = other._revision;
    other._vacate();
    return *this;
  }

  quint64 revision() const { return _revision; }

  bool isEmpty() const { return _entries.empty(); }
  qsizetype size() const { return static_cast<qsizetype>(_entries.size()); }
  bool contains(const K& key) const { return _index.contains(key); }

  const V* find(const K& key) const {
    auto it = _index.constFind(key);
    return it == _index.constEnd() ? nullptr : &_entries[*it].second;
  }
  std::optional<V> value(const K& key) const {
    const V* found = find(key);
    return found ? std::optional<V>(*found) : std::nullopt;
  }
  V valueOr(const K& key, const V& fallback) const {
    const V* found = find(key);
    return found ? *found : fallback;
  }

  // Replaces the value in place (the key keeps its position) or appends.
  void insert(const K& key, V value) {
    _revision = detail::nextOrderedRevision();
    auto it = _index.constFind(key);
    if (it != _index.constEnd()) {
      _entries[*it].second = std::move(value);
      return;
    }
    _index.insert(key, _entries.size());
    _entries.emplace_back(key, std::move(value));
  }

  bool remove(const K& key) {
    auto it = _index.find(key);
    if (it == _index.end()) return false;
    const size_t position = *it;
    _revision = detail::nextOrderedRevision();
    _index.erase(it);
    _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(position));
    for (size_t i = position; i < _entries.size(); ++i) _index[_entries[i].first] = i;
    return true;
  }

  void clear() {
    _entries.clear();
    _index.clear();
    _revision = detail::nextOrderedRevision();
  }

  QList<K> keys() const {
    QList<K> out;
    out.reserve(size());
    for (const auto& entry : _entries) out.append(entry.first);
    return out;
  }

  const_iterator begin() const { return _entries.begin(); }
  const_iterator end() const { return _entries.end(); }

  // Equal entries in the same order.
  friend bool operator==(const OrderedMap& a, const OrderedMap& b) { return a._entries == b._entries; }

 private:
  void _vacate() noexcept {
    _entries.clear();
    _index.clear();
    _revision = detail::nextOrderedRevision();
  }

  std::vector<Entry> _entries;
  QHash<K, size_t> _index;
  quint64 _revision = 0;
};

// Texts in the order first added; adding an existing text changes nothing.
class OrderedSet {
 public:
  OrderedSet() = default;
  OrderedSet(std::initializer_list<QString> items) {
    for (const auto& item : items) insert(item);
  }
  OrderedSet(const OrderedSet&) = default;
  OrderedSet& operator=(const OrderedSet&) = default;
  // The source is left empty, under a revision of its own.
  OrderedSet(OrderedSet&& other) noexcept
      : _items(std::move(other._items)), _present(std::move(other._present)), _revision(other._revision) {
    other._vacate();
  }
  OrderedSet& operator=(OrderedSet&& other) noexcept {
    if (this == &other) return *this;
    _items = std::move(other._items);
    _present = std::move(other._present);
    _revision = other._revision;
    other._vacate();
    return *this;
  }

  quint64 revision() const { return _revision; }

  bool isEmpty() const { return _items.isEmpty(); }
  qsizetype size() const { return _items.size(); }
  bool contains(const QString& item) const { return _present.contains(item); }
  // True when the text was not present before.
  bool insert(const QString& item) {
    if (_present.contains(item)) return false;
    _revision = detail::nextOrderedRevision();
    _present.insert(item);
    _items.append(item);
    return true;
  }
  bool remove(const QString& item) {
    if (!_present.remove(item)) return false;
    _revision = detail::nextOrderedRevision();
    _items.removeOne(item);
    return true;
  }
  void clear() {
    _items.clear();
    _present.clear();
    _revision = detail::nextOrderedRevision();
  }
  const QStringList& toList() const { return _items; }
  QStringList::const_iterator begin() const { return _items.begin(); }
  QStringList::const_iterator end() const { return _items.end(); }

  friend bool operator==(const OrderedSet& a, const OrderedSet& b) { return a._items == b._items; }

 private:
  void _vacate() noexcept {
    _items.clear();
    _present.clear();
    _revision = detail::nextOrderedRevision();
  }

  QStringList _items;
  QSet<QString> _present;
  quint64 _revision = 0;
};

// Reaction emoji → user ids that chose it, both in the order added.
using ReactionMap = OrderedMap<QString, QStringList>;
// Poll option index (from 0) → user ids that voted for it.
using PollVotes = OrderedMap<qint64, QStringList>;

}  // namespace lumex
