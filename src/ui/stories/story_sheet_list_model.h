#pragma once
// The rows of the stories' bottom sheets, keyed: who viewed a story (name
// and time) and the user's own stories with their view counts.

#include <QDateTime>
#include <QList>
#include <QQmlEngine>

#include "features/stories/story_models.h"
#include "ui/kit/keyed_list_model.h"

namespace lumex {

struct StorySheetRow {
  QString key;
  QString title;
  QString subtitle;

  friend bool operator==(const StorySheetRow&, const StorySheetRow&) = default;
};

class StorySheetListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from the stories screens")

 public:
  enum Role { keyRole = Qt::UserRole + 1, titleRole, subtitleRole };

  explicit StorySheetListModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

  QHash<int, QByteArray> roleNames() const override;
  const QList<StorySheetRow>& rows() const { return _rows; }
  void setRows(QList<StorySheetRow> rows);
  // One row per viewer, in the given order.
  void setViewers(const QList<StatusView>& viewers);

  // "07.03 09:05": day, month, hour and minute in the computer's local time.
  static QString timeLabel(const QDateTime& at);
  // The row title of an own story: its text on one line, "Текст", "Фото" or
  // "Видео".
  static QString storyTitle(const StoryItem& story);

 private:
  QVariant rowValue(int row, int role) const override;

  QList<StorySheetRow> _rows;
};

}  // namespace lumex
