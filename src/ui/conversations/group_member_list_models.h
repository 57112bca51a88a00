#pragma once
// The group settings screen's two lists: the members, keyed by phone, and
// the contacts offered in the add-from-contacts dialog, keyed by phone.

#include <QList>
#include <QQmlEngine>

#include "ui/kit/keyed_list_model.h"

namespace lumex {

// One member of the group as the screen shows it.
struct GroupMemberRow {
  QString phone;
  // The saved contact's name, else the phone.
  QString name;
  bool inApp = false;
  // An admin may remove anyone but themself.
  bool removable = false;
  // The user's own row: "Вы", with no contact of its own to tell whether
  // the app is used.
  bool own = false;

  friend bool operator==(const GroupMemberRow&, const GroupMemberRow&) = default;
};

class GroupMemberListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from the group settings")

 public:
  enum Role { phoneRole = Qt::UserRole + 1, nameRole, inAppRole, removableRole, ownRole };

  explicit GroupMemberListModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

  QHash<int, QByteArray> roleNames() const override;
  static QVariant value(const GroupMemberRow& row, int role);

  const QList<GroupMemberRow>& rows() const { return _rows; }
  void setRows(QList<GroupMemberRow> rows);

 private:
  QVariant rowValue(int row, int role) const override { return value(_rows[row], role); }

  QList<GroupMemberRow> _rows;
};

// One contact in the add dialog.
struct ContactPickRow {
  QString phone;
  QString name;
  bool checked = false;
  // Only a contact who uses the app and is not a member yet can be ticked.
  bool selectable = false;
  // "Уже в группе", "Есть в приложении" or "Нет в приложении".
  QString badge;
  // The SMS invitation's button text; empty when there is none.
  QString inviteText;

  friend bool operator==(const ContactPickRow&, const ContactPickRow&) = default;
};

class ContactPickListModel : public KeyedListModel {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("rows come from the add-from-contacts dialog")

 public:
  enum Role {
    phoneRole = Qt::UserRole + 1,
    nameRole,
    checkedRole,
    selectableRole,
    badgeRole,
    inviteTextRole
  };

  explicit ContactPickListModel(QObject* parent = nullptr) : KeyedListModel(parent) {}

  QHash<int, QByteArray> roleNames() const override;
  static QVariant value(const ContactPickRow& row, int role);

  const QList<ContactPickRow>& rows() const { return _rows; }
  void setRows(QList<ContactPickRow> rows);

 private:
  QVariant rowValue(int row, int role) const override { return value(_rows[row], role); }

  QList<ContactPickRow> _rows;
};

}  // namespace lumex
