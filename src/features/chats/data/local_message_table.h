#pragma once
// The message rows of the local file in their stored order, with the indexes
// the queries use: by message id, by chat in time order, and the rows still
// lacking a search entry. Every query answers what a scan of the rows in
// order would.
//
// Rows are held compactly: a row's own texts (id, body, search entry) as
// UTF-8 in one allocation, chat and sender ids shared between the rows that
// name them. Rows sit in fixed-size chunks that are shared on copy, so a
// snapshot for the background writer costs a handful of pointer copies and a
// later change copies only the chunk it touches. The indexes are sorted
// arrays, built in one pass after loading.

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "features/chats/data/local_chat_records.h"

namespace lumex {

// One stored message row.
struct LocalMessageRow {
  // The id, then the ciphertext, then the search entry, as UTF-8.
  QByteArray texts;
  QByteArray chatId;
  QByteArray senderId;
  qint64 createdAtMillis = 0;
  quint32 idSize = 0;
  quint32 ciphertextSize = 0;
  bool hasSearchIndexValue = false;
  bool isDeletedForMe = false;
  bool isDeletedForAll = false;

  QByteArrayView id() const { return QByteArrayView(texts).first(idSize); }
  QByteArrayView ciphertext() const { return QByteArrayView(texts).sliced(idSize, ciphertextSize); }
  // None when the row has no search entry (an empty one is kept as empty).
  std::optional<QByteArrayView> searchIndex() const {
    if (!hasSearchIndexValue) return std::nullopt;
    return QByteArrayView(texts).sliced(idSize + ciphertextSize);
  }
  bool isIndexable() const { return !isDeletedForMe && !isDeletedForAll && senderId != "system"; }
  bool lacksSearchEntry() const { return !hasSearchIndexValue || texts.size() == idSize + ciphertextSize; }
  LocalMessageRecord toRecord() const;
};

// The rows in stored order; removed rows are empty slots.
using LocalMessageRows = QList<QList<std::optional<LocalMessageRow>>>;

// What the content search reads of a chat's rows that have a search entry
// (the search text encrypted with the chat key), newest first: the rows
// themselves, shared with the table as its writer's snapshot is, so reading
// a chat's entries copies none of their bytes. Read-only, it may be read
// from any thread while the table goes on changing.
class LocalSearchEntries {
 public:
  LocalSearchEntries() = default;
  LocalSearchEntries(LocalMessageRows rows, std::vector<qint64> positions)
      : _rows(std::move(rows)), _positions(std::move(positions)) {}

  qsizetype size() const { return static_cast<qsizetype>(_positions.size()); }
  bool isEmpty() const { return _positions.empty(); }
  // As UTF-8.
  QByteArrayView messageId(qsizetype i) const { return row(i).id(); }
  QByteArrayView entry(qsizetype i) const { return *row(i).searchIndex(); }
  qint64 createdAtMillis(qsizetype i) const { return row(i).createdAtMillis; }

 private:
  const LocalMessageRow& row(qsizetype i) const;

  LocalMessageRows _rows;
  std::vector<qint64> _positions;
};

class LocalMessageTable {
 public:
  // Creation time, then position in the stored order.
  using TimeKey = std::pair<qint64, qint64>;

  qsizetype size() const { return _live; }
  bool isEmpty() const { return _live == 0; }

  // Appends a row as it is (loading keeps repeated ids, as the file has them).
  void append(const LocalMessageRecord& record);
  // Loading: rows are appended without indexing, then indexed at once.
  void appendLoaded(LocalMessageRow row);
  void buildIndexes();
  // The shared copy of a chat or sender id equal to `text`.
  QByteArray shared(QByteArrayView text);
  LocalMessageRow rowOf(const LocalMessageRecord& record);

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

 private:
  struct ChatIndex {
    // Sorted.
    std::vector<TimeKey> byTime;
    // Indexable rows without a search entry, sorted.
    std::vector<TimeKey> unindexed;
    // The smallest position in `unindexed`, -1 when it is empty.
    qint64 firstUnindexed = -1;
    quint64 revision = 0;
  };

  const LocalMessageRow& at(qint64 position) const;
  // Whether the filter, its time bound aside, takes the row.
  static bool takes(const LocalMessageRow& row, const LocalRowFilter& filter,
                    const QList<QByteArray>& excluded);
  std::optional<qint64> firstPosition(QByteArrayView chatId, QByteArrayView messageId) const;
  void indexRow(qint64 position, const LocalMessageRow& row);
  void unindexRow(qint64 position, const LocalMessageRow& row);
  void removeAt(qint64 position);
  void setFirstUnindexed(const QByteArray& chatId, ChatIndex& chat, qint64 first);
  void compactIfSparse();
  QList<LocalMessageRecord> collect(const std::vector<qint64>& positions) const;
  static size_t idHash(QByteArrayView id);

  LocalMessageRows _rows;
  qint64 _used = 0;
  qsizetype _live = 0;
  // Hash of the message id → positions; the row itself confirms the id.
  std::unordered_multimap<size_t, qint64> _byId;
  QHash<QByteArray, ChatIndex> _byChat;
  QSet<QByteArray> _sharedTexts;
  // (position of the chat's first unindexed row, chat id)
  std::set<std::pair<qint64, QByteArray>> _firstUnindexed;
};

}  // namespace lumex
