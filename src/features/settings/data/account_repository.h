#pragma once
// The signed-in user's own account data while the app runs: profile and
// profile photos, theme palette and chat background, contacts, blocked users
// and signed-in devices. Kept in memory, written to the preferences under
// keys scoped by the user id, and synchronised with the server in parts.
//
// One instance lives for the whole process; an account switch rebinds it.
// Account operations that screens call answer a ready Russian text on a
// partial failure (none on success) instead of throwing.

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "base/containers/ordered_map.h"
#include "base/json/json.h"
#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/chats/media/media_file_cache.h"
#include "features/chats/media/media_upload_service.h"
#include "core/ui/app_theme_palette.h"
#include "features/settings/domain/contact_entry.h"
#include "features/settings/domain/device_session.h"
#include "features/settings/domain/phone_visibility.h"
#include "features/settings/domain/value_notifier.h"
#include "platform/app_directories.h"
#include "platform/clock.h"
#include "platform/device_contacts_reader.h"
#include "platform/preferences.h"

namespace lumex {

// What signing out every other device did: the server's count and the ids of
// the other devices this computer had listed.
struct OtherDevicesSignOut {
  qint64 revokedCount = 0;
  QStringList deviceIds;
};

class AccountRepository {
 public:
  static inline const QString localScope = QStringLiteral("local");
  static inline const QString defaultDisplayName = QStringLiteral("Пользователь");
  // The most a profile photo fetched from an address the server gave may be.
  static constexpr qint64 maxServerPhotoBytes = 8 * 1024 * 1024;

  // Preference names; every key is "account." + scope + "." + name.
  struct PrefNames {
    static inline const QString displayName = QStringLiteral("account.display_name");
    static inline const QString email = QStringLiteral("account.email");
    static inline const QString avatar = QStringLiteral("account.avatar");
    static inline const QString phoneVisibility = QStringLiteral("account.phone_visibility");
    static inline const QString profilePhotos = QStringLiteral("account.profile_photos_json");
    static inline const QString profilePhotoRemoteRefs =
        QStringLiteral("account.profile_photo_remote_refs_json");
    static inline const QString themePalette = QStringLiteral("account.theme_palette");
    static inline const QString chatBackgroundPath = QStringLiteral("chat_background_path");
    static inline const QString chatBackgroundRef = QStringLiteral("account.chat_background_ref");
    static inline const QString devices = QStringLiteral("account.devices_json");
    static inline const QString blockedChats = QStringLiteral("account.blocked_chats_json");
    static inline const QString blockedPhones = QStringLiteral("account.blocked_phones_json");
    // The server's user id of each blocked phone, as "<phone> <user id>".
    static inline const QString blockedUsers = QStringLiteral("account.blocked_users_json");
    static inline const QString contacts = QStringLiteral("account.contacts_json");
  };

  // `uploads` may be null (no upload service configured).
  AccountRepository(KorvoApi& korvoApi, AuthSessionRepository& sessions, ApiClient& apiClient,
                    MediaUploadService* uploads, MediaFileCache& mediaCache, Preferences& preferences,
                    AppDirectories directories, Clock& clock = Clock::system());
  AccountRepository(const AccountRepository&) = delete;
  AccountRepository& operator=(const AccountRepository&) = delete;

  // Installed once by the registry; awaited after settings change locally.
  std::function<QCoro::Task<>()> onAppSettingsChanged;

  ValueNotifier<AppThemePalette> paletteNotifier{AppThemePalette::gray};
  ValueNotifier<QString> avatarPreviewNotifier;
  // The display name, each time it changes (a bind, the server's profile, a save).
  ValueNotifier<QString> displayNameNotifier{defaultDisplayName};
  ValueNotifier<std::optional<QString>> chatBackgroundNotifier;

  // --- State, binding and stored preferences ---------------------------------
  const QString& scopeId() const { return _scopeId; }
  const QString& displayName() const { return _displayName; }
  const QString& email() const { return _email; }
  const QString& avatar() const { return _avatar; }
  QStringList profilePhotoPaths() const { return _profilePhotoPaths; }
  const QHash<QString, QString>& profilePhotoDigests() const { return _profilePhotoDigests; }
  const OrderedMap<QString, QString>& profilePhotoRemoteRefs() const { return _profilePhotoRemoteRefs; }
  PhoneVisibility phoneVisibility() const { return _phoneVisibility; }
  AppThemePalette themePalette() const { return _themePalette; }
  const std::optional<QString>& chatBackgroundPath() const { return _chatBackgroundPath; }
  const std::optional<QString>& chatBackgroundRef() const { return _chatBackgroundRef; }
  QList<DeviceSession> devices() const { return _devices; }
  const OrderedSet& blockedChatIds() const { return _blockedChatIds; }
  OrderedSet blockedContactPhones() const { return _blockedContactPhones; }
  // Whether the user of this id is blocked: the server named that user for a
  // blocked phone, or a saved contact of a blocked phone has that id.
  bool isUserBlocked(const QString& userId) const;
  QList<ContactEntry> contacts() const { return _contacts; }
  const OrderedSet& installedPhones() const { return _installedPhones; }
  const std::optional<QString>& contactBookSourceName() const { return _contactBookSourceName; }

