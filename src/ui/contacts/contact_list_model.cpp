/*
 * Turns contact entries into the roles a QML list reads, with setRows passing new rows to the
 * keyed base model.
 */
#include "ui/contacts/contact_list_model.h"

namespace lumex {

// Being in the app is checked first, so such a contact gets the chat label even if an invitation
// was once sent.
QString ContactListModel::actionText(const ContactEntry& contact) {
  if (contact.isInApp) return QStringLiteral("Начать диалог");
  return contact.inviteSentBySms ? QStringLiteral("Пригласить снова") : QStringLiteral("Позвать");
}

QVariant ContactListModel::value(const ContactEntry& row, int role) {
  switch (role) {
    case phoneRole:
      return row.phone;
    case nameRole:
      return row.name;
    case isInAppRole:
      return row.isInApp;
    case inviteSentRole:
      return row.inviteSentBySms;
    case avatarUrlRole:
      // A missing address or user id becomes an empty string, so the role still yields a string.
      return row.avatarUrl.value_or(QString());
    case userIdRole:
      return row.userId.value_or(QString());
    case actionTextRole:
      return actionText(row);
    default:
      return {};
  }
}

QHash<int, QByteArray> ContactListModel::roleNames() const {
  return {{phoneRole, "phone"},           {nameRole, "name"},           {isInAppRole, "isInApp"},
          {inviteSentRole, "inviteSent"}, {avatarUrlRole, "avatarUrl"}, {userIdRole, "userId"},
          {actionTextRole, "actionText"}};
}

void ContactListModel::setRows(QList<ContactEntry> rows) {
  // A new name keeps the row's key; a new number makes it another row.
  applyRows(
      _rows, std::move(rows), [](const ContactEntry& row) { return row.phone; }, &ContactListModel::value);
}

}  // namespace lumex
