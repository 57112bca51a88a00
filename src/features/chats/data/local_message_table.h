#pragma once
// The message rows of the local file in their stored order, with the indexes
// the queries use: by message id, by chat in time order, and the rows still
// lacking a search entry. Every query answers what a scan of the rows in
// order would.
//
// A row's large texts (its sealed local copy and its search entry) stay in
// the file it was read from: the row knows where their bytes lie in the
// file's plaintext, and a read decrypts just those bytes. The file stays
// open for as long as rows refer to it, so a writer that replaces it (ours
// or another copy of the app: every write is a new file renamed over the
// old) leaves the bytes that were authenticated at load readable. A row
// added or changed holds its texts in memory until the next write has put
// them in a new file; the table then takes that file's places for every row
// that did not change meanwhile, and lets the older file go.
//
// Rows are small: id bytes in a per-chunk arena, chat and sender ids as
// numbers into texts the rows share. Rows sit in fixed-size chunks that are
// shared on copy, so a snapshot for the background writer costs a handful of
// pointer copies and a later change copies only the chunk it touches.

#include <QByteArray>
#include <QByteArrayView>
#include <QExplicitlySharedDataPointer>
#include <QHash>
#include <QList>
#include <QSet>
#include <QSharedData>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "features/chats/data/local_chat_records.h"

namespace lumex {

class AesGcmRange;

// Where a JSON string's content (its escaped bytes, between the quotes) lies
// in the file's plaintext. The file is at most 1 GiB.
struct LocalTextSpan {
  quint32 at = 0;
  quint32 size = 0;
};

// A message file held open for reading its rows' texts: the file's own
// descriptor (or its bytes, or a plaintext for a document parsed from
// memory). Read-only and safe from any thread.
class LocalMessageFile {
 public:
  // Owns `fd`; the file is nonce, ciphertext, tag.
  LocalMessageFile(int fd, QByteArray key, QByteArray nonce, qint64 plaintextSize);
  // The file's bytes as they are on disk.
  LocalMessageFile(QByteArray fileBytes, QByteArray key);
  // A plaintext document, held as it is.
  explicit LocalMessageFile(QByteArray plaintext);
  ~LocalMessageFile();
  LocalMessageFile(const LocalMessageFile&) = delete;
  LocalMessageFile& operator=(const LocalMessageFile&) = delete;

  qint64 plaintextSize() const { return _plaintextSize; }

  // Reads plaintext bytes through one reader; a reader serves one thread.
  class Reader {
   public:
    explicit Reader(const LocalMessageFile& file);
    ~Reader();
    // False on a range beyond the plaintext or a short read.
    bool read(qint64 offset, qsizetype size, char* out);

   private:
    const LocalMessageFile& _file;
    std::unique_ptr<AesGcmRange> _cipher;
  };

 private:
  int _fd = -1;
  QByteArray _key;
  QByteArray _nonce;
  // The file's bytes (or plaintext) when there is no descriptor.
  QByteArray _bytes;
  bool _encrypted = true;
  qint64 _plaintextSize = 0;
};

// The places of the rows' texts in one file, by row position.
struct LocalFileSpans {
  struct Texts {
    LocalTextSpan ciphertext;
    LocalTextSpan search;
  };
  std::shared_ptr<const LocalMessageFile> file;
  std::vector<Texts> rows;
};

// Texts of a row held in memory (a row added or changed since the last
// write, or one whose text the file could not give a place to).
struct LocalRowTexts : QSharedData {
  QByteArray ciphertext;
  QByteArray search;
  // Only for ids too long for the chunk's arena.
  QByteArray id;
};

// One stored message row.
struct LocalMessageRow {
  enum Flag : quint8 {
    live = 1,
    deletedForMe = 2,
    deletedForAll = 4,
    hasSearch = 8,
    ciphertextInFile = 16,
    searchInFile = 32,
    idInMemory = 64,
  };
  static constexpr qsizetype maxArenaId = 0xFFFF;

