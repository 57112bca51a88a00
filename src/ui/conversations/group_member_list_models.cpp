/*
 * Maps row fields to roles for the two lists and hands new rows to the shared applyRows together
 * with their key, the phone, and the same static value function that rowValue reads through.
 */
#include "ui/conversations/group_member_list_models.h"

namespace lumex {

// Role numbers hold for one model only: Qt::UserRole + 3 is inApp here but checked in the contact
// list.
QVariant GroupMemberListModel::value(const GroupMemberRow& row, int role) {
  switch (role) {
    case phoneRole:
      return row.phone;
    case nameRole:
      return row.name;
    case inAppRole:
      return row.inApp;
    case ownRole:
      return row.own;
    case removableRole:
      return row.removable;
    default:
      return {};
  }
}

QHash<int, QByteArray> GroupMemberListModel::roleNames() const {
  // A new role needs an entry here as well as in the enum and in value(), since QML delegates find
  // it by this name.
  return {{phoneRole, "phone"},
          {nameRole, "name"},
          {inAppRole, "inApp"},
          {removableRole, "removable"},
          {ownRole, "own"}};
}

void GroupMemberListModel::setRows(QList<GroupMemberRow> rows) {
  applyRows(
      _rows, std::move(rows), [](const GroupMemberRow& row) { return row.phone; },
      &GroupMemberListModel::value);
}

QVariant ContactPickListModel::value(const ContactPickRow& row, int role) {
  switch (role) {
    case phoneRole:
      return row.phone;
    case nameRole:
      return row.name;
    case checkedRole:
      return row.checked;
    case selectableRole:
      return row.selectable;
    case badgeRole:
      return row.badge;
    case inviteTextRole:
      return row.inviteText;
    // An unknown role gives an invalid QVariant.
    default:
      return {};
  }
}

QHash<int, QByteArray> ContactPickListModel::roleNames() const {
  return {{phoneRole, "phone"},           {nameRole, "name"},   {checkedRole, "checked"},
          {selectableRole, "selectable"}, {badgeRole, "badge"}, {inviteTextRole, "inviteText"}};
}

void ContactPickListModel::setRows(QList<ContactPickRow> rows) {
  applyRows(
      _rows, std::move(rows), [](const ContactPickRow& row) { return row.phone; },
      &ContactPickListModel::value);
}

}  // namespace lumex
