#pragma once
// What the settings screens read and change: the account's profile, look and
// notification settings, its devices and blocked numbers, and the saved
// accounts of this computer. The service registry installs one object that
// answers all of them (RegistrySettingsSource); tests give the same over
// their own registry.

#include <qcoro/qcorotask.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "base/json/json.h"
#include "core/api/korvo_api_results.h"
#include "core/ui/app_theme_palette.h"
#include "features/auth/data/saved_account.h"
#include "features/settings/domain/contact_entry.h"
#include "features/settings/domain/device_session.h"
#include "features/settings/domain/phone_visibility.h"

namespace lumex {

// The switches of the notification and call settings.
enum class SettingsSwitch {
  notifyMessages,
  notifyCalls,
  notifySounds,
  plaintextAllowed,
  blockUnknownCallers,
  blockCallsNotInContacts,
  recordCalls,
};

struct NotificationSettings {
  bool notifyMessages = true;
  bool notifyCalls = true;
  bool notifySounds = true;
  bool plaintextAllowed = true;
  // 0 hidden, 1 sender only, 2 full.
  int previewPolicy = 2;
  bool blockUnknownCallers = false;
  bool blockCallsNotInContacts = false;
  // Every call recorded on this device once it becomes active.
  bool recordCalls = false;
};

struct RecoveryCounts {
  int revokedDevices = 0;
  int clearedVerifications = 0;
};

// The settings page with its devices section.
class SettingsSource {
 public:
  virtual ~SettingsSource() = default;

  virtual QString displayName() const = 0;
  virtual QString email() const = 0;
  // The live avatar preview, else the stored avatar.
  virtual QString avatar() const = 0;
  virtual AppThemePalette palette() const = 0;
  virtual std::optional<QString> chatBackgroundPath() const = 0;
  virtual NotificationSettings notificationSettings() const = 0;
  // The version the about row shows.
  virtual QString appVersion() const = 0;

  // The settings hooks wired and the stored push and call settings read.
  virtual QCoro::Task<> loadSettings() = 0;
  // Profile, app settings and devices from the server; failures dropped.
  virtual QCoro::Task<> restoreFromServer() = 0;
  virtual QCoro::Task<> setSwitch(SettingsSwitch which, bool on) = 0;
  virtual QCoro::Task<> setPreviewPolicy(int policy) = 0;
  virtual QCoro::Task<> setPalette(AppThemePalette palette) = 0;
  // The background path in force afterwards.
  virtual QCoro::Task<std::optional<QString>> setChatBackgroundFromBytes(QByteArray bytes) = 0;
  // None when uploaded, else the warning that it stays on this computer.
  virtual QCoro::Task<std::optional<QString>> ensureChatBackgroundUploaded() = 0;
  virtual QCoro::Task<> clearChatBackground() = 0;
  // Stops the realtime connection, deletes the account on the server and,
  // when that worked, wipes its local data and session. The ready error
  // text, or none.
  virtual QCoro::Task<std::optional<QString>> deleteAccount() = 0;

  virtual QList<DeviceSession> devices() const = 0;
  virtual QCoro::Task<> refreshDevices() = 0;
  virtual QCoro::Task<std::optional<QString>> renameDevice(QString deviceId, QString name) = 0;
  virtual QCoro::Task<bool> revokeDevice(QString deviceId) = 0;
  virtual QCoro::Task<QStringList> revokeAllOtherDevices() = 0;
  // Forgets the sessions and trusted keys of a device signed out.
  virtual QCoro::Task<> cleanupAfterRevokedDevice(QString deviceId) = 0;
  // Signs the active account out on this computer without asking the server.
  virtual QCoro::Task<> signOutHere() = 0;
  // Throws when the recovery failed.
  virtual QCoro::Task<RecoveryCounts> recoverAfterCompromise() = 0;
};

// The profile settings screen.
class ProfileSettingsSource {
 public:
  virtual ~ProfileSettingsSource() = default;

  virtual QString displayName() const = 0;
  virtual QString email() const = 0;
  virtual QString avatar() const = 0;
  virtual QString avatarPreview() const = 0;
  virtual QStringList profilePhotoPaths() const = 0;
  virtual bool isActiveProfilePhoto(const QString& path) const = 0;
  virtual PhoneVisibility phoneVisibility() const = 0;
  virtual QString profilePhotosDir() const = 0;
  virtual QString temporaryDir() const = 0;

  // The server's profile applied; failures dropped.
  virtual QCoro::Task<> refreshFromServer() = 0;
  virtual QCoro::Task<std::optional<QString>> saveProfile(QString avatar, QString name,
                                                          PhoneVisibility visibility) = 0;
  virtual QCoro::Task<> syncDirectChatAvatars() = 0;
  virtual QCoro::Task<std::optional<QString>> addProfilePhoto(QString path) = 0;
  virtual QCoro::Task<std::optional<QString>> setAvatarFromPhoto(QString path) = 0;
  virtual QCoro::Task<std::optional<QString>> removeProfilePhoto(QString path) = 0;
  // The server's answers; failures (ApiException among them) propagate.
  virtual QCoro::Task<EmailChangeRequest> requestEmailChange(QString email) = 0;
  virtual QCoro::Task<Json> confirmEmailChange(QString code, QString email) = 0;
  virtual QCoro::Task<> applyServerUser(Json user) = 0;
  virtual QCoro::Task<> rememberEmail(QString email) = 0;
};

// The blocked contacts screen.
class BlockedContactsSource {
 public:
  virtual ~BlockedContactsSource() = default;

  virtual QStringList blockedPhones() const = 0;
  virtual QList<ContactEntry> contacts() const = 0;
  virtual QCoro::Task<> blockContact(QString phone) = 0;
  virtual QCoro::Task<> unblockContact(QString phone) = 0;
};

// The account switcher.
class AccountSwitcherSource {
 public:
  virtual ~AccountSwitcherSource() = default;

  // Most recently active first.
  virtual QCoro::Task<QList<SavedAccount>> listAccounts() = 0;
  virtual QCoro::Task<std::optional<QString>> readActiveUserId() = 0;
  // Throws with a ready Russian text when the switch did not happen; the
  // account active before is then active and bound again.
  virtual QCoro::Task<> switchToAccount(QString userId) = 0;
  // True when a signed-in account remains.
  virtual QCoro::Task<bool> removeAccount(QString userId) = 0;
};

}  // namespace lumex