  qint64 createdAtMillis = 0;
  QExplicitlySharedDataPointer<LocalRowTexts> memory;
  quint32 idAt = 0;
  quint32 chat = 0;
  quint32 sender = 0;
  quint16 idSize = 0;
  quint8 flags = 0;

  bool is(Flag flag) const { return (flags & flag) != 0; }
  void set(Flag flag, bool on) { flags = on ? (flags | flag) : (flags & ~flag); }
};

struct LocalRowChunk : QSharedData {
  std::vector<LocalMessageRow> rows;
  QByteArray ids;
};

// A text of a row: in memory, in the file, or damaged.
struct LocalRowText {
  QByteArrayView memory;
  std::optional<LocalTextSpan> span;
};

// The rows in stored order, removed rows kept as dead slots: the table's own
// storage, and a snapshot of it that shares storage until either side
// changes. A snapshot may be read from any thread.
class LocalMessageRows {
 public:
  static constexpr qint64 chunkRows = 256;

  // Positions, dead slots included.
  qint64 positions() const { return _used; }
  // The row at a position, or null for a removed one.
  const LocalMessageRow* live(qint64 position) const;
  QByteArrayView id(qint64 position) const;
  QByteArrayView text(quint32 index) const { return _texts.at(index); }
  QByteArrayView chatId(const LocalMessageRow& row) const { return text(row.chat); }
  QByteArrayView senderId(const LocalMessageRow& row) const { return text(row.sender); }
  LocalRowText ciphertext(qint64 position) const;
  // None when the row has no search entry.
  std::optional<LocalRowText> searchEntry(qint64 position) const;
  bool isIndexable(const LocalMessageRow& row) const;
  bool lacksSearchEntry(qint64 position) const;
  // The file the rows' file texts are in; null when none is.
  const std::shared_ptr<const LocalFileSpans>& file() const { return _file; }
  // Changes whenever positions change meaning (a compaction, another table).
  quint64 layout() const { return _layout; }

  // Records of the rows at the positions, in that order; the file is read in
  // a few reads, nearby texts together. A text the file cannot give back is
  // read as empty.
  QList<LocalMessageRecord> records(const std::vector<qint64>& positions) const;

 private:
  friend class LocalMessageTable;
  friend class LocalSearchEntries;

  const LocalMessageRow& at(qint64 position) const {
    return _chunks.at(position / chunkRows)->rows[static_cast<size_t>(position % chunkRows)];
  }

  QList<QExplicitlySharedDataPointer<LocalRowChunk>> _chunks;
  qint64 _used = 0;
  QList<QByteArray> _texts;
  std::shared_ptr<const LocalFileSpans> _file;
  quint64 _layout = 0;
};

// Reads a file's texts by place, nearby places in one read: the places are
// taken in ascending order, through a window of bounded size. Unescaped,
// or none when the bytes there are not a well-formed text. One thread.
class LocalSpanReader {
 public:
  explicit LocalSpanReader(std::shared_ptr<const LocalMessageFile> file, qsizetype windowBytes = 256 * 1024);
  ~LocalSpanReader();
  // The escaped bytes, valid until the next call.
  std::optional<QByteArrayView> raw(LocalTextSpan span, qint64 readAheadTo = 0);
  std::optional<QByteArray> text(LocalTextSpan span, qint64 readAheadTo = 0);

 private:
  std::shared_ptr<const LocalMessageFile> _file;
  LocalMessageFile::Reader _reader;
  qsizetype _windowBytes;
  QByteArray _window;
  qint64 _windowAt = 0;
};

// What the content search reads of a chat's rows that have a search entry
// (the search text encrypted with the chat key), newest first. Entries kept
// in the file are read once, at the first access or for several chats at
// once by `load`, in ascending file order. Read-only once made, it may be
// read from any thread while the table goes on changing.
class LocalSearchEntries {
 public:
  LocalSearchEntries() = default;
  LocalSearchEntries(const LocalMessageRows& rows, const std::vector<qint64>& positions);
  LocalSearchEntries(LocalSearchEntries&& other) noexcept;
  LocalSearchEntries& operator=(LocalSearchEntries&& other) noexcept;

