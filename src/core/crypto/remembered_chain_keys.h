#pragma once
// The chain keys a pairwise session remembers for counters it has received or
// skipped, so late and repeated boxes still open. Bounded: past maxEntries the
// lowest counters go, except counter 1, whose key lets a first message that is
// read again be recognised without walking the chain.
//
// A value type whose copies share their entries in small immutable chunks: a
// session state is copied several times per message (cache, successor,
// save), and a change copies one chunk at most, never the whole map.

#include <QString>
#include <initializer_list>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "base/json/json.h"

namespace lumex {

class RememberedChainKeys {
 public:
  static constexpr qsizetype maxEntries = 2000;

  RememberedChainKeys() = default;
  RememberedChainKeys(std::initializer_list<std::pair<qint64, QString>> entries);

  qsizetype size() const { return _size; }
  bool isEmpty() const { return _size == 0; }
  // The key remembered for the counter, or nullptr.
  const QString* find(qint64 counter) const;
  bool contains(qint64 counter) const { return find(counter) != nullptr; }
  QString value(qint64 counter) const;
  // Puts the key under its counter (replacing an earlier one), then drops
  // the oldest entries beyond maxEntries.
  void insert(qint64 counter, QString key);

  // Every entry in ascending counter order.
  template <class Visit>
  void forEach(Visit&& visit) const {
    for (const Part& part : _parts) {
      for (std::size_t i = part.begin; i < part.chunk->size(); ++i)
        visit((*part.chunk)[i].counter, (*part.chunk)[i].key);
    }
  }

  // The entries with from <= counter <= to, in ascending counter order.
  template <class Visit>
  void forEachBetween(qint64 from, qint64 to, Visit&& visit) const {
    if (_parts.empty() || from > to) return;
    for (std::size_t p = partFor(from); p < _parts.size(); ++p) {
      const Part& part = _parts[p];
      for (std::size_t i = part.begin; i < part.chunk->size(); ++i) {
        const Entry& entry = (*part.chunk)[i];
        if (entry.counter > to) return;
        if (entry.counter >= from) visit(entry.counter, entry.key);
      }
    }
  }

  // Those entries as the compact text of a JSON object whose keys are the
  // counters in decimal, in ascending order.
  QString jsonText(qint64 from = std::numeric_limits<qint64>::min(),
                   qint64 to = std::numeric_limits<qint64>::max()) const;
  // Adds the members of such an object whose counter lies in [from, to]:
  // each whose name reads as a decimal integer and whose value, taken as
  // text, is not empty; other members are passed over.
  void insertJsonMembers(const Json& object, qint64 from = std::numeric_limits<qint64>::min(),
                         qint64 to = std::numeric_limits<qint64>::max());

  bool operator==(const RememberedChainKeys& other) const;

 private:
  struct Entry {
    qint64 counter;
    QString key;
  };
  using Chunk = std::vector<Entry>;
  // The entries [begin, end) of a chunk, ascending. A chunk that more than
  // one part refers to is never changed: it is copied first.
  struct Part {
    std::shared_ptr<Chunk> chunk;
    std::size_t begin = 0;
    std::size_t count() const { return chunk->size() - begin; }
    qint64 first() const { return (*chunk)[begin].counter; }
  };

  std::size_t partFor(qint64 counter) const;
  Chunk& writable(Part& part);
  void dropOldest();

  std::vector<Part> _parts;
  qsizetype _size = 0;
};

}  // namespace lumex
