/*
 * Holds the overlay routes in opening order and wraps each change in the begin and end calls that
 * Qt's model contract asks for. Routes are found by id with a linear scan, and an id that matches
 * no row changes nothing.
 */
#include "ui/shell/route_overlay_model.h"

namespace lumex {

QVariant RouteOverlayModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= _entries.size()) return {};
  const Entry& entry = _entries[index.row()];
  switch (role) {
    case routeIdRole:
      return entry.routeId;
    case screenRole:
      return entry.screen;
    case propertiesRole:
      return entry.properties;
    default:
      return {};
  }
}

QHash<int, QByteArray> RouteOverlayModel::roleNames() const {
  return {{routeIdRole, "routeId"}, {screenRole, "screen"}, {propertiesRole, "properties"}};
}

void RouteOverlayModel::append(Entry entry) {
  const int row = int(_entries.size());
  beginInsertRows({}, row, row);
  _entries.append(std::move(entry));
  endInsertRows();
}

void RouteOverlayModel::remove(int routeId) {
  for (int row = 0; row < _entries.size(); ++row) {
    if (_entries[row].routeId != routeId) continue;
    beginRemoveRows({}, row, row);
    _entries.removeAt(row);
    endRemoveRows();
    return;
  }
}

void RouteOverlayModel::clear() {
  // On an empty list the last row would be -1, which is no valid range for beginRemoveRows.
  if (_entries.isEmpty()) return;
  beginRemoveRows({}, 0, int(_entries.size()) - 1);
  _entries.clear();
  endRemoveRows();
}

}  // namespace lumex
