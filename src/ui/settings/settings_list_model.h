#pragma once
// The rows of the settings screens' short lists (devices, blocked numbers,
// saved accounts, palettes, profile photos), for a QML ListView or Repeater,
// keyed by what each row stands for (a device id, a number, a user id, a
// palette name, a photo path).

#include <QColor>
#include <QList>
#include <QQmlEngine>
#include <QString>

#include "ui/kit/keyed_list_model.h"

namespace lumex {

struct SettingsRow {
  QString key;
  QString title;
  QString subtitle;
  // An avatar text or a photo path, as the row uses it.
  QString picture;
  QColor color;
  // This device, the active account, the chosen palette, the active photo.
  bool marked = false;
  bool operator==(const SettingsRow&) const = default;
};

class SettingsListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from a settings screen")

 public:
  enum Role { keyRole = Qt::UserRole + 1, titleRole, subtitleRole, pictureRole, colorRole, markedRole };

  explicit SettingsListModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

  QHash<int, QByteArray> roleNames() const override;
  static QVariant value(const SettingsRow& row, int role);

  const QList<SettingsRow>& rows() const { return _rows; }
  void setRows(QList<SettingsRow> rows);

 private:
  QVariant rowValue(int row, int role) const override { return value(_rows[row], role); }

  QList<SettingsRow> _rows;
};

}  // namespace lumex
