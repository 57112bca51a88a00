/*
 * Keeps a sorted map from counter to chain key as a list of parts, each a start index into a chunk
 * that copies may share. A lookup finds the part by its first counter and then searches inside it.
 * Inserting or replacing an entry goes through writable or starts a new chunk, so other copies do
 * not see the change, while dropping an old entry merely moves a start. Parts ascend without
 * overlap and none stays empty; the searches rely on both.
 */
#include "core/crypto/remembered_chain_keys.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace lumex {

namespace {

// A chunk that grows past this is split in two halves.
constexpr std::size_t maxChunkEntries = 128;
// Appending to a shared last chunk of at least this many entries starts a new
// chunk instead of copying it.
constexpr std::size_t minCopiedTail = 32;

bool isBase64Char(char16_t u) {
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '+' || u == '/' ||
         u == '=';
}

// Writes `"<counter>":"<key>"` at `out` when the key needs no escaping
// (base64, as every key this code makes); answers the end, or nullptr.
QChar* writePlainEntry(QChar* out, qint64 counter, const QString& key) {
  const auto* chars = reinterpret_cast<const char16_t*>(key.constData());
  const qsizetype size = key.size();
  bool plain = true;
  for (qsizetype i = 0; i < size; ++i) plain &= isBase64Char(chars[i]);
  if (!plain) return nullptr;
  // The longest qint64, the minimum with its minus sign, takes 20 characters, so to_chars cannot
  // run out of room and its error needs no check.
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, counter);
  *out++ = u'"';
  for (const char* d = digits; d != end; ++d) *out++ = QLatin1Char(*d);
  *out++ = u'"';
  *out++ = u':';
  *out++ = u'"';
  std::memcpy(static_cast<void*>(out), chars, static_cast<std::size_t>(size) * sizeof(QChar));
  out += size;
  *out++ = u'"';
  return out;
}

}  // namespace

RememberedChainKeys::RememberedChainKeys(std::initializer_list<std::pair<qint64, QString>> entries) {
  for (const auto& [counter, key] : entries) insert(counter, key);
}

std::size_t RememberedChainKeys::partFor(qint64 counter) const {
  // The last part whose first counter is not above the counter.
  const auto after = std::upper_bound(_parts.begin(), _parts.end(), counter,
                                      [](qint64 c, const Part& part) { return c < part.first(); });
  // With parts starting at 1, 40 and 90, counter 57 gives part 1 and counter 95 gives part 2. A
  // counter below the first part gives part 0, which is where insert must put it. The answer is
  // also 0 when there are no parts, so callers check for that first.
  return after == _parts.begin() ? 0 : static_cast<std::size_t>(after - _parts.begin() - 1);
}

const QString* RememberedChainKeys::find(qint64 counter) const {
  if (_parts.empty()) return nullptr;
  const Part& part = _parts[partFor(counter)];
  // Entries before part.begin have been dropped but still lie in the chunk, so the search must not
  // start at the chunk's own beginning.
  const auto begin = part.chunk->cbegin() + static_cast<std::ptrdiff_t>(part.begin);
  const auto it = std::lower_bound(begin, part.chunk->cend(), counter,
                                   [](const Entry& entry, qint64 c) { return entry.counter < c; });
  if (it == part.chunk->cend() || it->counter != counter) return nullptr;
  return &it->key;
}

QString RememberedChainKeys::value(qint64 counter) const {
  const QString* key = find(counter);
  return key ? *key : QString();
}

// Gives the part a chunk that no other part refers to, holding just its live entries. The start
// becomes 0 and entries may move, so iterators taken earlier are invalid afterwards; an offset
// counted from the old start still fits.
RememberedChainKeys::Chunk& RememberedChainKeys::writable(Part& part) {
  if (part.chunk.use_count() > 1) {
    part.chunk = std::make_shared<Chunk>(part.chunk->cbegin() + static_cast<std::ptrdiff_t>(part.begin),
                                         part.chunk->cend());
  } else if (part.begin > 0) {
    part.chunk->erase(part.chunk->begin(), part.chunk->begin() + static_cast<std::ptrdiff_t>(part.begin));
  }
  part.begin = 0;
  return *part.chunk;
}

