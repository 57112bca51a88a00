#pragma once
// The group set-up screen: the title, the avatar, the add-members policy and
// the members already picked on the new-chat screen.

#include <QVariantList>

#include "ui/conversations/chat_setup_form.h"
#include "ui/conversations/new_chat_list_model.h"

namespace lumex {

class GroupSetupViewModel : public lumex::ChatSetupForm {
  Q_OBJECT
  QML_ELEMENT
  // The chosen members as maps of "name" and "phone", in the order given.
  Q_PROPERTY(QVariantList contacts READ contacts WRITE setContacts NOTIFY contactsChanged)
  Q_PROPERTY(QString membersTitle READ membersTitle NOTIFY contactsChanged)
  Q_PROPERTY(lumex::NewChatListModel* members READ members CONSTANT)
  Q_PROPERTY(
      bool onlyAdminsCanAdd READ onlyAdminsCanAdd WRITE setOnlyAdminsCanAdd NOTIFY onlyAdminsCanAddChanged)

 public:
  static inline const QString defaultAvatar = QStringLiteral("👥");
  static inline const QString emptyTitleText = QStringLiteral("Введите название группы");

  explicit GroupSetupViewModel(QObject* parent = nullptr);

  QVariantList contacts() const { return _contacts; }
  void setContacts(const QVariantList& contacts);
  QString membersTitle() const;
  NewChatListModel* members() { return &_members; }
  bool onlyAdminsCanAdd() const { return _onlyAdminsCanAdd; }
  void setOnlyAdminsCanAdd(bool value);

 signals:
  void contactsChanged();
  void onlyAdminsCanAddChanged();

 protected:
  bool onlyAdminsCanAddResult() const override { return _onlyAdminsCanAdd; }

 private:
  QVariantList _contacts;
  NewChatListModel _members;
  bool _onlyAdminsCanAdd = false;
};

}  // namespace lumex