  // Those of the indexable rows with an entry among `byTime` (a chat's
  // positions, oldest first), newest first.
  static LocalSearchEntries newestFirst(const LocalMessageRows& rows, const std::vector<quint32>& byTime);

  qsizetype size() const { return static_cast<qsizetype>(_items.size()); }
  bool isEmpty() const { return _items.empty(); }
  // As UTF-8. An entry the file cannot give back reads as empty.
  QByteArrayView messageId(qsizetype i) const;
  // Every message id, one after another in order: entry i's lies at
  // messageIdAt(i) and is messageId(i).size() bytes long.
  const QByteArray& messageIds() const { return _ids; }
  qsizetype messageIdAt(qsizetype i) const { return _items[static_cast<size_t>(i)].idAt; }
  QByteArrayView entry(qsizetype i) const;
  qint64 createdAtMillis(qsizetype i) const { return _items[static_cast<size_t>(i)].createdAtMillis; }

  // Whether every entry is at hand without a read of the file.
  bool isLoaded() const { return _loaded.load(std::memory_order_acquire); }
  // Reads the file entries of all of them together, in ascending file
  // order (a worker's job); each reads as it would alone.
  static void load(const std::vector<const LocalSearchEntries*>& all);

  // The same read shared out: made on one thread, its parts read side by
  // side on any threads (each part once), then finished once all parts are
  // read. The entries are held by the caller until then.
  class Read {
   public:
    // In up to `parts` parts per file.
    Read(const std::vector<const LocalSearchEntries*>& all, size_t parts);
    ~Read();
    Read(const Read&) = delete;
    Read& operator=(const Read&) = delete;
    size_t parts() const { return _parts.size(); }
    void readPart(size_t part);
    // Hands each its texts.
    void finish();

   private:
    struct Group;
    struct Part {
      size_t group = 0;
      size_t from = 0;
      size_t to = 0;
    };
    std::vector<Group> _groups;
    std::vector<Part> _parts;
  };

 private:
  struct Item {
    qint64 createdAtMillis = 0;
    quint32 idAt = 0;
    quint32 idSize = 0;
    // In `_bytes`: from the start while in memory, once read for the file's.
    quint32 entryAt = 0;
    quint32 entrySize = 0;
    LocalTextSpan span;
    bool inFile = false;
  };
  // Appends the entry of the row at `position`.
  void add(const LocalMessageRows& rows, qint64 position);
  void ensureLoaded() const;
  // Installs the texts read: every entry's place in `bytes`.
  void install(QByteArray bytes, const std::vector<std::pair<quint32, quint32>>& places) const;

  mutable std::vector<Item> _items;
  QByteArray _ids;
  std::shared_ptr<const LocalFileSpans> _file;
  mutable QByteArray _bytes;
  mutable std::mutex _mutex;
  mutable std::atomic<bool> _loaded{true};
};

// A chat's rows as they were at one revision, from which its search entries
// are listed on any thread: they are what listSearchEntries answered then.
// Shares the table's storage, read-only, as the writer's snapshot does.
class LocalSearchSource {
 public:
  quint64 revision() const { return _revision; }
  // Whether it holds the chat's rows, not only its revision.
  bool hasRows() const { return _rows != nullptr; }
  // Empty without rows.
  LocalSearchEntries entries() const;

