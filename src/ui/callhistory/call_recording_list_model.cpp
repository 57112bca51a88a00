/*
 * Answers role lookups for recording rows. setRows passes the new list to applyRows together with
 * the recording's key and value(), the same lookup rowValue uses; playing is an ordinary role, so
 * a play or stop also arrives here as a fresh list.
 */
#include "ui/callhistory/call_recording_list_model.h"

namespace lumex {

QVariant CallRecordingListModel::value(const CallRecordingRow& row, int role) {
  switch (role) {
    case keyRole:
      return row.key;
    case titleRole:
      return row.title;
    case subtitleRole:
      return row.subtitle;
    case playingRole:
      return row.playing;
    default:
      return {};
  }
}

QHash<int, QByteArray> CallRecordingListModel::roleNames() const {
  return {{keyRole, "key"}, {titleRole, "title"}, {subtitleRole, "subtitle"}, {playingRole, "playing"}};
}

void CallRecordingListModel::setRows(QList<CallRecordingRow> rows) {
  applyRows(
      _rows, std::move(rows), [](const CallRecordingRow& row) { return row.key; },
      &CallRecordingListModel::value);
}

}  // namespace lumex
