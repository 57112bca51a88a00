#pragma once
// Insertion-ordered map and set. Reactions, poll votes and the stored chat
// metadata are written back in the order they were built, so a hash map or a
// sorted map would reorder what peers and earlier versions wrote.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace lumex {

template <typename K, typename V>
class OrderedMap {
 public:
  using Entry = std::pair<K, V>;
  using const_iterator = typename std::vector<Entry>::const_iterator;

  OrderedMap() = default;
  OrderedMap(std::initializer_list<Entry> entries) {
    for (const auto& entry : entries) insert(entry.first, entry.second);
  }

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
    _index.erase(it);
    _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(position));
    for (size_t i = position; i < _entries.size(); ++i) _index[_entries[i].first] = i;
    return true;
  }

  void clear() {
    _entries.clear();
    _index.clear();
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
  std::vector<Entry> _entries;
  QHash<K, size_t> _index;
};

// Texts in the order first added; adding an existing text changes nothing.
class OrderedSet {
 public:
  OrderedSet() = default;
  OrderedSet(std::initializer_list<QString> items) {
    for (const auto& item : items) insert(item);
  }

  bool isEmpty() const { return _items.isEmpty(); }
  qsizetype size() const { return _items.size(); }
  bool contains(const QString& item) const { return _present.contains(item); }
  // True when the text was not present before.
  bool insert(const QString& item) {
    if (_present.contains(item)) return false;
    _present.insert(item);
    _items.append(item);
    return true;
  }
  bool remove(const QString& item) {
    if (!_present.remove(item)) return false;
    _items.removeOne(item);
    return true;
  }
  void clear() {
    _items.clear();
    _present.clear();
  }
  const QStringList& toList() const { return _items; }
  QStringList::const_iterator begin() const { return _items.begin(); }
  QStringList::const_iterator end() const { return _items.end(); }

  friend bool operator==(const OrderedSet& a, const OrderedSet& b) { return a._items == b._items; }

 private:
  QStringList _items;
  QSet<QString> _present;
};

// Reaction emoji → user ids that chose it, both in the order added.
using ReactionMap = OrderedMap<QString, QStringList>;
// Poll option index (from 0) → user ids that voted for it.
using PollVotes = OrderedMap<qint64, QStringList>;

}  // namespace lumex
