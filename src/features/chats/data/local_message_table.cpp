/*
 * Keeps chat messages as compact rows in memory while their longer texts may stay in a file,
 * encrypted or plain, and are read on demand. A load appends rows with the places of their texts,
 * attaches the file, then builds the indexes; a later change takes a row out of the indexes,
 * alters it and puts it back. Indexes and file places all refer to a row by its position, which
 * holds until compaction renumbers the rows. Snapshots share row chunks with the table, which
 * copies a shared chunk before writing to it.
 */
#include "features/chats/data/local_message_table.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "core/crypto/aes_gcm_range.h"
#include "core/crypto/crypto_bytes.h"
#include "features/chats/data/local_json_text.h"
#include "platform/memory_pages.h"
#include "platform/worker_threads.h"

namespace lumex {

namespace {

// Position p lies in chunk p / kChunk at row p % kChunk.
constexpr qint64 kChunk = LocalMessageRows::chunkRows;
// Removed rows a table keeps before it is compacted (and only while they
// outnumber the live ones).
constexpr qint64 kCompactAfterRemoved = 4096;
// Texts closer than this in the file are read in one read: reading the gap
// costs less than another system call.
constexpr qint64 kNearbyBytes = 8 * 1024;
// Upper bound for a joined read of several texts; a single longer text still gets a window of its
// own size.
constexpr qint64 kReadBytes = 256 * 1024;
// An encrypted file starts with its nonce, so plaintext offset 0 is file offset 12.
constexpr qint64 kNonceSize = 12;

QString asText(QByteArrayView utf8) { return QString::fromUtf8(utf8); }

// Shared by every table: a table loaded again from its file must not hand
// out a number that a reader saw for the rows it held before.
std::atomic<quint64> lastRevision{0};
// Starts at 1, which leaves 0 free to mean a chat with no rows.
quint64 nextRevision() { return lastRevision.fetch_add(1, std::memory_order_relaxed) + 1; }

// Names one arrangement of rows by position. Compaction builds a new table and so takes a new
// number, which lets adoptWrittenFile recognise places that belong to the old arrangement.
std::atomic<quint64> lastLayout{0};
quint64 nextLayout() { return lastLayout.fetch_add(1, std::memory_order_relaxed) + 1; }

// The empty case is settled first because an empty view may hold a null pointer, which memcmp must
// not be given.
bool same(QByteArrayView a, QByteArrayView b) {
  return a.size() == b.size() && (a.isEmpty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// One text to read from the file, and where its answer goes.
struct SpanRequest {
  LocalTextSpan span;
  // A number chosen by the caller that travels with the request, so the answer finds its owner
  // after the requests are sorted by place.
  size_t slot = 0;
};

// Hands each requested text's escaped bytes to `take` (none for one the
// file cannot give back), requests sorted by place, nearby ones read
// together.
template <typename Take>
void walkSortedSpans(const std::shared_ptr<const LocalMessageFile>& file, const SpanRequest* begin,
                     const SpanRequest* end, Take take) {
  // Building a reader would set up a cipher for nothing.
  if (begin == end) return;
  LocalSpanReader reader(file, kReadBytes);
  qint64 readAheadTo = 0;
  for (const SpanRequest* request = begin; request != end; ++request) {
    const LocalTextSpan span = request->span;
    const qint64 start = span.at;
    // A request that ends within the current read-ahead skips the search for neighbours. With
    // texts at 0-100, 5000-5200 and 20000-20300, the first request reads up to 5200: the gap of
    // 4900 is under 8192, the next gap of 14800 is not. The second is then answered from the
    // window, and the third starts a new read.
    if (start + span.size > readAheadTo) {
      // This read reaches as far as texts lie close together.
      readAheadTo = start + span.size;
      for (const SpanRequest* next = request + 1; next != end; ++next) {
        const qint64 at = next->span.at;
        const qint64 until = at + next->span.size;
        // Texts may overlap or nest, so the furthest end counts, not the last one seen.
        if (at > readAheadTo + kNearbyBytes || until - start > kReadBytes) break;
        readAheadTo = std::max(readAheadTo, until);
      }
    }
    // The view points into the reader's window, which the next request may overwrite: `take` has
    // to use or copy it before it returns.
    take(request->slot, reader.raw(span, readAheadTo));
  }
}

void sortByPlace(std::vector<SpanRequest>& requests) {
  std::sort(requests.begin(), requests.end(),
            [](const SpanRequest& a, const SpanRequest& b) { return a.span.at < b.span.at; });
}

// The same in ascending file order.
template <typename Take>
void walkSpans(const std::shared_ptr<const LocalMessageFile>& file, std::vector<SpanRequest> requests,
               Take take) {
  sortByPlace(requests);
  walkSortedSpans(file, requests.data(), requests.data() + requests.size(), take);
}

// The requested texts, unescaped; none for a text the file cannot give back.
std::vector<std::optional<QByteArray>> readSpans(const std::shared_ptr<const LocalMessageFile>& file,
                                                 std::vector<SpanRequest> requests, size_t slotCount) {
  // Slots start out as none, so one without a request looks the same to the caller as one whose
  // text could not be read.
  std::vector<std::optional<QByteArray>> out(slotCount);
  walkSpans(file, std::move(requests), [&out](size_t slot, std::optional<QByteArrayView> raw) {
    QByteArray text;
    if (raw && localjson::unescape(*raw, text)) out[slot] = std::move(text);
  });
  return out;
}

size_t nextPowerOfTwo(size_t n) {
  // The id index masks hashes with capacity - 1, which needs a power of two. 16 is the smallest: 5
  // gives 16, 100 gives 128.
  size_t p = 16;
  while (p < n) p *= 2;
  return p;
}

}  // namespace

// ---- The file ----

LocalMessageFile::LocalMessageFile(int fd, QByteArray key, QByteArray nonce, qint64 plaintextSize)
    : _fd(fd), _key(std::move(key)), _nonce(std::move(nonce)), _plaintextSize(plaintextSize) {}

// Takes a whole encrypted file: 12 bytes of nonce, the ciphertext, then a 16-byte tag, so 128
// bytes hold 100 of plaintext, and fewer than 28 count as none. Members are initialised in the
// order they are declared, so _nonce has to be declared before _bytes, which takes the buffer
// over, and _bytes before _plaintextSize.
LocalMessageFile::LocalMessageFile(QByteArray fileBytes, QByteArray key)
    : _key(std::move(key)),
      _nonce(fileBytes.left(kNonceSize)),
      _bytes(std::move(fileBytes)),
      _plaintextSize(std::max<qint64>(0, _bytes.size() - kNonceSize - 16)) {}

// The size is taken from _bytes, not from the parameter, which has been moved from by then.
LocalMessageFile::LocalMessageFile(QByteArray plaintext)
    : _bytes(std::move(plaintext)), _encrypted(false), _plaintextSize(_bytes.size()) {}

LocalMessageFile::~LocalMessageFile() {
  // The file may be one a newer write renamed over: this is its last close.
  closeOffTheUiThread(_fd);
  wipeBytes(_key);
}

// Keeps a reference, so the file has to outlive its reader. Plain files get no cipher, and read()
// goes by that to decide whether to decrypt.
LocalMessageFile::Reader::Reader(const LocalMessageFile& file) : _file(file) {
  if (file._encrypted) _cipher = std::make_unique<AesGcmRange>(file._key, file._nonce);
}

LocalMessageFile::Reader::~Reader() = default;

// Offsets count plaintext bytes. On false, `out` may already hold part of the data, or undecrypted
// bytes, and must not be used.
bool LocalMessageFile::Reader::read(qint64 offset, qsizetype size, char* out) {
  if (offset < 0 || size < 0 || offset + size > _file._plaintextSize) return false;
  if (size == 0) return true;
  const qint64 from = offset + (_file._encrypted ? kNonceSize : 0);
  if (_file._fd >= 0) {
    qsizetype got = 0;
    while (got < size) {
      // pread takes its own offset and leaves the descriptor's alone, so several readers can work
      // on one file at once. It may return fewer bytes than asked for, hence the loop; 0 means the
      // file ended early and fails the read.
      const ssize_t n = ::pread(_file._fd, out + got, static_cast<size_t>(size - got), from + got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += n;
    }
  } else {
    if (from + size > _file._bytes.size()) return false;
    std::memcpy(out, _file._bytes.constData() + from, static_cast<size_t>(size));
  }
  // Decrypts in place, and by the plaintext offset, since the nonce in front of the data is not
  // part of the key stream.
  if (_cipher) _cipher->decrypt(offset, QByteArrayView(out, size), out);
  return true;
}

// _reader refers to the object _file owns, so _file has to be declared first: it is then set
// before the reader is built and released after it.
LocalSpanReader::LocalSpanReader(std::shared_ptr<const LocalMessageFile> file, qsizetype windowBytes)
    : _file(std::move(file)), _reader(*_file), _windowBytes(windowBytes) {}

LocalSpanReader::~LocalSpanReader() = default;

// Serves a text from the window, or moves the window to start at this text. The view is good until
// the next call that moves the window.
std::optional<QByteArrayView> LocalSpanReader::raw(LocalTextSpan span, qint64 readAheadTo) {
  const qint64 start = span.at;
  const qint64 end = start + span.size;
  if (start < _windowAt || end > _windowAt + _window.size()) {
    // The window reaches to readAheadTo, but at least to the end of this text and at most
    // _windowBytes from its start. For a text at 1000-1200 with readAheadTo 5200 it covers
    // 1000-5200; a text longer than _windowBytes widens the window to its own size.
    qint64 until = std::clamp(readAheadTo, end, std::max(end, start + _windowBytes));
    until = std::min(until, _file->plaintextSize());
    // The text itself runs past the plaintext, so there is nothing to retry.
    if (until < end) return std::nullopt;
    _windowAt = start;
    _window.resize(until - start);
    // What lies around the text may be past a damaged end: the text alone.
    if (!_reader.read(start, _window.size(), _window.data())) {
      _window.resize(span.size);
      // With until == end the failed read was already for the text alone, and repeating it would
      // not help.
      if (until == end || !_reader.read(start, _window.size(), _window.data())) {
        // The window was resized and perhaps half filled; emptied, it cannot answer a later
        // request with those bytes.
        _window.clear();
        return std::nullopt;
      }
    }
  }
  return QByteArrayView(_window).sliced(start - _windowAt, span.size);
}

// Returns a copy that does not depend on the window, unlike raw().
std::optional<QByteArray> LocalSpanReader::text(LocalTextSpan span, qint64 readAheadTo) {
  const auto bytes = raw(span, readAheadTo);
  if (!bytes) return std::nullopt;
  QByteArray out;
  if (!localjson::unescape(*bytes, out)) return std::nullopt;
  return out;
}

// ---- Rows ----

const LocalMessageRow* LocalMessageRows::live(qint64 position) const {
  const LocalMessageRow& row = at(position);
  return row.is(LocalMessageRow::live) ? &row : nullptr;
}

// idAt counts from the start of its own chunk's arena, so a row alone cannot name its id: the
// position is needed to find the chunk.
QByteArrayView LocalMessageRows::id(qint64 position) const {
  const LocalMessageRow& row = at(position);
  if (row.is(LocalMessageRow::idInMemory)) return row.memory->id;
  return QByteArrayView(_chunks.at(position / kChunk)->ids).sliced(row.idAt, row.idSize);
}

// The file's places are kept in a list parallel to the positions, not in the row. The result
// carries either a span still to be read or a view into the row's own texts.
LocalRowText LocalMessageRows::ciphertext(qint64 position) const {
  const LocalMessageRow& row = at(position);
  if (row.is(LocalMessageRow::ciphertextInFile))
    return {QByteArrayView(), _file->rows[static_cast<size_t>(position)].ciphertext};
  return {row.memory ? QByteArrayView(row.memory->ciphertext) : QByteArrayView(), std::nullopt};
}

// None means the row has no entry at all; an entry that exists but is empty comes back as an empty
// text.
std::optional<LocalRowText> LocalMessageRows::searchEntry(qint64 position) const {
  const LocalMessageRow& row = at(position);
  if (!row.is(LocalMessageRow::hasSearch)) return std::nullopt;
  if (row.is(LocalMessageRow::searchInFile))
    return LocalRowText{QByteArrayView(), _file->rows[static_cast<size_t>(position)].search};
  return LocalRowText{row.memory ? QByteArrayView(row.memory->search) : QByteArrayView(), std::nullopt};
}

bool LocalMessageRows::isIndexable(const LocalMessageRow& row) const {
  return !row.is(LocalMessageRow::deletedForMe) && !row.is(LocalMessageRow::deletedForAll) &&
         !same(senderId(row), "system");
}

// An empty entry counts as lacking too. For a text in the file its escaped size is enough to tell,
// so nothing is read.
bool LocalMessageRows::lacksSearchEntry(qint64 position) const {
  const auto entry = searchEntry(position);
  if (!entry) return true;
  return entry->span ? entry->span->size == 0 : entry->memory.isEmpty();
}

// Fills in what is in memory at once and queues the rest, so the file is read in one pass by place
// while the result keeps the order of `positions`. Message i uses slot 2i for its ciphertext and
// 2i + 1 for its search entry: the fourth message (i = 3) has slots 6 and 7.
QList<LocalMessageRecord> LocalMessageRows::records(const std::vector<qint64>& positions) const {
  QList<LocalMessageRecord> out;
  out.reserve(static_cast<qsizetype>(positions.size()));
  std::vector<SpanRequest> requests;
  for (size_t i = 0; i < positions.size(); ++i) {
    const qint64 position = positions[i];
    const LocalMessageRow& row = at(position);
    LocalMessageRecord record;
    record.id = asText(id(position));
    record.chatId = asText(chatId(row));
    record.senderId = asText(senderId(row));
    record.createdAtMillis = row.createdAtMillis;
    record.isDeletedForMe = row.is(LocalMessageRow::deletedForMe);
    record.isDeletedForAll = row.is(LocalMessageRow::deletedForAll);
    const LocalRowText ciphertext = this->ciphertext(position);
    if (ciphertext.span)
      requests.push_back({*ciphertext.span, 2 * i});
    else
      record.ciphertext = asText(ciphertext.memory);
    if (const auto entry = searchEntry(position)) {
      if (entry->span)
        requests.push_back({*entry->span, 2 * i + 1});
      else
        record.searchIndex = asText(entry->memory);
      // The row has an entry, so the record must not say it has none, even when the later read
      // fails.
      if (!record.searchIndex) record.searchIndex = QString();
    }
    out.append(std::move(record));
  }
  // Rows held wholly in memory need no file, and _file may be null for them.
  if (requests.empty()) return out;
  const auto read = readSpans(_file->file, std::move(requests), 2 * positions.size());
  for (size_t i = 0; i < positions.size(); ++i) {
    // A text the file cannot give back reads as empty: a copy that will
    // not open, a search entry to make again.
    if (read[2 * i]) out[static_cast<qsizetype>(i)].ciphertext = asText(*read[2 * i]);
    if (read[2 * i + 1]) out[static_cast<qsizetype>(i)].searchIndex = asText(*read[2 * i + 1]);
  }
  return out;
}

// ---- Search entries ----

LocalSearchEntries::LocalSearchEntries(const LocalMessageRows& rows, const std::vector<qint64>& positions)
    : _file(rows.file()) {
  _items.reserve(positions.size());
  for (const qint64 position : positions) add(rows, position);
}

// Copies the id and an entry held in memory, but notes just the place of an entry in the file. One
// such item marks the whole object as not loaded. Relaxed order will do here, as the object is
// still being built and not yet shared.
void LocalSearchEntries::add(const LocalMessageRows& rows, qint64 position) {
  Item item;
  item.createdAtMillis = rows.at(position).createdAtMillis;
  const QByteArrayView id = rows.id(position);
  item.idAt = static_cast<quint32>(_ids.size());
  item.idSize = static_cast<quint32>(id.size());
  _ids.append(id);
  const auto entry = rows.searchEntry(position);
  if (entry && entry->span) {
    item.span = *entry->span;
    item.inFile = true;
    _loaded.store(false, std::memory_order_relaxed);
  } else if (entry) {
    item.entryAt = static_cast<quint32>(_bytes.size());
    item.entrySize = static_cast<quint32>(entry->memory.size());
    _bytes.append(entry->memory);
  }
  _items.push_back(item);
}

// Walks the chat's list, which is oldest first, backwards. Rows that are not indexable or lack a
// search entry are left out, so item numbers here do not match places in byTime.
LocalSearchEntries LocalSearchEntries::newestFirst(const LocalMessageRows& rows,
                                                   const std::vector<quint32>& byTime) {
  LocalSearchEntries entries;
  entries._file = rows.file();
  entries._items.reserve(byTime.size());
  prepareRoomForWriting(entries._items);
  for (auto it = byTime.rbegin(); it != byTime.rend(); ++it) {
    if (rows.isIndexable(rows.at(*it)) && !rows.lacksSearchEntry(*it)) entries.add(rows, *it);
  }
  return entries;
}

LocalSearchEntries::LocalSearchEntries(LocalSearchEntries&& other) noexcept { *this = std::move(other); }

// Written by hand because the atomic flag cannot be moved. Neither object may be in use by another
// thread meanwhile, as no lock is taken.
LocalSearchEntries& LocalSearchEntries::operator=(LocalSearchEntries&& other) noexcept {
  if (this == &other) return *this;
  _items = std::move(other._items);
  _ids = std::move(other._ids);
  _file = std::move(other._file);
  _bytes = std::move(other._bytes);
  _loaded.store(other._loaded.load());
  // The emptied object has given its file away; marked as loaded, it does not try to read from it.
  other._loaded.store(true);
  return *this;
}

QByteArrayView LocalSearchEntries::messageId(qsizetype i) const {
  const Item& item = _items[static_cast<size_t>(i)];
  return QByteArrayView(_ids).sliced(item.idAt, item.idSize);
}

// The acquire pairs with the release in install(), so a thread that sees the flag set also sees
// the new bytes and places. They do not change after that, and the view holds as long as this
// object is neither moved from, assigned to nor destroyed.
QByteArrayView LocalSearchEntries::entry(qsizetype i) const {
  if (!_loaded.load(std::memory_order_acquire)) ensureLoaded();
  const Item& item = _items[static_cast<size_t>(i)];
  return QByteArrayView(_bytes).sliced(item.entryAt, item.entrySize);
}

void LocalSearchEntries::install(QByteArray bytes,
                                 const std::vector<std::pair<quint32, quint32>>& places) const {
  const std::lock_guard lock(_mutex);
  // Two threads may have read the same entries. The first result stays and the later one is
  // dropped, since replacing _bytes would leave views already handed out by entry() dangling.
  if (_loaded.load(std::memory_order_relaxed)) return;
  for (size_t i = 0; i < _items.size(); ++i) {
    _items[i].entryAt = places[i].first;
    _items[i].entrySize = places[i].second;
  }
  _bytes = std::move(bytes);
  // Must come last: readers that see the flag use _items and _bytes without the lock.
  _loaded.store(true, std::memory_order_release);
}

void LocalSearchEntries::ensureLoaded() const { load({this}); }

// Does on the calling thread what a caller of Read can spread over workers. Asking for 1 part
// still gives one part per file, hence the loop.
void LocalSearchEntries::load(const std::vector<const LocalSearchEntries*>& all) {
  Read read(all, 1);
  for (size_t part = 0; part < read.parts(); ++part) read.readPart(part);
  read.finish();
}

// What a read keeps of one file's entries.
struct LocalSearchEntries::Read::Group {
  // One file for the whole group, kept alive until finish().
  std::shared_ptr<const LocalFileSpans> file;
  std::vector<const LocalSearchEntries*> entries;
  // Each one's texts go straight into one buffer of its own, every text at
  // a place with room for its escaped size.
  std::vector<QByteArray> buffers;
  // Taken once while a single thread builds the group, so the parts write through plain pointers
  // and never call data() on a QByteArray, which may detach.
  std::vector<char*> starts;
  // For each entries object and item, where its text starts in the buffer and how long it is once
  // unescaped.
  std::vector<std::vector<std::pair<quint32, quint32>>> places;
  // In ascending file order.
  std::vector<SpanRequest> requests;
  // Maps a request's slot to its entries object and item. It is not sorted along with the
  // requests, and need not be, because each request carries its slot.
  std::vector<std::pair<size_t, size_t>> owners;
};

LocalSearchEntries::Read::Read(const std::vector<const LocalSearchEntries*>& all, size_t parts) {
  // Grouped by file: the entries of one file are read together in order.
  std::vector<const LocalSearchEntries*> pending;
  for (const LocalSearchEntries* entries : all) {
    // Entries already loaded are left out. An object listed twice is read twice, but the second
    // install() does nothing.
    if (!entries->_loaded.load(std::memory_order_acquire)) pending.push_back(entries);
  }
  // Each round takes the file of the first pending object and everything else from that file, so
  // `pending` shrinks by at least one.
  while (!pending.empty()) {
    Group& group = _groups.emplace_back();
    group.file = pending.front()->_file;
    std::vector<const LocalSearchEntries*> rest;
    for (const LocalSearchEntries* entries : pending)
      (entries->_file == group.file ? group.entries : rest).push_back(entries);
    pending = std::move(rest);
    const size_t count = group.entries.size();
    size_t items = 0;
    for (const LocalSearchEntries* entries : group.entries) items += entries->_items.size();
    group.requests.reserve(items);
    group.owners.reserve(items);
    prepareRoomForWriting(group.requests);
    prepareRoomForWriting(group.owners);
    group.buffers.resize(count);
    group.starts.resize(count);
    group.places.resize(count);
    for (size_t g = 0; g < count; ++g) {
      const LocalSearchEntries& entries = *group.entries[g];
      qsizetype size = 0;
      // Counts escaped sizes, which are known without reading and are never smaller than the
      // unescaped text: \n takes two bytes escaped and one unescaped. The byte left over stays as
      // a gap, which does no harm because the places record start and length.
      for (const Item& item : entries._items) size += item.inFile ? item.span.size : item.entrySize;
      group.buffers[g] = QByteArray(size, Qt::Uninitialized);
      group.starts[g] = group.buffers[g].data();
      // The parts fill it all at once, on the workers.
      prepareForWriting(group.starts[g], static_cast<size_t>(size));
      group.places[g].reserve(entries._items.size());
      prepareRoomForWriting(group.places[g]);
      group.places[g].resize(entries._items.size());
      quint32 at = 0;
      for (size_t i = 0; i < entries._items.size(); ++i) {
        const Item& item = entries._items[i];
        if (item.inFile) {
          // The length stays 0 until readPart() fills it in.
          group.places[g][i] = {at, 0};
          // The slot is the index that the next line gives this item in `owners`, so these two
          // lines must stay in this order.
          group.requests.push_back({item.span, group.owners.size()});
          group.owners.emplace_back(g, i);
          at += item.span.size;
        } else {
          // Installing replaces _bytes as a whole, so entries that were in memory have to be
          // carried over into the new buffer.
          std::memcpy(group.starts[g] + at, entries._bytes.constData() + item.entryAt, item.entrySize);
          group.places[g][i] = {at, item.entrySize};
          at += item.entrySize;
        }
      }
    }
    sortByPlace(group.requests);
  }
  // Each file's requests in runs of about the same size, no smaller than a
  // read is worth sharing out.
  constexpr size_t minRequestsPerPart = 4096;
  for (size_t g = 0; g < _groups.size(); ++g) {
    const size_t requests = _groups[g].requests.size();
    // 1000 requests give one run, 10000 give two (10000 / 4096), and 100000 give 24, cut to 4 when
    // `parts` is 4. Multiplying before dividing makes the runs meet without a gap: 10001 requests
    // in two runs are 0-5000 and 5000-10001.
    const size_t runs = std::clamp<size_t>(requests / minRequestsPerPart, 1, std::max<size_t>(parts, 1));
    for (size_t run = 0; run < runs; ++run)
      _parts.push_back({g, requests * run / runs, requests * (run + 1) / runs});
  }
}

LocalSearchEntries::Read::~Read() = default;

// Different parts may run on different threads at once without a lock: each has its own reader,
// and a slot belongs to one run, so no two parts write the same place or the same stretch of a
// buffer.
void LocalSearchEntries::Read::readPart(size_t part) {
  const Part& which = _parts[part];
  Group& group = _groups[which.group];
  const auto take = [&group](size_t slot, std::optional<QByteArrayView> raw) {
    const auto [g, i] = group.owners[slot];
    auto& place = group.places[g][i];
    // Unescapes straight from the read window into the final buffer, so there is no copy per text.
    const qsizetype size = raw ? localjson::unescapeInto(*raw, group.starts[g] + place.first) : -1;
    // A text the file cannot give back reads as empty.
    place.second = size < 0 ? 0 : static_cast<quint32>(size);
  };
  walkSortedSpans(group.file->file, group.requests.data() + which.from, group.requests.data() + which.to,
                  take);
}

// To be called once all parts have returned, since it moves the buffers they write to. The parts
// refer to groups by number, so none may be read after the groups are cleared.
void LocalSearchEntries::Read::finish() {
  for (Group& group : _groups) {
    for (size_t g = 0; g < group.entries.size(); ++g)
      group.entries[g]->install(std::move(group.buffers[g]), group.places[g]);
  }
  _groups.clear();
}

// ---- The id index ----

void LocalMessageTable::IdIndex::reserve(qint64 rows) {
  // Leaves the table at most half full: 1000 rows ask for 2000 slots and get 2048. It never
  // shrinks.
  const size_t capacity = nextPowerOfTwo(static_cast<size_t>(rows) * 2);
  if (capacity > _slots.size()) grow(capacity);
}

// Places each entry anew by its stored hash, without looking at the ids. The capacity must be a
// power of two and larger than the number of entries, or the probe below would not find a free
// slot.
void LocalMessageTable::IdIndex::grow(size_t capacity) {
  std::vector<Slot> old = std::move(_slots);
  _slots.assign(capacity, Slot{});
  const size_t mask = capacity - 1;
  for (const Slot& slot : old) {
    if (slot.position == 0) continue;
    size_t i = slot.hash & mask;
    while (_slots[i].position != 0) i = (i + 1) & mask;
    _slots[i] = slot;
  }
}

// Does not look for duplicates, as rows with the same id each get a slot. The index stays at most
// three quarters full, so probes always meet a free slot: with 16 slots the 12th entry fits (48 is
// not more than 48) and the 13th grows it to 32. An empty index grows here to 16.
void LocalMessageTable::IdIndex::insert(quint32 hash, qint64 position) {
  if ((_count + 1) * 4 > _slots.size() * 3) grow(nextPowerOfTwo((_count + 1) * 2));
  const size_t mask = _slots.size() - 1;
  size_t i = hash & mask;
  while (_slots[i].position != 0) i = (i + 1) & mask;
  // Stored one higher than it is, because 0 marks a free slot.
  _slots[i] = Slot{hash, static_cast<quint32>(position + 1)};
  ++_count;
}

void LocalMessageTable::IdIndex::erase(quint32 hash, qint64 position) {
  if (_slots.empty()) return;
  const size_t mask = _slots.size() - 1;
  const auto stored = static_cast<quint32>(position + 1);
  size_t i = hash & mask;
  for (; _slots[i].position != 0; i = (i + 1) & mask) {
    // Both are compared: equal hashes can belong to several rows, and this one alone is to go.
    if (_slots[i].hash == hash && _slots[i].position == stored) break;
  }
  if (_slots[i].position == 0) return;
  // Shifts later slotCount of the run back, so every lookup still reaches them.
  for (size_t j = (i + 1) & mask; _slots[j].position != 0; j = (j + 1) & mask) {
    const size_t home = _slots[j].hash & mask;
    // An entry may stay if its home lies after the hole and up to its own slot, going round the
    // end. With the hole at 5, an entry in slot 7 stays if its home is 6 and moves if it is 5.
    // With the hole at 14 of 16 and an entry in slot 1, home 15 stays and home 14 moves.
    const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (stays) continue;
    _slots[i] = _slots[j];
    // The slot just emptied is the new hole, and the scan goes on from there to the end of the
    // run.
    i = j;
  }
  _slots[i] = Slot{};
  --_count;
}

// ---- The table ----

LocalMessageTable::LocalMessageTable() { _rows._layout = nextLayout(); }

// The seed is fixed, so a row is erased under the same hash it was inserted with. Different ids
// can share the 32 bits, so lookups compare the ids as well.
quint32 LocalMessageTable::idHash(QByteArrayView id) { return static_cast<quint32>(qHash(id, 0)); }

// A chunk shared with a snapshot is copied here first, so the snapshot keeps what it saw.
// References got earlier from at() may then point into the old chunk and should not be used for
// the changed row.
LocalMessageRow& LocalMessageTable::mutableAt(qint64 position) {
  auto& chunk = _rows._chunks[position / kChunk];
  chunk.detach();
  return chunk->rows[static_cast<size_t>(position % kChunk)];
}

// Returns a number for a chat or sender id, the same for equal texts, so rows store and compare
// numbers. Texts are not removed when their last row goes, which keeps the numbers valid.
quint32 LocalMessageTable::shared(QByteArrayView value) {
  // A probe over the caller's bytes: no copy unless the text is new.
  const QByteArray probe = QByteArray::fromRawData(value.data(), value.size());
  const auto found = _textIndex.constFind(probe);
  if (found != _textIndex.constEnd()) return *found;
  // The probe points at the caller's bytes and must not be stored. This copy is shared by the list
  // and the index.
  const QByteArray copy(value.data(), value.size());
  const auto index = static_cast<quint32>(_rows._texts.size());
  _rows._texts.append(copy);
  _textIndex.insert(copy, index);
  return index;
}

// Gives the row the next position and counts it as live, but does not index it: the caller follows
// with indexRow() or buildIndexes(). A row copied from another table gets its id place set afresh,
// since the old one refers to another arena.
qint64 LocalMessageTable::appendRow(LocalMessageRow row, QByteArrayView id) {
  if (_rows._used % kChunk == 0) {
    // The previous chunk is full: its arena keeps no room to grow.
    // (Unless a snapshot shares it: that would copy it here.)
    if (!_rows._chunks.isEmpty() && _rows._chunks.constLast()->ref.loadRelaxed() == 1)
      _rows._chunks.last()->ids.squeeze();
    QExplicitlySharedDataPointer<LocalRowChunk> chunk(new LocalRowChunk);
    chunk->rows.reserve(kChunk);
    _rows._chunks.append(chunk);
  }
  auto& chunk = _rows._chunks.last();
  chunk.detach();
  // Ids up to this length go into the chunk's arena and longer ones into the row's own texts, as
  // the row keeps an arena size in 16 bits.
  if (id.size() <= LocalMessageRow::maxArenaId) {
    row.idAt = static_cast<quint32>(chunk->ids.size());
    row.idSize = static_cast<quint16>(id.size());
    chunk->ids.append(id);
    row.set(LocalMessageRow::idInMemory, false);
  } else {
    if (!row.memory) row.memory = new LocalRowTexts;
    // A row carried over by compaction already has its long id, so its shared texts are kept
    // without a copy.
    if (row.memory->id != id) {
      // Texts a snapshot may share are never changed in place.
      row.memory.detach();
      row.memory->id = id.toByteArray();
    }
    row.set(LocalMessageRow::idInMemory, true);
  }
  row.set(LocalMessageRow::live, true);
  chunk->rows.push_back(std::move(row));
  ++_live;
  return _rows._used++;
}

// Puts all texts in memory and leaves the id to the caller. hasSearch keeps an empty search entry
// apart from none.
LocalMessageRow LocalMessageTable::rowOf(const LocalMessageRecord& record) {
  LocalMessageRow row;
  row.memory = new LocalRowTexts;
  row.memory->ciphertext = record.ciphertext.toUtf8();
  if (record.searchIndex) row.memory->search = record.searchIndex->toUtf8();
  row.set(LocalMessageRow::hasSearch, record.searchIndex.has_value());
  row.chat = shared(record.chatId.toUtf8());
  row.sender = shared(record.senderId.toUtf8());
  row.createdAtMillis = record.createdAtMillis;
  row.set(LocalMessageRow::deletedForMe, record.isDeletedForMe);
  row.set(LocalMessageRow::deletedForAll, record.isDeletedForAll);
  return row;
}

// Adds a row during a load without indexing it. Texts given as spans cannot be read until
// attachFile() has been called, and buildIndexes() has to come after that, because it looks at the
// sizes of search entries in the file.
void LocalMessageTable::appendLoaded(QByteArrayView id, QByteArrayView chatId, QByteArrayView senderId,
                                     qint64 createdAtMillis, bool deletedForMe, bool deletedForAll,
                                     const LoadedText& ciphertext,
                                     const std::optional<LoadedText>& searchEntry) {
  LocalMessageRow row;
  row.chat = shared(chatId);
  row.sender = shared(senderId);
  row.createdAtMillis = createdAtMillis;
  row.set(LocalMessageRow::deletedForMe, deletedForMe);
  row.set(LocalMessageRow::deletedForAll, deletedForAll);
  row.set(LocalMessageRow::hasSearch, searchEntry.has_value());
  LocalFileSpans::Texts spans;
  // Made on first use, so a row whose texts are both in the file allocates nothing here.
  auto memory = [&row]() -> LocalRowTexts& {
    if (!row.memory) row.memory = new LocalRowTexts;
    return *row.memory;
  };
  if (ciphertext.span) {
    spans.ciphertext = *ciphertext.span;
    row.set(LocalMessageRow::ciphertextInFile, true);
  } else {
    memory().ciphertext = ciphertext.bytes.toByteArray();
  }
  if (searchEntry && searchEntry->span) {
    spans.search = *searchEntry->span;
    row.set(LocalMessageRow::searchInFile, true);
  } else if (searchEntry) {
    memory().search = searchEntry->bytes.toByteArray();
  }
  if (ciphertext.span || (searchEntry && searchEntry->span)) {
    if (!_loading) _loading = std::make_shared<LocalFileSpans>();
  }
  if (_loading) {
    // Must run before appendRow() raises _used. It fills in empty places for rows before the first
    // span: if rows 0-2 were in memory, row 3 resizes the list to 3 and lands at index 3. From
    // then on each loaded row adds a place, so list and positions stay parallel.
    _loading->rows.resize(static_cast<size_t>(_rows._used));
    _loading->rows.push_back(spans);
  }
  appendRow(std::move(row), id);
}

void LocalMessageTable::attachFile(std::shared_ptr<const LocalMessageFile> file) {
  // No row had a text in the file, so the table needs no file and lets this one go.
  if (!_loading) return;
  _loading->rows.shrink_to_fit();
  _loading->file = std::move(file);
  _rows._file = std::move(_loading);
  _loading.reset();
}

void LocalMessageTable::append(const LocalMessageRecord& record) {
  const qint64 position = appendRow(rowOf(record), record.id.toUtf8());
  indexRow(position);
}

// Equal times are ordered by position, so no two rows compare equal and a binary search ends at
// exactly one key.
bool LocalMessageTable::before(qint64 a, qint64 b) const {
  const qint64 ta = at(a).createdAtMillis;
  const qint64 tb = at(b).createdAtMillis;
  return ta < tb || (ta == tb && a < b);
}

void LocalMessageTable::insertSorted(std::vector<quint32>& keys, qint64 position) const {
  const auto it = std::lower_bound(keys.begin(), keys.end(), position,
                                   [this](quint32 key, qint64 p) { return before(key, p); });
  keys.insert(it, static_cast<quint32>(position));
}

// Searches by the row's time, so it has to run while the row still has the time it was inserted
// with.
void LocalMessageTable::eraseSorted(std::vector<quint32>& keys, qint64 position) const {
  const auto it = std::lower_bound(keys.begin(), keys.end(), position,
                                   [this](quint32 key, qint64 p) { return before(key, p); });
  if (it != keys.end() && *it == position) keys.erase(it);
}

// With `after`, the first row later than `millis`; without it, the first at or after it. For times
// 10, 20, 20, 30 and millis 20 that is index 3 or index 1.
std::vector<quint32>::const_iterator LocalMessageTable::timeBound(const std::vector<quint32>& keys,
                                                                  qint64 millis, bool after) const {
  if (after) {
    return std::upper_bound(keys.begin(), keys.end(), millis,
                            [this](qint64 m, quint32 key) { return m < at(key).createdAtMillis; });
  }
  return std::lower_bound(keys.begin(), keys.end(), millis,
                          [this](quint32 key, qint64 m) { return at(key).createdAtMillis < m; });
}

void LocalMessageTable::buildIndexes() {
  _byId.clear();
  _byChat.clear();
  _firstUnindexed.clear();
  // Room to grow: growing the index at once would stall the UI thread for
  // milliseconds in the middle of a sync.
  _byId.reserve(_live);
  quint32 lastChat = std::numeric_limits<quint32>::max();
  ChatIndex* chat = nullptr;
  for (qint64 position = 0; position < _rows._used; ++position) {
    const LocalMessageRow& row = at(position);
    if (!row.is(LocalMessageRow::live)) continue;
    _byId.insert(idHash(_rows.id(position)), position);
    // Runs of one chat are common.
    if (row.chat != lastChat || !chat) {
      // The pointer is reused just while the chat stays the same. Adding another chat to the hash
      // may move its entries, and then the pointer is fetched anew.
      chat = &_byChat[row.chat];
      lastChat = row.chat;
    }
    chat->byTime.push_back(static_cast<quint32>(position));
    if (_rows.isIndexable(row) && _rows.lacksSearchEntry(position)) {
      chat->unindexed.push_back(static_cast<quint32>(position));
      // Positions are visited in rising order, so the first one found is the lowest.
      if (chat->firstUnindexed < 0) chat->firstUnindexed = position;
    }
  }
  const auto order = [this](quint32 a, quint32 b) { return before(a, b); };
  for (auto it = _byChat.begin(); it != _byChat.end(); ++it) {
    it->revision = nextRevision();
    // Rows appended in time order need no sort, and checking costs a single pass.
    if (!std::is_sorted(it->byTime.begin(), it->byTime.end(), order))
      std::sort(it->byTime.begin(), it->byTime.end(), order);
    if (!std::is_sorted(it->unindexed.begin(), it->unindexed.end(), order))
      std::sort(it->unindexed.begin(), it->unindexed.end(), order);
    it->byTime.shrink_to_fit();
    it->unindexed.shrink_to_fit();
    if (it->firstUnindexed >= 0) _firstUnindexed.insert({it->firstUnindexed, it.key()});
  }
}

// Keeps the chat's own field and the ordered set in step, with -1 for none. The set is searched by
// the old pair, so that has to be erased before the field changes.
void LocalMessageTable::setFirstUnindexed(quint32 chat, ChatIndex& index, qint64 first) {
  if (index.firstUnindexed == first) return;
  if (index.firstUnindexed >= 0) _firstUnindexed.erase({index.firstUnindexed, chat});
  index.firstUnindexed = first;
  if (first >= 0) _firstUnindexed.insert({first, chat});
}

// The row must already be complete at its position: its id, chat, time, flags and search entry
// decide where it is listed.
void LocalMessageTable::indexRow(qint64 position) {
  const LocalMessageRow& row = at(position);
  _byId.insert(idHash(_rows.id(position)), position);
  ChatIndex& chat = _byChat[row.chat];
  chat.revision = nextRevision();
  insertSorted(chat.byTime, position);
  if (_rows.isIndexable(row) && _rows.lacksSearchEntry(position)) {
    insertSorted(chat.unindexed, position);
    if (chat.firstUnindexed < 0 || position < chat.firstUnindexed)
      setFirstUnindexed(row.chat, chat, position);
  }
}

// Works out from the row itself which lists it is in, so it has to run before the row is changed.
// Otherwise the wrong keys would be looked for and the old ones left behind.
void LocalMessageTable::unindexRow(qint64 position) {
  const LocalMessageRow& row = at(position);
  _byId.erase(idHash(_rows.id(position)), position);
  auto found = _byChat.find(row.chat);
  if (found == _byChat.end()) return;
  ChatIndex& chat = *found;
  chat.revision = nextRevision();
  eraseSorted(chat.byTime, position);
  if (_rows.isIndexable(row) && _rows.lacksSearchEntry(position)) {
    eraseSorted(chat.unindexed, position);
    if (position == chat.firstUnindexed) {
      qint64 first = -1;
      // The list is in time order, so the lowest position can be anywhere in it.
      for (const quint32 key : chat.unindexed) {
        if (first < 0 || key < first) first = key;
      }
      setFirstUnindexed(row.chat, chat, first);
    }
  }
  if (chat.byTime.empty()) {
    // Comes before the erase, which ends the life of `chat`. A chat without rows has no entry, so
    // chatIds() leaves it out and its revision reads as 0.
    setFirstUnindexed(row.chat, chat, -1);
    _byChat.erase(found);
  }
}

// Leaves a dead row in place so that other positions still hold, and frees its texts. The id's
// bytes stay in the arena until compaction.
void LocalMessageTable::removeAt(qint64 position) {
  unindexRow(position);
  LocalMessageRow& row = mutableAt(position);
  row.set(LocalMessageRow::live, false);
  row.memory.reset();
  --_live;
}

// Null for an unknown chat and for one whose rows are all gone. The pointer must not be kept
// across a change to the table.
const LocalMessageTable::ChatIndex* LocalMessageTable::chatIndex(const QString& chatId) const {
  const QByteArray utf8 = chatId.toUtf8();
  const auto text = _textIndex.constFind(utf8);
  if (text == _textIndex.constEnd()) return nullptr;
  const auto found = _byChat.constFind(*text);
  return found == _byChat.constEnd() ? nullptr : &*found;
}

// The hash just narrows the search, so both ids are compared. If a chat holds the same id more
// than once, the lowest position wins.
std::optional<qint64> LocalMessageTable::firstPosition(QByteArrayView chatId,
                                                       QByteArrayView messageId) const {
  std::optional<qint64> first;
  _byId.forEach(idHash(messageId), [&](qint64 position) {
    const LocalMessageRow& row = at(position);
    if (same(_rows.id(position), messageId) && same(_rows.chatId(row), chatId) &&
        (!first || position < *first))
      first = position;
  });
  return first;
}

bool LocalMessageTable::removeById(const QString& messageId) {
  const QByteArray id = messageId.toUtf8();
  // Collected first, because erasing shifts slots in the index that forEach is walking.
  std::vector<qint64> positions;
  _byId.forEach(idHash(id), [&](qint64 position) {
    if (same(_rows.id(position), id)) positions.push_back(position);
  });
  for (qint64 position : positions) removeAt(position);
  // After the loop, since compaction would renumber the positions still to be removed.
  compactIfSparse();
  return !positions.empty();
}

std::optional<LocalMessageRecord> LocalMessageTable::find(const QString& chatId,
                                                          const QString& messageId) const {
  const auto position = firstPosition(chatId.toUtf8(), messageId.toUtf8());
  if (!position) return std::nullopt;
  return collect({*position}).constFirst();
}

// Keeps the position and the stored id, whatever id the record has. The record may name another
// chat: the row leaves the old chat's lists and joins the new one's. Its texts are in memory from
// now on, even if the old ones came from the file.
bool LocalMessageTable::replace(const QString& chatId, const QString& messageId,
                                const LocalMessageRecord& record) {
  const auto position = firstPosition(chatId.toUtf8(), messageId.toUtf8());
  if (!position) return false;
  LocalMessageRow row = rowOf(record);
  unindexRow(*position);
  LocalMessageRow& slot = mutableAt(*position);
  // The id stays where it is.
  row.idAt = slot.idAt;
  row.idSize = slot.idSize;
  if (slot.is(LocalMessageRow::idInMemory)) {
    row.memory->id = slot.memory->id;
    row.set(LocalMessageRow::idInMemory, true);
  }
  row.set(LocalMessageRow::live, true);
  slot = std::move(row);
  indexRow(*position);
  return true;
}

qsizetype LocalMessageTable::removeChat(const QString& chatId) {
  const ChatIndex* chat = chatIndex(chatId);
  if (!chat) return 0;
  // A copy, because removeAt() shrinks the list and in the end erases the chat's index.
  const std::vector<quint32> positions = chat->byTime;
  for (const quint32 position : positions) removeAt(position);
  compactIfSparse();
  return static_cast<qsizetype>(positions.size());
}

QSet<QString> LocalMessageTable::chatIds() const {
  QSet<QString> ids;
  ids.reserve(_byChat.size());
  for (auto it = _byChat.constBegin(); it != _byChat.constEnd(); ++it)
    ids.insert(asText(_rows.text(it.key())));
  return ids;
}

QList<LocalMessageRecord> LocalMessageTable::listChat(const QString& chatId) const {
  const ChatIndex* chat = chatIndex(chatId);
  if (!chat) return {};
  return collect(std::vector<qint64>(chat->byTime.begin(), chat->byTime.end()));
}

// Gives time order, not the order asked for. An id asked for twice gives its record once, while
// several rows with that id in the chat are all returned; unknown ids are passed over.
QList<LocalMessageRecord> LocalMessageTable::listByIds(const QString& chatId,
                                                       const QStringList& messageIds) const {
  const QByteArray chat = chatId.toUtf8();
  std::vector<qint64> positions;
  QSet<qint64> seen;
  for (const QString& messageId : messageIds) {
    const QByteArray id = messageId.toUtf8();
    _byId.forEach(idHash(id), [&](qint64 position) {
      if (same(_rows.id(position), id) && same(_rows.chatId(at(position)), chat) &&
          !seen.contains(position)) {
        seen.insert(position);
        positions.push_back(position);
      }
    });
  }
  std::sort(positions.begin(), positions.end(), [this](qint64 a, qint64 b) { return before(a, b); });
  return collect(positions);
}

// Takes the last `limit` rows strictly before `beforeMillis`, still oldest first. For times 10,
// 20, 20, 30 with a limit of 2 and a bound of 30, it returns the two at 20.
QList<LocalMessageRecord> LocalMessageTable::listNewest(const QString& chatId, qsizetype limit,
                                                        std::optional<qint64> beforeMillis) const {
  const ChatIndex* chat = chatIndex(chatId);
  if (!chat || limit <= 0) return {};
  const auto& byTime = chat->byTime;
  const auto end = beforeMillis ? timeBound(byTime, *beforeMillis, false) : byTime.cend();
  const auto count = std::min<qsizetype>(limit, end - byTime.cbegin());
  return collect(std::vector<qint64>(end - count, end));
}

QList<LocalMessageRecord> LocalMessageTable::listAfter(const QString& chatId, qint64 afterMillis) const {
  const ChatIndex* chat = chatIndex(chatId);
  if (!chat) return {};
  return collect(std::vector<qint64>(timeBound(chat->byTime, afterMillis, true), chat->byTime.cend()));
}

namespace {

// Converted once per query, so the check for each row compares bytes.
QList<QByteArray> excludedSendersOf(const LocalRowFilter& filter) {
  QList<QByteArray> excluded;
  for (const QString& sender : filter.excludedSenders) excluded.append(sender.toUtf8());
  return excluded;
}

}  // namespace

// An excluded sender is refused even if onlySenders names it. An empty onlySenders list takes no
// row, while an absent one takes any sender. notAfterMillis is not looked at here; newest() turns
// it into a bound on the list.
bool LocalMessageTable::takes(const LocalMessageRow& row, const LocalRowFilter& filter,
                              const QList<QByteArray>& excluded) const {
  if (filter.visibleOnly && (row.is(LocalMessageRow::deletedForMe) || row.is(LocalMessageRow::deletedForAll)))
    return false;
  for (const QByteArray& sender : excluded) {
    if (same(_rows.senderId(row), sender)) return false;
  }
  if (filter.onlySenders) {
    return std::any_of(filter.onlySenders->cbegin(), filter.onlySenders->cend(),
                       [&](const QString& sender) { return same(_rows.senderId(row), sender.toUtf8()); });
  }
  return true;
}

qsizetype LocalMessageTable::countAfter(const QString& chatId, qint64 afterMillis,
                                        const LocalRowFilter& filter) const {
  const ChatIndex* chat = chatIndex(chatId);
  if (!chat) return 0;
  const QList<QByteArray> excluded = excludedSendersOf(filter);
  qsizetype count = 0;
  for (auto it = timeBound(chat->byTime, afterMillis, true); it != chat->byTime.cend(); ++it) {
    if (takes(at(*it), filter, excluded)) ++count;
  }
  return count;
}

std::optional<LocalMessageRecord> LocalMessageTable::newest(const QString& chatId,
                                                            const LocalRowFilter& filter) const {
  const ChatIndex* chat = chatIndex(chatId);
  if (!chat) return std::nullopt;
  const auto& byTime = chat->byTime;
  const auto end = filter.notAfterMillis ? timeBound(byTime, *filter.notAfterMillis, true) : byTime.cend();
  const QList<QByteArray> excluded = excludedSendersOf(filter);
  // Goes back from the bound, which includes rows at exactly notAfterMillis, and stops at the
  // first match, so the texts of one message at most are read.
  for (auto it = end; it != byTime.cbegin();) {
    --it;
    if (takes(at(*it), filter, excluded)) return collect({static_cast<qint64>(*it)}).constFirst();
  }
  return std::nullopt;
}

qsizetype LocalMessageTable::countChat(const QString& chatId) const {
  const ChatIndex* chat = chatIndex(chatId);
  return chat ? static_cast<qsizetype>(chat->byTime.size()) : 0;
}

// Newest first, unlike the other lists of a chat.
QList<LocalMessageRecord> LocalMessageTable::listWithoutSearchIndex(const QString& chatId,
                                                                    qsizetype limit) const {
  const ChatIndex* chat = chatIndex(chatId);
  if (!chat || limit <= 0) return {};
  std::vector<qint64> positions;
  for (auto it = chat->unindexed.rbegin();
       it != chat->unindexed.rend() && static_cast<qsizetype>(positions.size()) < limit; ++it)
    positions.push_back(*it);
  return collect(positions);
}

// Does not read the file: texts stored there are loaded when an entry is first asked for.
LocalSearchEntries LocalMessageTable::listSearchEntries(const QString& chatId) const {
  const ChatIndex* chat = chatIndex(chatId);
  if (!chat) return {};
  return LocalSearchEntries::newestFirst(_rows, chat->byTime);
}

// Results line up with chatIds. A chat whose revision the caller already knows, or that has no
// rows, gets its revision and nothing else.
std::vector<LocalSearchSource> LocalMessageTable::searchSources(const QStringList& chatIds,
                                                                const QHash<QString, quint64>& known) const {
  std::vector<LocalSearchSource> sources(static_cast<size_t>(chatIds.size()));
  std::shared_ptr<const LocalMessageRows> rows;
  for (qsizetype c = 0; c < chatIds.size(); ++c) {
    LocalSearchSource& source = sources[static_cast<size_t>(c)];
    const ChatIndex* chat = chatIndex(chatIds[c]);
    source._revision = chat ? chat->revision : 0;
    const auto knownRevision = known.constFind(chatIds[c]);
    if (knownRevision != known.constEnd() && *knownRevision == source._revision) continue;
    if (!chat) continue;
    // Made for the first chat that needs it and shared by the rest, so a call takes at most one
    // snapshot, and none when nothing changed.
    if (!rows) rows = std::make_shared<const LocalMessageRows>(_rows);
    source._rows = rows;
    source._byTime = chat->byTime;
  }
  return sources;
}

// Works from the snapshot and not from the table. It is empty for an unchanged chat as well as for
// one without rows, so the revision has to tell them apart.
LocalSearchEntries LocalSearchSource::entries() const {
  if (!_rows) return {};
  return LocalSearchEntries::newestFirst(*_rows, _byTime);
}

// Ordered by each chat's lowest position still lacking an entry. The set holds one pair per chat,
// so no chat comes twice.
QStringList LocalMessageTable::chatIdsMissingSearchIndex(qsizetype limit) const {
  QStringList out;
  for (auto it = _firstUnindexed.begin(); it != _firstUnindexed.end() && out.size() < limit; ++it)
    out.append(asText(_rows.text(it->second)));
  return out;
}

quint64 LocalMessageTable::chatRevision(const QString& chatId) const {
  const ChatIndex* chat = chatIndex(chatId);
  return chat ? chat->revision : 0;
}

// In order of position, not of time.
QList<LocalMessageRecord> LocalMessageTable::toList() const {
  std::vector<qint64> positions;
  positions.reserve(static_cast<size_t>(_live));
  for (qint64 position = 0; position < _rows._used; ++position) {
    if (_rows.live(position)) positions.push_back(position);
  }
  return collect(positions);
}

// Points rows at the file just written and frees their texts from memory. After a compaction the
// layout differs, and the result is ignored because its places belong to the old positions. What
// the rows say does not change, so indexes and revisions are left alone.
void LocalMessageTable::adoptWrittenFile(const LocalWrittenFile& written) {
  if (!written.spans || written.layout != _rows._layout) return;
  for (const auto& [position, memory] : written.fromMemory) {
    if (position >= _rows._used) continue;
    const LocalMessageRow& row = at(position);
    // Changed since the snapshot: its texts are newer than the file's.
    if (!row.is(LocalMessageRow::live) || row.memory.data() != memory.data()) continue;
    LocalMessageRow& slot = mutableAt(position);
    slot.set(LocalMessageRow::ciphertextInFile, true);
    // Follows hasSearch, so a row without an entry is not sent to the file for one.
    slot.set(LocalMessageRow::searchInFile, slot.is(LocalMessageRow::hasSearch));
    if (slot.is(LocalMessageRow::idInMemory)) {
      // A long id has no place in the arena and must stay in memory. It moves to a new object,
      // since the old one may be shared with a snapshot and still holds the other texts.
      QExplicitlySharedDataPointer<LocalRowTexts> id(new LocalRowTexts);
      id->id = slot.memory->id;
      slot.memory = id;
    } else {
      slot.memory.reset();
    }
  }
  // Every row still reading from the file did not change since the
  // snapshot, so the new file holds its texts at the new places.
  _rows._file = written.spans;
}

void LocalMessageTable::compactIfSparse() {
  const qint64 removed = _rows._used - _live;
  // Both limits must be passed: 5000 removed and 4000 live compacts, 5000 removed and 6000 live
  // does not, nor does 4096 removed with 10 live.
  if (removed <= kCompactAfterRemoved || removed <= _live) return;
  LocalMessageTable compact;
  // Taken over as they are, so the chat and sender numbers in the copied rows still fit.
  compact._rows._texts = _rows._texts;
  compact._textIndex = _textIndex;
  std::shared_ptr<LocalFileSpans> spans;
  if (_rows._file) {
    spans = std::make_shared<LocalFileSpans>();
    spans->file = _rows._file->file;
    spans->rows.reserve(static_cast<size_t>(_live));
  }
  for (qint64 position = 0; position < _rows._used; ++position) {
    const LocalMessageRow* row = _rows.live(position);
    if (!row) continue;
    compact.appendRow(*row, _rows.id(position));
    if (spans) {
      // Rows added after the file's places were recorded lie beyond that list. They get an empty
      // entry, so that places and new positions stay parallel.
      spans->rows.push_back(position < static_cast<qint64>(_rows._file->rows.size())
                                ? _rows._file->rows[static_cast<size_t>(position)]
                                : LocalFileSpans::Texts{});
    }
  }
  // Has to be set before buildIndexes(), which looks up the sizes of search entries in it.
  compact._rows._file = std::move(spans);
  compact.buildIndexes();
  *this = std::move(compact);
}

}  // namespace lumex
