#pragma once
// The message rows of the local file in their stored order, with the indexes
// the queries use: by message id, by chat in time order, and the rows still
// lacking a search entry. Every query answers what a scan of the rows in
// order would.
//
// Rows sit in fixed-size chunks that are shared on copy, so a snapshot for
// the background writer costs a handful of pointer copies and a later change
// copies only the chunk it touches.

#include <QList>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include "features/chats/data/local_chat_records.h"

namespace lumex {

// The rows in stored order; removed rows are empty slots.
using LocalMessageRows = QList<QList<std::optional<LocalMessageRecord>>>;

class LocalMessageTable {
 public:
  // Creation time, then position in the stored order.
  using TimeKey = std::pair<qint64, qint64>;

  qsizetype size() const { return _live; }
  bool isEmpty() const { return _live == 0; }

  // Appends a row as it is (loading keeps repeated ids, as the file has them).
  void append(LocalMessageRecord record);
  // Removes every row with this message id, in any chat; true when one was.
  bool removeById(const QString& messageId);
  // The first row in stored order with both ids.
  const LocalMessageRecord* find(const QString& chatId, const QString& messageId) const;
  // Replaces the first row with both ids in place; false when there is none.
  // The replacement keeps id, chat and creation time.
  bool replace(const QString& chatId, const QString& messageId, LocalMessageRecord record);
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
  qsizetype countChat(const QString& chatId) const;
  // Indexable rows without a search entry, newest first, at most `limit`.
  QList<LocalMessageRecord> listWithoutSearchIndex(const QString& chatId, qsizetype limit) const;
  // Indexable rows with a search entry, newest first.
  QList<LocalMessageRecord> listWithSearchIndex(const QString& chatId) const;
  // Up to `limit` chats holding an indexable row without search entry, in
  // the stored order of each chat's first such row.
  QStringList chatIdsMissingSearchIndex(qsizetype limit) const;

  // A copy of the rows for the writer; shares storage until either side changes.
  const LocalMessageRows& rows() const { return _rows; }
  // Every live row in stored order.
  QList<LocalMessageRecord> toList() const;

 private:
  struct ChatIndex {
    std::set<TimeKey> byTime;
    // Indexable rows without a search entry, by time and by position.
    std::set<TimeKey> unindexed;
    std::set<qint64> unindexedPositions;
  };

  const LocalMessageRecord& at(qint64 position) const;
  std::optional<qint64> firstPosition(const QString& chatId, const QString& messageId) const;
  void indexRow(qint64 position, const LocalMessageRecord& record);
  void unindexRow(qint64 position, const LocalMessageRecord& record);
  void removeAt(qint64 position);
  void refreshFirstUnindexed(const QString& chatId, std::optional<qint64> before);
  void compactIfSparse();
  QList<LocalMessageRecord> collect(const std::vector<qint64>& positions) const;

  LocalMessageRows _rows;
  qint64 _used = 0;
  qsizetype _live = 0;
  QMultiHash<QString, qint64> _byId;
  std::unordered_map<QString, ChatIndex> _byChat;
  // (position of the chat's first unindexed row, chat id)
  std::set<std::pair<qint64, QString>> _firstUnindexed;
};

}  // namespace lumex
