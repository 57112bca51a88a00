#pragma once
// The stories strip for a horizontal ListView: the user's own circle first,
// then one circle per author, keyed by author.

#include <QList>
#include <QQmlEngine>

#include "ui/kit/keyed_list_model.h"
#include "ui/shell/story_source.h"

namespace lumex {

class StoryStripListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from the chat list's view-model")

 public:
  // What a row draws; QML chooses the delegate by it.
  enum class RowKind { OwnStory, AuthorStories };
  Q_ENUM(RowKind)
  enum Role {
    kindRole = Qt::UserRole + 1,
    authorUserIdRole,
    authorDisplayNameRole,
    authorAvatarUrlRole,
    hasUnseenRole
  };

  explicit StoryStripListModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

  QHash<int, QByteArray> roleNames() const override;

  // The own circle, then `buckets` in their order.
  void setBuckets(const QList<StoryBucket>& buckets);

 private:
  struct Row {
    RowKind kind = RowKind::OwnStory;
    StoryBucket bucket;

    friend bool operator==(const Row&, const Row&) = default;
  };
  static QVariant value(const Row& row, int role);
  QVariant rowValue(int row, int role) const override { return value(_rows[row], role); }
  int delegateKindRole() const override { return kindRole; }

  QList<Row> _rows;
};

}  // namespace lumex
