/*
 * Turns a list of story buckets into rows led by the user's own circle and hands them to the keyed
 * base model, which is given a key and a role reader for each row.
 */
#include "ui/chatlist/story_strip_list_model.h"

namespace lumex {

QVariant StoryStripListModel::value(const Row& row, int role) {
  switch (role) {
    // An int: QML's enum values are ints, and a delegate choice compares them.
    case kindRole:
      return int(row.kind);
    case authorUserIdRole:
      return row.bucket.authorUserId;
    case authorDisplayNameRole:
      return row.bucket.authorDisplayName;
    case authorAvatarUrlRole:
      return row.bucket.authorAvatarUrl;
    case hasUnseenRole:
      return row.bucket.hasUnseen;
    // An unknown role reads as an invalid QVariant.
    default:
      return {};
  }
}

QHash<int, QByteArray> StoryStripListModel::roleNames() const {
  return {{kindRole, "kind"},
          {authorUserIdRole, "authorUserId"},
          {authorDisplayNameRole, "authorDisplayName"},
          {authorAvatarUrlRole, "authorAvatarUrl"},
          {hasUnseenRole, "hasUnseen"}};
}

void StoryStripListModel::setBuckets(const QList<StoryBucket>& buckets) {
  // A default Row is the own circle with an empty bucket, so even an empty list gives one row.
  QList<Row> rows{Row{}};
  for (const StoryBucket& bucket : buckets) rows.append({RowKind::AuthorStories, bucket});
  applyRows(
      _rows, std::move(rows),
      [](const Row& row) {
        // The prefix keeps an author whose id is "own" apart from the own circle.
        return row.kind == RowKind::OwnStory ? QStringLiteral("own")
                                             : QStringLiteral("author:") + row.bucket.authorUserId;
      },
      &StoryStripListModel::value);
}

}  // namespace lumex
