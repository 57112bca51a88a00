/*
 * Turns the author buckets into one flat list of rows: a title, the unseen authors, a second
 * title, the seen authors and, without buckets, a text row. setBuckets builds the complete list
 * each time and hands it to applyRows with a key function, so an author's row keeps its identity
 * when it moves between the two groups. value() then serves single roles from a finished row.
 */
#include "ui/stories/statuses_list_model.h"

#include <algorithm>

#include "ui/stories/story_sheet_list_model.h"

namespace lumex {

QHash<int, QByteArray> StatusesListModel::roleNames() const {
  return {{kindRole, "kind"},           {keyRole, "key"},
          {titleRole, "title"},         {subtitleRole, "subtitle"},
          {avatarRole, "avatar"},       {authorUserIdRole, "authorUserId"},
          {hasUnseenRole, "hasUnseen"}, {unseenCountRole, "unseenCount"},
          {barsRole, "bars"},           {bucketIndexRole, "bucketIndex"}};
}

QVariant StatusesListModel::value(const Row& row, int role) {
  switch (role) {
    // An int: QML's enum values are ints, and a delegate choice compares them.
    case kindRole:
      return int(row.kind);
    case keyRole:
      return row.key;
    case titleRole:
      return row.title;
    case subtitleRole:
      return row.subtitle;
    case avatarRole:
      return row.avatar;
    case authorUserIdRole:
      return row.authorUserId;
    case hasUnseenRole:
      return row.hasUnseen;
    case unseenCountRole:
      return row.unseenCount;
    case barsRole:
      return QVariant::fromValue(row.bars);
    case bucketIndexRole:
      return row.bucketIndex;
    default:
      return {};
  }
}

// Each bar is 3 high plus 2 for each of up to three unseen stories, counted from one story later
// per bar. So 0 unseen gives 3, 3, 3; 2 gives 7, 5, 3; and 5 or more gives 9, 9, 9.
QList<int> StatusesListModel::barHeights(int unseen) {
  QList<int> bars;
  for (int i = 0; i < 3; ++i) bars.append(3 + 2 * std::min(3, std::max(0, unseen - i)));
  return bars;
}

QString StatusesListModel::countAndTime(const QList<StoryItem>& stories) {
  // Also keeps last() below from being called on an empty list.
  if (stories.isEmpty()) return {};
  return QString::number(stories.size()) + QStringLiteral(" сторис · ") +
         StorySheetListModel::timeLabel(stories.last().createdAt);
}

void StatusesListModel::setBuckets(const QList<StoryBucket>& buckets, const QString& viewerId) {
  QList<Row> recent;
  QList<Row> seen;
  for (qsizetype i = 0; i < buckets.size(); ++i) {
    const StoryBucket& bucket = buckets[i];
    Row row;
    row.kind = RowKind::Bucket;
    row.key = QStringLiteral("author:") + bucket.authorUserId;
    row.title = bucket.authorDisplayName;
    row.subtitle = countAndTime(bucket.stories);
    row.avatar = bucket.authorAvatarUrl;
    row.authorUserId = bucket.authorUserId;
    row.hasUnseen = bucket.hasUnseen;
    row.unseenCount = bucket.unseenCount(viewerId);
    row.bars = barHeights(row.unseenCount);
    // The position in the given list, not the row. For a seen A followed by an unseen B, B is
    // shown first but keeps index 1, which openStories needs to find it.
    row.bucketIndex = int(i);
    (bucket.hasUnseen ? recent : seen).append(row);
  }
  QList<Row> rows;
  rows.append({RowKind::Section, QStringLiteral("section:recent"), recentTitle});
  rows.append(recent);
  rows.append({RowKind::Section, QStringLiteral("section:seen"), seenTitle});
  rows.append(seen);
  // Both titles stay even when their groups are empty; this row comes after them.
  if (buckets.isEmpty()) rows.append({RowKind::Empty, QStringLiteral("empty"), emptyText});
  applyRows(
      _rows, std::move(rows), [](const Row& row) { return row.key; }, &StatusesListModel::value);
}

}  // namespace lumex
