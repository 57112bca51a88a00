#pragma once
// The add-from-contacts dialog of the group settings: the account's contacts
// filtered by a search text, a selection of phones that only contacts who
// use the app and are not members yet can join, and SMS invitations for
// those who do not use the app. The group settings make one per opening and
// read `selection` when "Добавить" answers.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QSet>
#include <QStringList>
#include <memory>

#include "platform/lifetime.h"
#include "ui/conversations/group_member_list_models.h"

namespace lumex {

class GroupSettingsSource;

class AddFromContactsViewModel : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the group settings")
  Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
  Q_PROPERTY(lumex::ContactPickListModel* contacts READ contacts CONSTANT)
  Q_PROPERTY(bool empty READ empty NOTIFY rowsChanged)
  Q_PROPERTY(QStringList selection READ selection NOTIFY rowsChanged)

 public:
  static inline const QString memberBadge = QStringLiteral("Уже в группе");
  static inline const QString inAppBadge = QStringLiteral("Есть в приложении");
  static inline const QString notInAppBadge = QStringLiteral("Нет в приложении");
  static inline const QString inviteText = QStringLiteral("Пригласить по SMS");
  static inline const QString inviteAgainText = QStringLiteral("Пригласить снова");

  // `members` are the group's phones as listed, in normal form.
  AddFromContactsViewModel(GroupSettingsSource& source, QStringList members, QObject* parent = nullptr);
  ~AddFromContactsViewModel() override;

  QString searchText() const { return _searchText; }
  void setSearchText(const QString& text);
  ContactPickListModel* contacts() { return &_rows; }
  bool empty() const { return _rows.rowCount() == 0; }
  // The ticked phones in the order of the contacts.
  QStringList selection() const;

  // Ticks or unticks a contact who uses the app and is not a member; others
  // stay as they are.
  Q_INVOKABLE void toggle(const QString& phone);
  Q_INVOKABLE void invite(const QString& phone);
  Q_INVOKABLE void refresh();
  QCoro::Task<> inviteBySms(QString phone);

 signals:
  void searchTextChanged();
  void rowsChanged();

 private:
  void _rebuild();

  GroupSettingsSource& _source;
  QSet<QString> _members;
  QSet<QString> _selected;
  QString _searchText;
  ContactPickListModel _rows;
  Lifetime _lifetime;
};

}  // namespace lumex
