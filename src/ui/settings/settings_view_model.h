#pragma once
// The settings page's view state: the account's row, palette and chat
// background, the notification and call switches, the devices section with
// its recovery, and the account's deletion. Every value is read anew from the
// source at each redraw; the page keeps only what it is asking the user.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QQmlEngine>
#include <QQmlParserStatus>
#include <QUrl>
#include <memory>

#include "platform/lifetime.h"
#include "ui/kit/popup_result.h"
#include "ui/settings/settings_list_model.h"
#include "ui/settings/settings_source.h"

class QMediaDevices;

namespace lumex {

class AccountSession;

class SettingsViewModel : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT
  Q_PROPERTY(QString profileName READ profileName NOTIFY changed)
  Q_PROPERTY(QString profileSubtitle READ profileSubtitle NOTIFY changed)
  Q_PROPERTY(QString avatar READ avatar NOTIFY changed)
  Q_PROPERTY(QString paletteName READ paletteName NOTIFY changed)
  Q_PROPERTY(QString paletteLabel READ paletteLabel NOTIFY changed)
  Q_PROPERTY(QColor paletteColor READ paletteColor NOTIFY changed)
  Q_PROPERTY(lumex::SettingsListModel* palettes READ palettes CONSTANT)
  Q_PROPERTY(QString backgroundPath READ backgroundPath NOTIFY changed)
  Q_PROPERTY(QUrl backgroundUrl READ backgroundUrl NOTIFY changed)
  Q_PROPERTY(bool notifyMessages READ notifyMessages NOTIFY changed)
  Q_PROPERTY(bool notifyCalls READ notifyCalls NOTIFY changed)
  Q_PROPERTY(bool notifySounds READ notifySounds NOTIFY changed)
  Q_PROPERTY(bool plaintextAllowed READ plaintextAllowed NOTIFY changed)
  Q_PROPERTY(int previewPolicy READ previewPolicy NOTIFY changed)
  Q_PROPERTY(bool blockUnknownCallers READ blockUnknownCallers NOTIFY changed)
  Q_PROPERTY(bool blockCallsNotInContacts READ blockCallsNotInContacts NOTIFY changed)
  Q_PROPERTY(bool recordCalls READ recordCalls NOTIFY changed)
  Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
  // The default microphone and camera of this desktop ("Не найден" when
  // there is none); they follow devices plugged in or out.
  Q_PROPERTY(QString microphoneName READ microphoneName NOTIFY mediaDevicesChanged)
  Q_PROPERTY(QString cameraName READ cameraName NOTIFY mediaDevicesChanged)
  Q_PROPERTY(lumex::SettingsListModel* devices READ devices CONSTANT)
  Q_PROPERTY(bool devicesLoading READ devicesLoading NOTIFY changed)
  Q_PROPERTY(bool hasOtherDevices READ hasOtherDevices NOTIFY changed)
  Q_PROPERTY(lumex::PopupResult* confirmAnswer READ confirmAnswer NOTIFY confirmChanged)
  Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY confirmChanged)
  Q_PROPERTY(QString confirmText READ confirmText NOTIFY confirmChanged)
  Q_PROPERTY(QString confirmButton READ confirmButton NOTIFY confirmChanged)
  Q_PROPERTY(lumex::PopupResult* renameAnswer READ renameAnswer NOTIFY renameChanged)
  Q_PROPERTY(QString renameText READ renameText NOTIFY renameChanged)
  Q_PROPERTY(lumex::PopupResult* paletteAnswer READ paletteAnswer NOTIFY paletteAsked)
  Q_PROPERTY(lumex::PopupResult* fileAnswer READ fileAnswer NOTIFY fileAsked)

 public:
  // Over the installed source.
  explicit SettingsViewModel(QObject* parent = nullptr);
  SettingsViewModel(SettingsSource* source, QObject* parent);
  ~SettingsViewModel() override;

  // Made by QML: the settings and account of its engine.
  void classBegin() override;
  void componentComplete() override {}

  QString profileName() const;
  QString profileSubtitle() const;
  QString avatar() const;
  QString paletteName() const;
  QString paletteLabel() const;
  QColor paletteColor() const;
  SettingsListModel* palettes() { return &_palettes; }
  QString backgroundPath() const;
  QUrl backgroundUrl() const;
  bool notifyMessages() const { return _settings.notifyMessages; }
  bool notifyCalls() const { return _settings.notifyCalls; }
  bool notifySounds() const { return _settings.notifySounds; }
  bool plaintextAllowed() const { return _settings.plaintextAllowed; }
  int previewPolicy() const { return _settings.previewPolicy; }
  bool blockUnknownCallers() const { return _settings.blockUnknownCallers; }
  bool blockCallsNotInContacts() const { return _settings.blockCallsNotInContacts; }
  bool recordCalls() const { return _settings.recordCalls; }
  QString appVersion() const;
  QString microphoneName() const;
  QString cameraName() const;
  SettingsListModel* devices() { return &_devices; }
  bool devicesLoading() const { return _devicesLoading; }
  bool hasOtherDevices() const;
  PopupResult* confirmAnswer() const { return _confirmAnswer.get(); }
  QString confirmTitle() const { return _confirmTitle; }
  QString confirmText() const { return _confirmText; }
  QString confirmButton() const { return _confirmButton; }
  PopupResult* renameAnswer() const { return _renameAnswer.get(); }
  QString renameText() const { return _renameText; }
  PopupResult* paletteAnswer() const { return _paletteAnswer.get(); }
  PopupResult* fileAnswer() const { return _fileAnswer.get(); }

  Q_INVOKABLE void openProfile();
  Q_INVOKABLE void openBlockedContacts();
  Q_INVOKABLE void openCallRecordings();
  Q_INVOKABLE void choosePalette() { askPalette(); }
  Q_INVOKABLE void pickBackground() { chooseBackground(); }
  Q_INVOKABLE void resetBackground() { clearBackground(); }
  Q_INVOKABLE void setSwitch(int which, bool on) { changeSwitch(SettingsSwitch(which), on); }
  Q_INVOKABLE void setPreviewPolicy(int policy) { changePreviewPolicy(policy); }
  Q_INVOKABLE void deleteAccount() { askDeleteAccount(); }
  Q_INVOKABLE void refreshDevices() { reloadDevices(); }
  Q_INVOKABLE void renameDevice(const QString& deviceId) { askRenameDevice(deviceId); }
  Q_INVOKABLE void revokeDevice(const QString& deviceId) { askRevokeDevice(deviceId); }
  Q_INVOKABLE void signOutOtherDevices() { askSignOutOthers(); }
  Q_INVOKABLE void recoverAfterCompromise() { askRecovery(); }

  // What the actions run; tests await them.
  QCoro::Task<> startUp();
  QCoro::Task<> askPalette();
  QCoro::Task<> chooseBackground();
  // The background from a picked file, as chooseBackground goes on.
  QCoro::Task<> applyBackgroundFile(QString path);
  QCoro::Task<> clearBackground();
  QCoro::Task<> changeSwitch(SettingsSwitch which, bool on);
  QCoro::Task<> changePreviewPolicy(int policy);
  QCoro::Task<> askDeleteAccount();
  QCoro::Task<> reloadDevices();
  QCoro::Task<> askRenameDevice(QString deviceId);
  QCoro::Task<> askRevokeDevice(QString deviceId);
  QCoro::Task<> askSignOutOthers();
  QCoro::Task<> askRecovery();
  // Reads every value anew and redraws.
  void refresh();

 signals:
  void mediaDevicesChanged();
  void changed();
  void confirmChanged();
  void renameChanged();
  void paletteAsked();
  void fileAsked();
  // A short message for a snack bar.
  void snack(const QString& text);

 private:
  // Starts over the settings port and follows the account's changes.
  void _start(SettingsSource* source, AccountSession* account);
  QCoro::Task<bool> _confirm(QString title, QString text, QString button);
  QCoro::Task<> _openProfileAndRefresh();

  SettingsSource* _source = nullptr;
  NotificationSettings _settings;
  SettingsListModel _palettes;
  SettingsListModel _devices;
  bool _devicesLoading = false;
  std::unique_ptr<PopupResult> _confirmAnswer;
  QString _confirmTitle;
  QString _confirmText;
  QString _confirmButton;
  std::unique_ptr<PopupResult> _renameAnswer;
  QString _renameText;
  std::unique_ptr<PopupResult> _paletteAnswer;
  std::unique_ptr<PopupResult> _fileAnswer;
  QList<QMetaObject::Connection> _accountConnections;
  // Work that waited checks this: the page may have closed meanwhile.
  // Tells of microphones and cameras plugged in or out.
  QMediaDevices* _mediaDevices = nullptr;
  Lifetime _lifetime;
};

}  // namespace lumex
