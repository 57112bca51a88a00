#pragma once
// The profile settings screen's view state: the name, e-mail and code fields
// as typed, the photo strip, who sees the number, the e-mail change's code
// step and the one busy flag of a save, a code request or a confirmation.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <memory>

#include "platform/lifetime.h"
#include "ui/kit/popup_result.h"
#include "ui/settings/settings_list_model.h"
#include "ui/settings/settings_source.h"

namespace lumex {

class AccountSession;

class ProfileSettingsViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QString avatarPhoto READ avatarPhoto NOTIFY changed)
  Q_PROPERTY(QString avatarName READ avatarName NOTIFY changed)
  Q_PROPERTY(QString name READ name NOTIFY changed)
  Q_PROPERTY(QString email READ email NOTIFY changed)
  Q_PROPERTY(QString code READ code NOTIFY changed)
  Q_PROPERTY(lumex::SettingsListModel* photos READ photos CONSTANT)
  Q_PROPERTY(int visibility READ visibility NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool emailChanged READ emailChanged NOTIFY changed)
  Q_PROPERTY(QString emailHint READ emailHint NOTIFY changed)
  Q_PROPERTY(QString emailButtonText READ emailButtonText NOTIFY changed)
  Q_PROPERTY(QString emailError READ emailError NOTIFY changed)
  Q_PROPERTY(bool awaitingCode READ awaitingCode NOTIFY changed)
  Q_PROPERTY(QString codeHint READ codeHint NOTIFY changed)
  Q_PROPERTY(lumex::PopupResult* fileAnswer READ fileAnswer NOTIFY fileAsked)

 public:
  explicit ProfileSettingsViewModel(QObject* parent = nullptr);
  ProfileSettingsViewModel(ProfileSettingsSource* source, QObject* parent);
  ~ProfileSettingsViewModel() override;

  // Made by QML: the profile and account of its engine.
  void classBegin() override;
  void componentComplete() override {}

  QString avatarPhoto() const;
  QString avatarName() const;
  QString name() const { return _name; }
  QString email() const { return _email; }
  QString code() const { return _code; }
  SettingsListModel* photos() { return &_photos; }
  int visibility() const { return int(_visibility); }
  bool busy() const { return _busy; }
  bool emailChanged() const;
  QString emailHint() const;
  QString emailButtonText() const;
  QString emailError() const { return _emailError.value_or(QString()); }
  bool awaitingCode() const { return _awaitingCode; }
  QString codeHint() const { return _codeHint.value_or(QString()); }
  PopupResult* fileAnswer() const { return _fileAnswer.get(); }

  // The fields, on every edit.
  Q_INVOKABLE void setName(const QString& text);
  Q_INVOKABLE void setEmail(const QString& text);
  Q_INVOKABLE void setCode(const QString& text);
  Q_INVOKABLE void setVisibility(int value);
  Q_INVOKABLE void save() { saveProfile(); }
  Q_INVOKABLE void requestCode() { requestEmailCode(); }
  Q_INVOKABLE void confirmCode() { confirmEmailCode(); }
  Q_INVOKABLE void pickPhoto() { addPhoto(); }
  Q_INVOKABLE void makeAvatar(const QString& path) { setAvatarFromPhoto(path); }
  Q_INVOKABLE void removePhoto(const QString& path) { deletePhoto(path); }

  // What the actions run; tests await them.
  QCoro::Task<> refreshFromServer();
  QCoro::Task<> saveProfile();
  QCoro::Task<> requestEmailCode();
  QCoro::Task<> confirmEmailCode();
  QCoro::Task<> addPhoto();
  // The photo step after the file was chosen.
  QCoro::Task<> addPhotoFile(QString path);
  QCoro::Task<> setAvatarFromPhoto(QString path);
  QCoro::Task<> deletePhoto(QString path);

 signals:
  void changed();
  void fileAsked();
  void snack(const QString& text);

 private:
  // Reads the profile and follows the account's picture.
  void _start(ProfileSettingsSource* source, AccountSession* account);
  void _copyPhotos();
  void _setBusy(bool busy);
  QCoro::Task<> _adopt(QString email);

  ProfileSettingsSource* _source = nullptr;
  QString _name;
  QString _email;
  QString _code;
  QString _avatar;
  QString _currentEmail;
  PhoneVisibility _visibility = PhoneVisibility::contactsOnly;
  bool _emailEdited = false;
  bool _busy = false;
  bool _awaitingCode = false;
  QString _pendingEmail;
  std::optional<QString> _codeHint;
  std::optional<QString> _emailError;
  SettingsListModel _photos;
  std::unique_ptr<PopupResult> _fileAnswer;
  Lifetime _lifetime;
};

}  // namespace lumex
