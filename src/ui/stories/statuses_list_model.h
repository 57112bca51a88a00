#pragma once
// The rows of the stories screen below the own tile: the section titles
// "Недавние обновления" and "Просмотренные", one tile per author bucket,
// and the empty text.

#include <QList>
#include <QQmlEngine>

#include "features/stories/story_models.h"
#include "ui/kit/keyed_list_model.h"

namespace lumex {

class StatusesListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from the stories screen")

 public:
  enum class RowKind { Section, Bucket, Empty };
  Q_ENUM(RowKind)
  enum Role {
    kindRole = Qt::UserRole + 1,
    keyRole,
    titleRole,
    subtitleRole,
    avatarRole,
    authorUserIdRole,
    hasUnseenRole,
    unseenCountRole,
    barsRole,
    bucketIndexRole,
  };

  struct Row {
    RowKind kind = RowKind::Section;
    QString key;
    QString title;
    QString subtitle;
    QString avatar;
    QString authorUserId;
    bool hasUnseen = false;
    int unseenCount = 0;
    QList<int> bars;
    int bucketIndex = -1;

    friend bool operator==(const Row&, const Row&) = default;
  };

  static inline const QString recentTitle = QStringLiteral("Недавние обновления");
  static inline const QString seenTitle = QStringLiteral("Просмотренные");
  static inline const QString emptyText = QStringLiteral("Пока нет обновлений от контактов");

  explicit StatusesListModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

  QHash<int, QByteArray> roleNames() const override;
  const QList<Row>& rows() const { return _rows; }
  // Unseen buckets under the first title, the others under the second, in
  // the buckets' order; `viewerId` counts the unseen stories.
  void setBuckets(const QList<StoryBucket>& buckets, const QString& viewerId);

  // The heights of the signature's three bars for `unseen` stories.
  static QList<int> barHeights(int unseen);
  // "2 сторис · 07.03 09:05" for stories oldest first.
  static QString countAndTime(const QList<StoryItem>& stories);

 protected:
  int delegateKindRole() const override { return kindRole; }

 private:
  QVariant rowValue(int row, int role) const override { return value(_rows[row], role); }
  static QVariant value(const Row& row, int role);

  QList<Row> _rows;
};

}  // namespace lumex