void RememberedChainKeys::insert(qint64 counter, QString key) {
  if (_parts.empty()) {
    _parts.push_back(Part{std::make_shared<Chunk>(Chunk{Entry{counter, std::move(key)}}), 0});
    _size = 1;
    return;
  }

  std::size_t index = _parts.size() - 1;
  if (counter > _parts.back().chunk->back().counter) {
    // The usual case: a counter above every remembered one.
    Part& last = _parts.back();
    // A short shared tail is copied, since a new chunk for each append would leave many tiny
    // parts. From 32 entries on the shared chunk stays untouched and the new entry opens the next
    // part.
    if (last.chunk.use_count() > 1 && last.count() >= minCopiedTail) {
      _parts.push_back(Part{std::make_shared<Chunk>(Chunk{Entry{counter, std::move(key)}}), 0});
    } else {
      writable(last).push_back(Entry{counter, std::move(key)});
    }
  } else {
    index = partFor(counter);
    Part& part = _parts[index];
    const auto begin = part.chunk->cbegin() + static_cast<std::ptrdiff_t>(part.begin);
    const auto it = std::lower_bound(begin, part.chunk->cend(), counter,
                                     [](const Entry& entry, qint64 c) { return entry.counter < c; });
    // Counted from the part's start and taken before writable, which may replace the chunk or
    // erase its dropped entries and so invalidate `it`.
    const auto offset = it - begin;
    if (it != part.chunk->cend() && it->counter == counter) {
      // Storing the same key again must not copy a shared chunk, hence the comparison. A
      // replacement leaves the size as it was, so it returns before the count and the trimming.
      if (it->key != key) writable(part)[static_cast<std::size_t>(offset)].key = std::move(key);
      return;
    }
    Chunk& chunk = writable(part);
    chunk.insert(chunk.begin() + offset, Entry{counter, std::move(key)});
  }
  ++_size;

  // After an append that opened a new part, index still names the former last part; that one is
  // shared and therefore not split. Otherwise a chunk of 129 entries becomes one of 64 and one of
  // 65, in order.
  if (index < _parts.size() && _parts[index].chunk.use_count() == 1 &&
      _parts[index].chunk->size() > maxChunkEntries) {
    Chunk& chunk = *_parts[index].chunk;
    const auto half = chunk.begin() + static_cast<std::ptrdiff_t>(chunk.size() / 2);
    auto upper = std::make_shared<Chunk>(std::make_move_iterator(half), std::make_move_iterator(chunk.end()));
    chunk.erase(half, chunk.end());
    _parts.insert(_parts.begin() + static_cast<std::ptrdiff_t>(index) + 1, Part{std::move(upper), 0});
  }

  while (_size > maxEntries) dropOldest();
}

// Removes the lowest entry other than counter 1. With 1, 2, 3 in one part, 1 gets its own part and
// the start of the rest moves from 2 to 3; the next call finds 1 alone and moves the second part's
// start. It needs at least one entry besides counter 1, which insert ensures by calling it only
// above maxEntries.
void RememberedChainKeys::dropOldest() {
  std::size_t index = 0;
  if (_parts.front().first() == 1) {
    if (_parts.front().count() > 1) {
      // Counter 1 moves to a chunk of its own, so that what follows it can go
      // by moving a start instead of copying a chunk.
      Part& front = _parts.front();
      Part first{std::make_shared<Chunk>(Chunk{(*front.chunk)[front.begin]}), 0};
      // Must come before the insertion below, which may move the parts and leave `front` dangling.
      ++front.begin;
      _parts.insert(_parts.begin(), std::move(first));
    }
    index = 1;
  }
  Part& part = _parts[index];
  // The start belongs to this object alone, so a chunk shared with copies needs no copying here.
  ++part.begin;
  --_size;
  // An emptied part has to go, because first() reads the entry at its start.
  if (part.count() == 0) _parts.erase(_parts.begin() + static_cast<std::ptrdiff_t>(index));
}

// Written straight into the result, without a document: the remembered keys
// are stored after every message.
QString RememberedChainKeys::jsonText(qint64 from, qint64 to) const {
  qsizetype room = 2;
  forEachBetween(from, to, [&](qint64, const QString& key) { room += key.size() + 28; });
  QString text;
  text.resize(room);
  text[0] = u'{';
  qsizetype used = 1;
  forEachBetween(from, to, [&](qint64 counter, const QString& key) {
    // Fetched again for each entry, as a resize made for an earlier one may have moved the buffer.
    QChar* out = text.data() + used;
    if (used > 1) *out++ = u',';
    if (QChar* end = writePlainEntry(out, counter, key)) {
      used = end - text.data();
      return;
    }
    // A stored key that needs escaping: written by the JSON writer.
    const QString entry =
        u'"' + QString::number(counter) + QLatin1String("\":") + dumpJsonText(lumex::toJson(key));
    const qsizetype at = out - text.data();
    if (at + entry.size() + 2 > text.size()) text.resize(at + entry.size() + 2 + room);
    std::copy(entry.cbegin(), entry.cend(), text.data() + at);
    used = at + entry.size();
  });
  // `used` counts the opening brace but not the closing one, so a range without entries ends as
  // "{}".
  text.resize(used);
  text += u'}';
  return text;
}

void RememberedChainKeys::insertJsonMembers(const Json& object, qint64 from, qint64 to) {
  if (!object.is_object()) return;
  for (auto it = object.begin(); it != object.end(); ++it) {
    // Members may come in any order, as text order puts "10" before "2"; insert finds each one's
    // place and keeps the bound.
    const auto counter = parseWholeNumber(QString::fromStdString(it.key()));
    if (!counter || *counter < from || *counter > to || it.value().is_null()) continue;
    QString key = textForm(it.value());
    if (!key.isEmpty()) insert(*counter, std::move(key));
  }
}

// Equal maps may be cut into chunks differently, depending on how they were built, so entries are
// compared by position with a separate cursor for the other side. The equal sizes checked first
// guarantee that the cursor finds an entry for each one here and does not run past the last part.
bool RememberedChainKeys::operator==(const RememberedChainKeys& other) const {
  if (_size != other._size) return false;
  std::size_t otherPart = 0;
  std::size_t otherIndex = other._parts.empty() ? 0 : other._parts.front().begin;
  for (const Part& part : _parts) {
    for (std::size_t i = part.begin; i < part.chunk->size(); ++i) {
      while (otherIndex >= other._parts[otherPart].chunk->size()) {
        ++otherPart;
        otherIndex = other._parts[otherPart].begin;
      }
      const Entry& mine = (*part.chunk)[i];
      const Entry& theirs = (*other._parts[otherPart].chunk)[otherIndex++];
      if (mine.counter != theirs.counter || mine.key != theirs.key) return false;
    }
  }
  return true;
}

}  // namespace lumex
