#pragma once
// The group (or channel) settings: the title, the avatar and the add policy,
// kept here until "Сохранить"; the members with removal for admins; adding
// members from the contacts; leaving. QML binds chatId, title, avatar and
// isChannel; the screen starts once they are set.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QStringList>
#include <memory>
#include <optional>

#include "platform/lifetime.h"
#include "ui/conversations/add_from_contacts_view_model.h"
#include "ui/conversations/group_member_list_models.h"
#include "ui/kit/popup_result.h"

namespace lumex {

class GroupSettingsSource;

class GroupSettingsViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  QML_ELEMENT
  Q_INTERFACES(QQmlParserStatus)
  Q_PROPERTY(QString chatId READ chatId WRITE setChatId NOTIFY inputsChanged)
  Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY inputsChanged)
  Q_PROPERTY(bool isChannel READ isChannel WRITE setIsChannel NOTIFY inputsChanged)
  // The avatar text: the one given, or "img:" and a file chosen here.
  Q_PROPERTY(QString avatar READ avatar WRITE setAvatar NOTIFY avatarChanged)
  Q_PROPERTY(
      bool onlyAdminsCanAdd READ onlyAdminsCanAdd WRITE setOnlyAdminsCanAdd NOTIFY onlyAdminsCanAddChanged)
  Q_PROPERTY(lumex::GroupMemberListModel* members READ members CONSTANT)
  Q_PROPERTY(bool noMembers READ noMembers NOTIFY membersChanged)
  Q_PROPERTY(QString screenTitle READ screenTitle NOTIFY inputsChanged)
  Q_PROPERTY(QString titleLabel READ titleLabel NOTIFY inputsChanged)
  Q_PROPERTY(QString leaveText READ leaveText NOTIFY inputsChanged)
  // The confirmation dialog shown now (removing a member, leaving).
  Q_PROPERTY(lumex::PopupResult* confirmAnswer READ confirmAnswer NOTIFY confirmChanged)
  Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY confirmChanged)
  Q_PROPERTY(QString confirmText READ confirmText NOTIFY confirmChanged)
  Q_PROPERTY(QString confirmButton READ confirmButton NOTIFY confirmChanged)
  // The image file chooser, answered with the file's URL.
  Q_PROPERTY(lumex::PopupResult* pickerAnswer READ pickerAnswer NOTIFY pickerChanged)
  // The add-from-contacts dialog while it is open, answered with the phones.
  Q_PROPERTY(lumex::AddFromContactsViewModel* addDialog READ addDialog NOTIFY addDialogChanged)
  Q_PROPERTY(lumex::PopupResult* addAnswer READ addAnswer NOTIFY addDialogChanged)

 public:
  explicit GroupSettingsViewModel(QObject* parent = nullptr);
  explicit GroupSettingsViewModel(GroupSettingsSource& source, QObject* parent = nullptr);
  ~GroupSettingsViewModel() override;

  QString chatId() const { return _chatId; }
  void setChatId(const QString& chatId);
  QString title() const { return _title; }
  void setTitle(const QString& title);
  bool isChannel() const { return _isChannel; }
  void setIsChannel(bool isChannel);
  QString avatar() const { return _avatar; }
  void setAvatar(const QString& avatar);
  bool onlyAdminsCanAdd() const { return _onlyAdminsCanAdd; }
  void setOnlyAdminsCanAdd(bool only);
  GroupMemberListModel* members() { return &_members; }
  bool noMembers() const { return _members.rowCount() == 0; }
  QString screenTitle() const;
  QString titleLabel() const;
  QString leaveText() const;
  QString kindWord() const;

  PopupResult* confirmAnswer() const { return _confirmAnswer.get(); }
  QString confirmTitle() const { return _confirmTitle; }
  QString confirmText() const { return _confirmText; }
  QString confirmButton() const { return _confirmButton; }
  PopupResult* pickerAnswer() const { return _pickerAnswer.get(); }
  AddFromContactsViewModel* addDialog() const { return _addDialog.get(); }
  PopupResult* addAnswer() const { return _addAnswer.get(); }

  // Made by QML: the group settings port of its engine, or the stand-in.
  void classBegin() override;
  void componentComplete() override { start(); }
  // Reads the policy, then the own phone and the members; once only.
  void start();

  Q_INVOKABLE void pickAvatar();
  Q_INVOKABLE void save();
  Q_INVOKABLE void confirmRemove(const QString& phone);
  Q_INVOKABLE void confirmLeave();
  Q_INVOKABLE void addFromContacts();

  QCoro::Task<> load();
  QCoro::Task<> pickAndCropAvatar();
  QCoro::Task<> saveSettings();
  QCoro::Task<> removeMember(QString phone);
  QCoro::Task<> leave();
  QCoro::Task<> addMembers();

 signals:
  void inputsChanged();
  void avatarChanged();
  void onlyAdminsCanAddChanged();
  void membersChanged();
  void confirmChanged();
  void pickerChanged();
  void addDialogChanged();

 private:
  // Reads the chat through `source` and follows the server's notices of it.
  void _use(GroupSettingsSource& source);
  QCoro::Task<> _loadParticipants();
  QCoro::Task<> _followServer();
  QCoro::Task<std::optional<bool>> _confirm(QString title, QString text, QString button);
  void _showRows();

  GroupSettingsSource* _source = nullptr;
  QString _chatId;
  QString _title;
  // What the server's record said when last read, to tell the user's edits
  // from values that should follow it.
  QString _shownTitle;
  bool _shownOnlyAdmins = false;
  bool _isChannel = false;
  QString _avatar = QStringLiteral("👥");
  bool _onlyAdminsCanAdd = false;
  bool _started = false;
  QStringList _participants;
  std::optional<QString> _ownPhone;
  GroupMemberListModel _members;

  std::unique_ptr<PopupResult> _confirmAnswer;
  QString _confirmTitle;
  QString _confirmText;
  QString _confirmButton;
  std::unique_ptr<PopupResult> _pickerAnswer;
  std::unique_ptr<AddFromContactsViewModel> _addDialog;
  std::unique_ptr<PopupResult> _addAnswer;
  Lifetime _lifetime;
};

}  // namespace lumex
