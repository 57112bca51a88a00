#pragma once
// The contacts screen's rows, for a QML ListView, keyed by the contact's
// phone number (unique among saved contacts).

#include <QList>
#include <QQmlEngine>

#include "features/settings/domain/contact_entry.h"
#include "ui/kit/keyed_list_model.h"

namespace lumex {

class ContactListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from the contacts screen")

 public:
  enum Role {
    phoneRole = Qt::UserRole + 1,
    nameRole,
    isInAppRole,
    inviteSentRole,
    avatarUrlRole,
    userIdRole,
    // The row's own button: "Начать диалог", "Пригласить снова" or "Позвать".
    actionTextRole,
  };

  explicit ContactListModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

  QHash<int, QByteArray> roleNames() const override;
  static QVariant value(const ContactEntry& row, int role);
  static QString actionText(const ContactEntry& contact);

  const QList<ContactEntry>& rows() const { return _rows; }
  void setRows(QList<ContactEntry> rows);

 private:
  QVariant rowValue(int row, int role) const override { return value(_rows[row], role); }

  QList<ContactEntry> _rows;
};

}  // namespace lumex
