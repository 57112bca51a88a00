#pragma once
// The signed-in user's own account data while the app runs: profile and
// profile photos, theme palette and chat background, contacts, blocked users
// and signed-in devices. Kept in memory, written to the preferences under
// keys scoped by the user id, and synchronised with the server in parts.
//
// One instance lives for the whole process; an account switch rebinds it.
// Account operations that screens call answer a ready Russian text on a
// partial failure (none on success) instead of throwing.
//
// The repository is the facade screens and services call. It forwards to one
// part per concern, each in its own file pair and keeping its own state; the
// scope of the preferences lives in AccountSharedState:
//   AccountProfile        name, e-mail, phone visibility, the avatar and its sync
//   AccountProfilePhotos  the photo files, their digests and server references
//   AccountAppearance     the theme palette and the chat background
//   AccountContacts       the contacts and their registration checks
//   AccountBlockList      blocked chats, phones and users
//   AccountDevices        the signed-in devices

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "base/containers/ordered_map.h"
#include "base/json/json.h"
#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "core/ui/app_theme_palette.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "features/settings/data/account_devices.h"
#include "features/settings/data/account_profile.h"
#include "features/settings/data/account_shared_state.h"
#include "features/settings/domain/contact_entry.h"
#include "features/settings/domain/device_session.h"
#include "features/settings/domain/phone_visibility.h"
#include "features/settings/domain/value_notifier.h"
#include "platform/app_directories.h"
#include "platform/clock.h"
#include "platform/device_contacts_reader.h"
#include "platform/preferences.h"

namespace lumex {

class AccountAppearance;
class AccountBlockList;
class AccountContacts;
class AccountProfilePhotos;

class AccountRepository {
  // The parts come first: the notifiers below are theirs.
  std::unique_ptr<AccountSharedState> _s;
  std::unique_ptr<AccountProfilePhotos> _photos;
  std::unique_ptr<AccountProfile> _profile;
  std::unique_ptr<AccountAppearance> _appearance;
  std::unique_ptr<AccountContacts> _contacts;
  std::unique_ptr<AccountBlockList> _blocked;
  std::unique_ptr<AccountDevices> _devices;

 public:
  static inline const QString& localScope = AccountSharedState::localScope;
  static inline const QString& defaultDisplayName = AccountProfile::defaultDisplayName;
  // The most a profile photo fetched from an address the server gave may be.
  static constexpr qint64 maxServerPhotoBytes = AccountProfile::maxServerPhotoBytes;

  // Preference names; every key is "account." + scope + "." + name.
  using PrefNames = AccountPrefNames;

  // `uploads` may be null (no upload service configured).
  AccountRepository(KorvoApi& korvoApi, AuthSessionRepository& sessions, ApiClient& apiClient,
                    MediaUploadService* uploads, MediaFileCache& mediaCache, Preferences& preferences,
                    AppDirectories directories, Clock& clock = Clock::system());
  AccountRepository(const AccountRepository&) = delete;
  AccountRepository& operator=(const AccountRepository&) = delete;
  ~AccountRepository();

  // Installed once by the registry; awaited after settings change locally.
  std::function<QCoro::Task<>()> onAppSettingsChanged;

  ValueNotifier<AppThemePalette>& paletteNotifier;
  ValueNotifier<QString>& avatarPreviewNotifier;
  // The display name, each time it changes (a bind, the server's profile, a save).
  ValueNotifier<QString>& displayNameNotifier;
  ValueNotifier<std::optional<QString>>& chatBackgroundNotifier;

  // --- State, binding and stored preferences ---------------------------------
  const QString& scopeId() const { return _s->scopeId; }
  const QString& displayName() const;
  const QString& email() const;
  const QString& avatar() const;
  QStringList profilePhotoPaths() const;
  const QHash<QString, QString>& profilePhotoDigests() const;
  const OrderedMap<QString, QString>& profilePhotoRemoteRefs() const;
  PhoneVisibility phoneVisibility() const;
  AppThemePalette themePalette() const;
  const std::optional<QString>& chatBackgroundPath() const;
  const std::optional<QString>& chatBackgroundRef() const;
  QList<DeviceSession> devices() const;
  const OrderedSet& blockedChatIds() const;
  OrderedSet blockedContactPhones() const;
  // Whether the user of this id is blocked: the server named that user for a
  // blocked phone, or a saved contact of a blocked phone has that id.
  bool isUserBlocked(const QString& userId) const;
  QList<ContactEntry> contacts() const;
  const OrderedSet& installedPhones() const;
  const std::optional<QString>& contactBookSourceName() const;

