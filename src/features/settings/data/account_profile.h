#pragma once
// The user's own profile: name, e-mail, phone visibility and the avatar,
// with the avatar's upload and its synchronisation with the server. The
// photos the avatar is picked from are AccountProfilePhotos'.

#include <qcoro/qcorotask.h>

#include <QString>
#include <optional>

#include "base/json/json.h"
#include "features/settings/domain/phone_visibility.h"
#include "features/settings/domain/value_notifier.h"

namespace lumex {

class AccountProfilePhotos;
class AccountSharedState;
class ApiClient;
class AuthSessionRepository;
class KorvoApi;
class MediaFileCache;
class MediaUploadService;

class AccountProfile {
 public:
  static inline const QString defaultDisplayName = QStringLiteral("Пользователь");
  // The most a profile photo fetched from an address the server gave may be.
  static constexpr qint64 maxServerPhotoBytes = 8 * 1024 * 1024;

  // `uploads` may be null (no upload service configured).
  AccountProfile(AccountSharedState& state, AccountProfilePhotos& photos, KorvoApi& korvoApi,
                 AuthSessionRepository& sessions, ApiClient& apiClient, MediaUploadService* uploads,
                 MediaFileCache& mediaCache);

  ValueNotifier<QString> avatarPreviewNotifier;
  // The display name, each time it changes (a bind, the server's profile, a save).
  ValueNotifier<QString> displayNameNotifier{defaultDisplayName};

  const QString& displayName() const { return _displayName; }
  const QString& email() const { return _email; }
  const QString& avatar() const { return _avatar; }
  PhoneVisibility phoneVisibility() const { return _phoneVisibility; }

  // Back to the signed-out defaults; the display name is announced, the
  // avatar is not (emitAvatarPreview).
  void reset();
  // Name, e-mail, avatar and phone visibility from the preferences.
  void loadDetails();
  // The stored photos, de-duplicated, then their server references.
  QCoro::Task<> loadPhotos();
  // The last step of a load: a server avatar shown from the newest local photo.
  QCoro::Task<> finishLoad();
  void emitAvatarPreview() { avatarPreviewNotifier.setValue(_avatar); }

  QCoro::Task<std::optional<QString>> saveProfile(QString avatar, QString displayName,
                                                  PhoneVisibility visibility);
  void updateProfile(const QString& avatar, const QString& displayName, PhoneVisibility visibility);
  QCoro::Task<std::optional<QString>> addProfilePhoto(QString sourcePath);
  QCoro::Task<std::optional<QString>> setAvatarFromPhoto(QString photoPath);
  QCoro::Task<std::optional<QString>> removeProfilePhoto(QString photoPath);
  bool isActiveProfilePhoto(const QString& photoPath) const;
  QCoro::Task<std::optional<QString>> syncActiveAvatarToServer();
  QCoro::Task<> applyFromServerUser(Json user);
  QCoro::Task<> rememberEmail(QString email);
  // Moves with every change of the profile here: an edit, an e-mail kept or
  // the server's profile applied. The server's profile read while it moved
  // is older than what is held, and is not applied.
  quint64 revision() const { return _revision; }

 private:
  void _setDisplayName(QString name);
  QCoro::Task<> _persistProfilePrefs();
  QCoro::Task<> _refreshAccountSummary();
  // De-duplicates the photos; the avatar follows a dropped duplicate.
  QCoro::Task<> _dedupePhotos();
  QCoro::Task<QString> _uploadLocalAvatarIfNeeded(QString path);
  std::optional<QString> _localPathForRemoteAvatar(const QString& remote) const;
  bool _shouldKeepLocalAvatarOverServer(const QString& remote) const;
  QCoro::Task<> _restoreProfileAvatarFromServer(QString remote);
  QCoro::Task<> _rememberRestoredAvatar(QString path, QString remote);
  QCoro::Task<> _selectLinkedPhoto(QString path);
  QCoro::Task<> _repairAvatarPreviewFromLocalPhotos();

  AccountSharedState& _s;
  AccountProfilePhotos& _photos;
  KorvoApi& _korvoApi;
  AuthSessionRepository& _sessions;
  ApiClient& _apiClient;
  MediaUploadService* _uploads;
  MediaFileCache& _mediaCache;

  QString _displayName = defaultDisplayName;
  QString _email;
  QString _avatar;
  PhoneVisibility _phoneVisibility = PhoneVisibility::contactsOnly;
  quint64 _revision = 0;
};

}  // namespace lumex