 private:
  friend class LocalMessageTable;
  quint64 _revision = 0;
  std::shared_ptr<const LocalMessageRows> _rows;
  std::vector<quint32> _byTime;
};

// What a write of the rows produced: the new file's places of every row of
// its snapshot, and the rows it wrote from memory.
struct LocalWrittenFile {
  std::shared_ptr<const LocalFileSpans> spans;
  quint64 layout = 0;
  std::vector<std::pair<qint64, QExplicitlySharedDataPointer<LocalRowTexts>>> fromMemory;
};

class LocalMessageTable {
 public:
  LocalMessageTable();

  qsizetype size() const { return _live; }
  bool isEmpty() const { return _live == 0; }

  // Appends a row as it is (loading keeps repeated ids, as the file has them).
  void append(const LocalMessageRecord& record);

  // Loading: rows are appended without indexing, then indexed at once. A
  // text with a place is read from the file attached once the load is done.
  struct LoadedText {
    std::optional<LocalTextSpan> span;
    QByteArrayView bytes;
  };
  void appendLoaded(QByteArrayView id, QByteArrayView chatId, QByteArrayView senderId, qint64 createdAtMillis,
                    bool deletedForMe, bool deletedForAll, const LoadedText& ciphertext,
                    const std::optional<LoadedText>& searchEntry);
  // The file the loaded places are in (call once, before the first read).
  void attachFile(std::shared_ptr<const LocalMessageFile> file);
  void buildIndexes();

  // Removes every row with this message id, in any chat; true when one was.
  bool removeById(const QString& messageId);
  // The first row in stored order with both ids.
  std::optional<LocalMessageRecord> find(const QString& chatId, const QString& messageId) const;
  // Replaces the first row with both ids in place; false when there is none.
  // The replacement keeps id, chat and creation time.
  bool replace(const QString& chatId, const QString& messageId, const LocalMessageRecord& record);
  // Removes every row of the chat; the number removed.
  qsizetype removeChat(const QString& chatId);
  // Ids of every chat that has rows.
  QSet<QString> chatIds() const;

  // Oldest first.
  QList<LocalMessageRecord> listChat(const QString& chatId) const;
  QList<LocalMessageRecord> listByIds(const QString& chatId, const QStringList& messageIds) const;
  // The newest `limit` rows created strictly before `beforeMillis` (all when
  // none is given), oldest first.
  QList<LocalMessageRecord> listNewest(const QString& chatId, qsizetype limit,
                                       std::optional<qint64> beforeMillis = std::nullopt) const;
  // The rows created strictly after `afterMillis`, oldest first: as many
  // rows read as answered, whatever the chat's length.
  QList<LocalMessageRecord> listAfter(const QString& chatId, qint64 afterMillis) const;
  // How many rows created strictly after `afterMillis` the filter takes
  // (its time bound aside); no row is copied.
  qsizetype countAfter(const QString& chatId, qint64 afterMillis, const LocalRowFilter& filter) const;
  // The newest row the filter takes (the last of `listChat` that it takes),
  // read from the newest back.
  std::optional<LocalMessageRecord> newest(const QString& chatId, const LocalRowFilter& filter) const;
  qsizetype countChat(const QString& chatId) const;
  // Indexable rows without a search entry, newest first, at most `limit`.
  QList<LocalMessageRecord> listWithoutSearchIndex(const QString& chatId, qsizetype limit) const;
  // The search entries of indexable rows that have one, newest first.
  LocalSearchEntries listSearchEntries(const QString& chatId) const;
  // Per chat, in the given order: its revision (see chatRevision), and the
  // rows its search entries are listed from unless that revision is the one
  // `known` holds for the chat. One snapshot of the rows serves them all.
  std::vector<LocalSearchSource> searchSources(const QStringList& chatIds,
                                               const QHash<QString, quint64>& known) const;
  // Up to `limit` chats holding an indexable row without search entry, in
  // the stored order of each chat's first such row.
  QStringList chatIdsMissingSearchIndex(qsizetype limit) const;
  // A number that changes whenever any row of the chat changes, is added or
  // is removed; 0 for a chat without rows. Numbers are never reused within
  // the process, not even by another table, so a reader holding a chat's
  // rows as of one number knows they are still current while it stays.
  quint64 chatRevision(const QString& chatId) const;