  // Same user id: nothing. Otherwise rescope, reset and load.
  QCoro::Task<> bindToUser(QString userId);
  QCoro::Task<> loadPersistedPreferences();

  // "account." + scope + "." + name.
  QString scopedPref(const QString& name) const;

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
  void setContactBookSourceName(std::optional<QString> name) { _contactBookSourceName = std::move(name); }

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
  // Preferences.
  std::optional<QString> _readScopedOrLegacy(const QString& name) const;
  void _migrateLegacyPref(const QString& name, const std::optional<QString>& unscopedValue);
  // Reads with the fallback and copies an unscoped value into the scope.
  std::optional<QString> _readAndMigrate(const QString& name);
  void _writeOrRemove(const QString& name, const std::optional<QString>& value);
  void _resetInMemoryProfile();
  QCoro::Task<> _persistProfilePrefs();
  void _persistProfilePhotoRemoteRefs();
  void _persistThemePalette();
  void _persistChatBackgroundToPrefs();
  void _persistChatBackgroundRefToPrefs();
  void _persistDevicesPrefs();
  void _persistBlockedPrefs();
  // Takes the user ids of the blocked phones from the server's block list.
  void _noteBlockedUsers(const QList<Json>& blocked);
  void _persistContacts();
  void _emitAvatarPreview();
  void _setDisplayName(QString name);
  void _emitChatBackground();
  QCoro::Task<> _notifyAppSettingsChanged();
  QCoro::Task<> _refreshAccountSummary();

  // Profile photos.
  static QString _normalizePath(const QString& path);
  QCoro::Task<std::optional<QString>> _hashProfilePhotoFile(QString path);
  QCoro::Task<std::optional<QString>> _cachedDigest(QString path);
  QCoro::Task<std::optional<QString>> _findMatchingProfilePhoto(QString path);
  QCoro::Task<std::optional<QString>> _resolveProfilePhotoStorage(QString sourcePath);
  QCoro::Task<> _dedupeProfilePhotoPaths();
  void _cleanupOrphanProfilePhotoFiles();
  QStringList _photosListedByOtherScopes() const;
  void _movePhotoToFront(const QString& path);
  QCoro::Task<QString> _uploadLocalAvatarIfNeeded(QString path);
  std::optional<QString> _localPathForRemoteAvatar(const QString& remote) const;
  bool _shouldKeepLocalAvatarOverServer(const QString& remote) const;
  QCoro::Task<> _restoreProfileAvatarFromServer(QString remote);
  QCoro::Task<> _rememberRestoredAvatar(QString path, QString remote);
  QCoro::Task<> _selectLinkedPhoto(QString path);
  QCoro::Task<> _repairAvatarPreviewFromLocalPhotos();
  bool _isInsidePhotosDir(const QString& normalizedPath) const;

  // Chat background.
  void _applyChatBackgroundFile(const QString& path);

  // Contacts and devices.
  int _indexOfContact(const QString& phone) const;
  DeviceSession _deviceFromApi(const Json& object, const std::optional<QString>& currentDeviceId) const;

  KorvoApi& _korvoApi;
  AuthSessionRepository& _sessions;
  ApiClient& _apiClient;
  MediaUploadService* _uploads;
  MediaFileCache& _mediaCache;
  Preferences& _preferences;
  AppDirectories _directories;
  Clock& _clock;

  QString _scopeId = localScope;
  QString _displayName = defaultDisplayName;
  QString _email;
  QString _avatar;
  QStringList _profilePhotoPaths;
  QHash<QString, QString> _profilePhotoDigests;
  OrderedMap<QString, QString> _profilePhotoRemoteRefs;
  PhoneVisibility _phoneVisibility = PhoneVisibility::contactsOnly;
  AppThemePalette _themePalette = AppThemePalette::gray;
  std::optional<QString> _chatBackgroundPath;
  std::optional<QString> _chatBackgroundRef;
  QList<DeviceSession> _devices;
  OrderedSet _blockedChatIds;
  OrderedSet _blockedContactPhones;
  // Blocked phone → the server's id of its user.
  OrderedMap<QString, QString> _blockedUserIdByPhone;
  QList<ContactEntry> _contacts;
  OrderedSet _installedPhones;
  std::optional<QString> _contactBookSourceName;
};

}  // namespace lumex
