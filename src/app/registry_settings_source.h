/*
 * Declares one object that serves four interfaces of the settings screens, so those screens depend
 * on the interfaces and not on the registry. The const getters return what is stored at once,
 * while the tasks change something or ask the server. Several tasks are steps of a longer sequence
 * that the calling screen puts together, such as revoking a device and then cleaning up after it.
 */
#pragma once
// The settings screens' source over the service registry: the account
// repository, the push and call settings, the devices and their recovery,
// and the saved accounts with their switch and removal.

#include <functional>

#include "ui/settings/settings_source.h"

namespace lumex {

class AppServices;

// Tasks use the registry, and some the callback, after they resume, so this object and the
// registry must outlive every task still running.
class RegistrySettingsSource : public SettingsSource,
                               public ProfileSettingsSource,
                               public BlockedContactsSource,
                               public AccountSwitcherSource {
 public:
  // `accountChanged` runs after the active account changed or was signed
  // out, so the shell redraws its name and avatar.
  RegistrySettingsSource(AppServices& services, std::function<void()> accountChanged);

  // SettingsSource and ProfileSettingsSource
  QString displayName() const override;
  QString email() const override;
  QString avatar() const override;

  // SettingsSource
  AppThemePalette palette() const override;
  std::optional<QString> chatBackgroundPath() const override;
  NotificationSettings notificationSettings() const override;
  QString appVersion() const override;
  QCoro::Task<> loadSettings() override;
  QCoro::Task<> restoreFromServer() override;
  QCoro::Task<> setSwitch(SettingsSwitch which, bool on) override;
  // Ignores a number outside 0 to 2 without reporting an error.
  QCoro::Task<> setPreviewPolicy(int policy) override;
  QCoro::Task<> setPalette(AppThemePalette palette) override;
  QCoro::Task<std::optional<QString>> setChatBackgroundFromBytes(QByteArray bytes) override;
  QCoro::Task<std::optional<QString>> ensureChatBackgroundUploaded() override;
  QCoro::Task<> clearChatBackground() override;
  // Nullopt means the account is deleted and the local database wiped; a text means the deletion
  // failed and the wipe did not take place.
  QCoro::Task<std::optional<QString>> deleteAccount() override;
  QList<DeviceSession> devices() const override;
  // A failure the repository returns is only logged, so callers read devices() afterwards either
  // way.
  QCoro::Task<> refreshDevices() override;
  QCoro::Task<std::optional<QString>> renameDevice(QString deviceId, QString name) override;
  QCoro::Task<bool> revokeDevice(QString deviceId) override;
  QCoro::Task<QStringList> revokeAllOtherDevices() override;
  QCoro::Task<> cleanupAfterRevokedDevice(QString deviceId) override;
  // Completes normally even when the sign-out throws a std::exception.
  QCoro::Task<> signOutHere() override;
  // Throws when a step of the recovery fails, so no partial counts are returned.
  QCoro::Task<RecoveryCounts> recoverAfterCompromise() override;

  // ProfileSettingsSource
  QString avatarPreview() const override;
  QStringList profilePhotoPaths() const override;
  bool isActiveProfilePhoto(const QString& path) const override;
  PhoneVisibility phoneVisibility() const override;
  QString profilePhotosDir() const override;
  QString temporaryDir() const override;
  // Drops the server's answer if the profile was changed while it was on its way.
  QCoro::Task<> refreshFromServer() override;
  QCoro::Task<std::optional<QString>> saveProfile(QString avatar, QString name,
                                                  PhoneVisibility visibility) override;
  QCoro::Task<> syncDirectChatAvatars() override;
  QCoro::Task<std::optional<QString>> addProfilePhoto(QString path) override;
  QCoro::Task<std::optional<QString>> setAvatarFromPhoto(QString path) override;
  QCoro::Task<std::optional<QString>> removeProfilePhoto(QString path) override;
  QCoro::Task<EmailChangeRequest> requestEmailChange(QString email) override;
  // Hands back the user without storing it; pass it to applyServerUser for that.
  QCoro::Task<Json> confirmEmailChange(QString code, QString email) override;
  QCoro::Task<> applyServerUser(Json user) override;
  QCoro::Task<> rememberEmail(QString email) override;

  // BlockedContactsSource
  QStringList blockedPhones() const override;
  QList<ContactEntry> contacts() const override;
  QCoro::Task<> blockContact(QString phone) override;
  QCoro::Task<> unblockContact(QString phone) override;

  // AccountSwitcherSource
  QCoro::Task<QList<SavedAccount>> listAccounts() override;
  QCoro::Task<std::optional<QString>> readActiveUserId() override;
  // An exception from the switch reaches the caller, after the callback has run.
  QCoro::Task<> switchToAccount(QString userId) override;
  QCoro::Task<bool> removeAccount(QString userId) override;

 private:
  // Borrowed from the owner of the registry, not owned here.
  AppServices& _services;
  // May be empty, so it is tested before each call.
  std::function<void()> _accountChanged;
};

}  // namespace lumex