  // A copy of the rows for the writer; shares storage until either side changes.
  const LocalMessageRows& rows() const { return _rows; }
  // Every live row in stored order.
  QList<LocalMessageRecord> toList() const;

  // After a write of a snapshot of these rows reached the disk: rows that
  // did not change since the snapshot read their texts from the new file,
  // and texts written from memory leave it. A write of another layout (the
  // table was compacted or replaced meanwhile) changes nothing.
  void adoptWrittenFile(const LocalWrittenFile& written);

 private:
  // Open addressing over (hash of the id, position + 1); the row itself
  // confirms the id.
  class IdIndex {
   public:
    void reserve(qint64 rows);
    void insert(quint32 hash, qint64 position);
    void erase(quint32 hash, qint64 position);
    template <typename F>
    void forEach(quint32 hash, F f) const {
      if (_slots.empty()) return;
      const size_t mask = _slots.size() - 1;
      for (size_t i = hash & mask; _slots[i].position != 0; i = (i + 1) & mask) {
        if (_slots[i].hash == hash) f(static_cast<qint64>(_slots[i].position - 1));
      }
    }
    void clear() {
      _slots.clear();
      _count = 0;
    }

   private:
    struct Slot {
      quint32 hash = 0;
      quint32 position = 0;
    };
    void grow(size_t capacity);
    std::vector<Slot> _slots;
    size_t _count = 0;
  };

  struct ChatIndex {
    // Positions by (creation time, position).
    std::vector<quint32> byTime;
    // Indexable rows without a search entry, in the same order.
    std::vector<quint32> unindexed;
    // The smallest position in `unindexed`, -1 when it is empty.
    qint64 firstUnindexed = -1;
    quint64 revision = 0;
  };

  const LocalMessageRow& at(qint64 position) const { return _rows.at(position); }
  LocalMessageRow& mutableAt(qint64 position);
  quint32 shared(QByteArrayView text);
  // Appends a row whose id is `id`, its slot made ready; the new position.
  qint64 appendRow(LocalMessageRow row, QByteArrayView id);
  LocalMessageRow rowOf(const LocalMessageRecord& record);
  static quint32 idHash(QByteArrayView id);
  bool before(qint64 a, qint64 b) const;
  void insertSorted(std::vector<quint32>& keys, qint64 position) const;
  void eraseSorted(std::vector<quint32>& keys, qint64 position) const;
  // The first key created at or after `millis` (strictly after when `after`).
  std::vector<quint32>::const_iterator timeBound(const std::vector<quint32>& keys, qint64 millis,
                                                 bool after) const;
  // Whether the filter, its time bound aside, takes the row.
  bool takes(const LocalMessageRow& row, const LocalRowFilter& filter,
             const QList<QByteArray>& excluded) const;
  std::optional<qint64> firstPosition(QByteArrayView chatId, QByteArrayView messageId) const;
  const ChatIndex* chatIndex(const QString& chatId) const;
  void indexRow(qint64 position);
  void unindexRow(qint64 position);
  void removeAt(qint64 position);
  void setFirstUnindexed(quint32 chat, ChatIndex& index, qint64 first);
  void compactIfSparse();
  QList<LocalMessageRecord> collect(const std::vector<qint64>& positions) const {
    return _rows.records(positions);
  }

  LocalMessageRows _rows;
  qsizetype _live = 0;
  // The places of loaded texts until the file is attached.
  std::shared_ptr<LocalFileSpans> _loading;
  QHash<QByteArray, quint32> _textIndex;
  IdIndex _byId;
  QHash<quint32, ChatIndex> _byChat;
  // (position of the chat's first unindexed row, chat)
  std::set<std::pair<qint64, quint32>> _firstUnindexed;
};

}  // namespace lumex
