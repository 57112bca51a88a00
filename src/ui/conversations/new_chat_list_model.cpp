/*
 * Supplies QML lists with keyed rows: setRows hands the old and new rows to the base class with a
 * key reader and value, the same function that answers role reads.
 */
#include "ui/conversations/new_chat_list_model.h"

namespace lumex {

QVariant NewChatListModel::value(const NewChatRow& row, int role) {
  switch (role) {
    case keyRole:
      return row.key;
    case kindRole:
      return row.kind;
    case titleRole:
      return row.title;
    case subtitleRole:
      return row.subtitle;
    case nameRole:
      return row.name;
    case checkedRole:
      return row.checked;
    case pickableRole:
      return row.pickable;
    default:
      return {};
  }
}

QHash<int, QByteArray> NewChatListModel::roleNames() const {
  // The checked role is called "ticked" in QML, so delegates must use that name.
  return {{keyRole, "key"},   {kindRole, "kind"},      {titleRole, "title"},      {subtitleRole, "subtitle"},
          {nameRole, "name"}, {checkedRole, "ticked"}, {pickableRole, "pickable"}};
}

void NewChatListModel::setRows(QList<NewChatRow> rows) {
  applyRows(
      _rows, std::move(rows), [](const NewChatRow& row) { return row.key; }, &NewChatListModel::value);
}

void NewChatListModel::setOffersAddContact(bool offered) {
  if (offered == _offersAddContact) return;
  _offersAddContact = offered;
  // The busy flag and this one share the signal, so a change of either makes bindings read both
  // again.
  emit busyChanged();
}

void NewChatListModel::setBusy(bool busy) {
  if (busy == _busy) return;
  _busy = busy;
  emit busyChanged();
}

}  // namespace lumex
