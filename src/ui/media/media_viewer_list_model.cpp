/*
 * Maps each viewer row to the roles a QML delegate reads. setRows() passes applyRows() the current
 * and the new list, with the row's key and value() as the ways to identify a row and read its
 * roles.
 */
#include "ui/media/media_viewer_list_model.h"

#include <QUrl>

#include "ui/media/media_image_provider.h"

namespace lumex {

QHash<int, QByteArray> MediaViewerListModel::roleNames() const {
  return {{pathRole, "path"},        {nameRole, "name"},         {kindRole, "kind"},
          {existsRole, "exists"},    {subtitleRole, "subtitle"}, {sourceRole, "source"},
          {readableRole, "readable"}};
}

QString MediaViewerListModel::subtitle(const MediaViewerRow& row) {
  // A file that is gone outranks its kind, so a missing video reads as unavailable.
  if (!row.exists) return QStringLiteral("Файл недоступен");
  switch (row.kind) {
    case MediaViewerRow::Kind::video:
      return QStringLiteral("Видео");
    case MediaViewerRow::Kind::image:
      return QStringLiteral("Изображение");
    case MediaViewerRow::Kind::document:
      break;
  }
  return QStringLiteral("Документ");
}

QVariant MediaViewerListModel::value(const MediaViewerRow& row, int role) {
  switch (role) {
    case pathRole:
      return row.path;
    case nameRole:
      return row.name;
    case kindRole:
      // Passed as a plain int that must match the model's own Kind enum: a video gives 1, which is
      // Video there.
      return int(row.kind);
    case existsRole:
      return row.exists;
    case subtitleRole:
      return subtitle(row);
    case readableRole:
      return row.readable;
    case sourceRole:
      // Built on each read and not stored in the row.
      return MediaImageProvider::sourceFor(row.path);
    default:
      return {};
  }
}

void MediaViewerListModel::setRows(QList<MediaViewerRow> rows) {
  applyRows(
      _rows, std::move(rows), [](const MediaViewerRow& row) { return row.key; },
      [](const MediaViewerRow& row, int role) { return value(row, role); });
}

}  // namespace lumex
