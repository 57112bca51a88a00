/*
 * Turns viewers and stories into keyed rows of key, title and subtitle, which setRows passes to
 * the keyed base model together with the old rows so that it can compare them.
 */
#include "ui/stories/story_sheet_list_model.h"

namespace lumex {

QHash<int, QByteArray> StorySheetListModel::roleNames() const {
  return {{keyRole, "key"}, {titleRole, "title"}, {subtitleRole, "subtitle"}};
}

// The row must be within _rows, as no bounds are checked here.
QVariant StorySheetListModel::rowValue(int row, int role) const {
  const StorySheetRow& r = _rows[row];
  switch (role) {
    case keyRole:
      return r.key;
    case titleRole:
      return r.title;
    case subtitleRole:
      return r.subtitle;
    default:
      return {};
  }
}

// Rows are matched by key, then compared role by role. The mapping in the second function has to
// agree with rowValue, so a new role belongs in both and in roleNames.
void StorySheetListModel::setRows(QList<StorySheetRow> rows) {
  applyRows(
      _rows, std::move(rows), [](const StorySheetRow& r) { return r.key; },
      [](const StorySheetRow& r, int role) -> QVariant {
        if (role == keyRole) return r.key;
        if (role == titleRole) return r.title;
        if (role == subtitleRole) return r.subtitle;
        return {};
      });
}

void StorySheetListModel::setViewers(const QList<StatusView>& viewers) {
  QList<StorySheetRow> rows;
  rows.reserve(viewers.size());
  for (qsizetype i = 0; i < viewers.size(); ++i) {
    // A viewer "u7" listed first and third gets the keys "0:u7" and "2:u7".
    const StatusView& view = viewers[i];
    // Keyed by position too: a server may name one viewer twice.
    rows.append(
        {QString::number(i) + QLatin1Char(':') + view.viewerId, view.viewerName, timeLabel(view.viewedAt)});
  }
  setRows(std::move(rows));
}

QString StorySheetListModel::timeLabel(const QDateTime& at) {
  // Shown in local time: a server time with a zone would otherwise read as
  // UTC.
  return at.toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
}

// Only a text story shows its own words: " Hi\n all " becomes "Hi all", and blank text falls back
// to the fixed label.
QString StorySheetListModel::storyTitle(const StoryItem& story) {
  switch (story.contentType) {
    case StoryContentType::image:
      return QStringLiteral("Фото");
    case StoryContentType::video:
      return QStringLiteral("Видео");
    case StoryContentType::text:
      break;
  }
  const QString text = story.text.value_or(QString()).simplified();
  return text.isEmpty() ? QStringLiteral("Текст") : text;
}

}  // namespace lumex
