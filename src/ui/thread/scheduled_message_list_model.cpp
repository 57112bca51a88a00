/*
 * Maps a row's fields to the roles QML reads and passes each new list to the keyed base. That call
 * names the item id as the key and hands over the same value function that serves reads of a
 * single row.
 */
#include "ui/thread/scheduled_message_list_model.h"

namespace lumex {

QVariant ScheduledMessageListModel::value(const ScheduledMessageRow& row, int role) {
  switch (role) {
    case itemIdRole:
      return row.itemId;
    case previewRole:
      return row.preview;
    case dueRole:
      return row.due;
    default:
      // An unknown role gives an invalid QVariant.
      return {};
  }
}

QHash<int, QByteArray> ScheduledMessageListModel::roleNames() const {
  return {{itemIdRole, "itemId"}, {previewRole, "preview"}, {dueRole, "due"}};
}

void ScheduledMessageListModel::setRows(QList<ScheduledMessageRow> rows) {
  applyRows(
      _rows, std::move(rows), [](const ScheduledMessageRow& row) { return row.itemId; },
      &ScheduledMessageListModel::value);
}

}  // namespace lumex
