#pragma once
// The media viewer's rows: one local file each, in the order given, with
// what the screen shows of it (name, kind, whether it is still there).

#include <QList>
#include <QQmlEngine>

#include "ui/kit/keyed_list_model.h"

namespace lumex {

struct MediaViewerRow {
  Q_GADGET
 public:
  enum class Kind { image, video, document };
  Q_ENUM(Kind)

  // The row's place in the list: the same file may be given twice.
  QString key;
  QString path;
  QString name;
  Kind kind = Kind::document;
  bool exists = false;
  // An image whose header names a format the app can decode; the rest show
  // the broken-picture tile without being handed to the decoder.
  bool readable = false;

  friend bool operator==(const MediaViewerRow&, const MediaViewerRow&) = default;
};

class MediaViewerListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from the media viewer")

 public:
  enum Kind { Image = int(MediaViewerRow::Kind::image), Video, Document };
  Q_ENUM(Kind)
  enum Role {
    pathRole = Qt::UserRole + 1,
    nameRole,
    kindRole,
    existsRole,
    // "Видео", "Изображение", "Документ", or "Файл недоступен".
    subtitleRole,
    // The file's URL, for an image to load.
    sourceRole,
    readableRole,
  };

  explicit MediaViewerListModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

  QHash<int, QByteArray> roleNames() const override;
  static QVariant value(const MediaViewerRow& row, int role);
  static QString subtitle(const MediaViewerRow& row);

  const QList<MediaViewerRow>& rows() const { return _rows; }
  void setRows(QList<MediaViewerRow> rows);

 private:
  QVariant rowValue(int row, int role) const override { return value(_rows[row], role); }

  QList<MediaViewerRow> _rows;
};

}  // namespace lumex
