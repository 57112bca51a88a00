/*
 * Maps settings rows to the roles QML delegates read, and passes a new list to the base class with
 * the key that identifies a row.
 */
#include "ui/settings/settings_list_model.h"

namespace lumex {

QVariant SettingsListModel::value(const SettingsRow& row, int role) {
  switch (role) {
    case keyRole:
      return row.key;
    case titleRole:
      return row.title;
    case subtitleRole:
      return row.subtitle;
    case pictureRole:
      return row.picture;
    case colorRole:
      return row.color;
    case markedRole:
      return row.marked;
    default:
      return {};
  }
}

QHash<int, QByteArray> SettingsListModel::roleNames() const {
  return {{keyRole, "key"},         {titleRole, "title"}, {subtitleRole, "subtitle"},
          {pictureRole, "picture"}, {colorRole, "color"}, {markedRole, "marked"}};
}

void SettingsListModel::setRows(QList<SettingsRow> rows) {
  // The static value() also serves rowValue, so both paths give a role the same content.
  applyRows(
      _rows, std::move(rows), [](const SettingsRow& row) { return row.key; }, &SettingsListModel::value);
}

}  // namespace lumex