  // Same user id: nothing. Otherwise rescope, reset and load.
  QCoro::Task<> bindToUser(QString userId);
  QCoro::Task<> loadPersistedPreferences();

  // "account." + scope + "." + name.
  QString scopedPref(const QString& name) const { return _s->scopedPref(name); }

  // --- Profile and profile photos --------------------------------------------
  QCoro::Task<std::optional<QString>> saveProfile(QString avatar, QString displayName,
                                                  PhoneVisibility visibility);
  void updateProfile(const QString& avatar, const QString& displayName, PhoneVisibility visibility);
  QCoro::Task<std::optional<QString>> addProfilePhoto(QString sourcePath);
  QCoro::Task<std::optional<QString>> setAvatarFromPhoto(QString photoPath);
  QCoro::Task<std::optional<QString>> removeProfilePhoto(QString photoPath);
  bool isActiveProfilePhoto(const QString& photoPath) const;
  // A copy of the image in the photo folder; none when it cannot be read.
  QCoro::Task<std::optional<QString>> importProfilePhotoFromSource(QString sourcePath);
  QCoro::Task<std::optional<QString>> syncActiveAvatarToServer();
  QCoro::Task<> applyFromServerUser(Json user);
  QCoro::Task<> rememberEmail(QString email);
  // Moves with every change of the own profile here (AccountProfile::revision).
  quint64 profileRevision() const;
  // "profile_photos" in the documents folder, created when missing.
  QString profilePhotosDir() const;

  // --- Chat background, palette and app settings -----------------------------
  QCoro::Task<std::optional<QString>> setChatBackgroundFromBytes(QByteArray bytes);
  QCoro::Task<std::optional<QString>> ensureChatBackgroundUploaded();
  QCoro::Task<> clearChatBackground(bool syncRemote = true);
  QCoro::Task<> setThemePalette(AppThemePalette palette);
  QCoro::Task<> applyRemoteAppSettings(Json settings);
  // "chat_backgrounds" in the documents folder, created when missing.
  QString chatBackgroundsDir() const;

  // --- Contacts ----------------------------------------------------------------
  using RegistrationCheck = std::function<QCoro::Task<bool>(QString)>;
  using ContactImport = std::function<QCoro::Task<>(QStringList)>;
  using UserLookup = std::function<QCoro::Task<Json>(QString)>;

  QCoro::Task<> loadContacts();
  QCoro::Task<int> mergePhoneBookSync(QList<Json> matches, QList<PhoneBookEntry> book);
  QCoro::Task<int> refreshInstalledContactsFromApi(RegistrationCheck check, ContactImport import);
  int refreshInstalledContacts();
  QCoro::Task<bool> checkContactRegisteredFromApi(UserLookup lookup, RegistrationCheck check, QString phone);
  QCoro::Task<std::optional<QString>> addContact(QString name, QString phone);
  QCoro::Task<> removeContact(QString phone);
  QCoro::Task<bool> inviteContactBySms(QString phone);
  QCoro::Task<bool> simulateContactJoinedFromInvite(QString phone);
  QCoro::Task<> updateContactAvatar(QString phone, QString avatar);
  std::optional<ContactEntry> findContactByPhone(const QString& phone) const;
  std::optional<QString> avatarUrlForPhone(const QString& phone) const;
  QString displayNameForPhone(const QString& phone) const;
  // Set by the contact synchronisation.
  void setContactBookSourceName(std::optional<QString> name);

  // --- Devices, blocked users, account deletion --------------------------------
  QCoro::Task<std::optional<QString>> readCurrentDeviceId();
  QCoro::Task<std::optional<QString>> refreshDevices();
  QCoro::Task<std::optional<QString>> renameDevice(QString deviceId, QString newName);
  QCoro::Task<bool> revokeDevice(QString deviceId);
  QCoro::Task<QStringList> revokeAllOtherDevices();
  // Asks the server whatever the list here holds (it may be out of date) and
  // throws when the request fails, so a caller can tell "no other device"
  // from "the server did not answer".
  QCoro::Task<OtherDevicesSignOut> signOutAllOtherDevices();
  QCoro::Task<> syncBlockedContactsFromServer();
  QCoro::Task<> blockContact(QString phone);
  QCoro::Task<> unblockContact(QString phone);
  QCoro::Task<std::optional<QString>> deleteAccount();

  // The names of the account keys that account deletion removes, in order.
  static const QStringList& accountKeyNames();

 private:
  void _resetInMemoryProfile();
  QCoro::Task<> _notifyAppSettingsChanged();

  KorvoApi& _korvoApi;
};

}  // namespace lumex
