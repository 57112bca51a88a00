/*
 * Maps call rows to the roles that QML delegates read. setRows hands the new list to applyRows
 * with the row key and the same value function that rowValue uses, so both read a row alike.
 */
#include "ui/callhistory/call_history_list_model.h"

namespace lumex {

QVariant CallHistoryListModel::value(const CallHistoryRow& row, int role) {
  switch (role) {
    case keyRole:
      return row.key;
    case chatIdRole:
      return row.chatId;
    case titleRole:
      return row.title;
    case subtitleRole:
      return row.subtitle;
    case isOutgoingRole:
      return row.isOutgoing;
    case videoRole:
      return row.video;
    case toneRole:
      return row.tone;
    // Unknown roles, Qt's built-in ones included, give an invalid QVariant.
    default:
      return {};
  }
}

QHash<int, QByteArray> CallHistoryListModel::roleNames() const {
  return {{keyRole, "key"},           {chatIdRole, "chatId"},         {titleRole, "title"},
          {subtitleRole, "subtitle"}, {isOutgoingRole, "isOutgoing"}, {videoRole, "video"},
          {toneRole, "tone"}};
}

void CallHistoryListModel::setRows(QList<CallHistoryRow> rows) {
  applyRows(
      _rows, std::move(rows), [](const CallHistoryRow& row) { return row.key; },
      &CallHistoryListModel::value);
}

}  // namespace lumex
