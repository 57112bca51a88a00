/*
 * Holds the members picked for a new group and the add policy on top of the shared set-up form.
 * Setting the contacts rebuilds the list rows and renews the count in the heading, and the form
 * reads the policy through onlyAdminsCanAddResult.
 */
#include "ui/conversations/group_setup_view_model.h"

#include <QHash>

namespace lumex {

GroupSetupViewModel::GroupSetupViewModel(QObject* parent)
    : ChatSetupForm(defaultAvatar, emptyTitleText, parent) {}

void GroupSetupViewModel::setContacts(const QVariantList& contacts) {
  _contacts = contacts;
  QList<NewChatRow> rows;
  QHash<QString, int> seen;
  for (const QVariant& entry : contacts) {
    const QVariantMap contact = entry.toMap();
    const QString name = contact.value(QStringLiteral("name")).toString();
    const QString phone = contact.value(QStringLiteral("phone")).toString();
    const QString base = QStringLiteral("member:") + phone + QChar(0) + name;
    // Repeated entries need distinct row keys: the first keeps the base, the second gets a null
    // character and "1" appended, the third "2".
    const int occurrence = seen[base]++;
    const QString key = occurrence > 0 ? base + QChar(0) + QString::number(occurrence) : base;
    rows.append(NewChatRow{key, NewChatListModel::Contact, name, phone, name, false});
  }
  _members.setRows(std::move(rows));
  emit contactsChanged();
}

QString GroupSetupViewModel::membersTitle() const {
  return QStringLiteral("Участники (") + QString::number(_contacts.size()) + QStringLiteral(")");
}

void GroupSetupViewModel::setOnlyAdminsCanAdd(bool value) {
  if (value == _onlyAdminsCanAdd) return;
  _onlyAdminsCanAdd = value;
  emit onlyAdminsCanAddChanged();
}

}  // namespace lumex
