#include "features/settings/data/account_repository.h"

#include <QFileInfo>

#include "core/phone/phone_number.h"
#include "features/chats/media/attachment_ref.h"
#include "features/settings/data/account_stored_lists.h"

namespace lumex {

AccountRepository::AccountRepository(KorvoApi& korvoApi, AuthSessionRepository& sessions,
                                     ApiClient& apiClient, MediaUploadService* uploads,
                                     MediaFileCache& mediaCache, Preferences& preferences,
                                     AppDirectories directories, Clock& clock)
    : _korvoApi(korvoApi),
      _sessions(sessions),
      _apiClient(apiClient),
      _uploads(uploads),
      _mediaCache(mediaCache),
      _preferences(preferences),
      _directories(std::move(directories)),
      _clock(clock) {}

const QStringList& AccountRepository::accountKeyNames() {
  static const QStringList names{PrefNames::chatBackgroundPath,
                                 PrefNames::chatBackgroundRef,
                                 PrefNames::contacts,
                                 PrefNames::displayName,
                                 PrefNames::email,
                                 PrefNames::avatar,
                                 PrefNames::phoneVisibility,
                                 PrefNames::themePalette,
                                 PrefNames::blockedChats,
                                 PrefNames::blockedPhones,
                                 PrefNames::blockedUsers,
                                 PrefNames::profilePhotos,
                                 PrefNames::profilePhotoRemoteRefs,
                                 PrefNames::devices};
  return names;
}

QString AccountRepository::scopedPref(const QString& name) const {
  return QStringLiteral("account.") + _scopeId + QLatin1Char('.') + name;
}

std::optional<QString> AccountRepository::_readScopedOrLegacy(const QString& name) const {
  if (auto scoped = _preferences.getString(scopedPref(name))) return scoped;
  return _preferences.getString(name);
}

void AccountRepository::_migrateLegacyPref(const QString& name, const std::optional<QString>& unscopedValue) {
  if (!unscopedValue || unscopedValue->isEmpty()) return;
  const QString key = scopedPref(name);
  if (_preferences.contains(key)) return;
  _preferences.setString(key, *unscopedValue);
}

std::optional<QString> AccountRepository::_readAndMigrate(const QString& name) {
  const auto value = _readScopedOrLegacy(name);
  _migrateLegacyPref(name, _preferences.getString(name));
  return value;
}

void AccountRepository::_writeOrRemove(const QString& name, const std::optional<QString>& value) {
  if (value && !value->isEmpty())
    _preferences.setString(scopedPref(name), *value);
  else
    _preferences.remove(scopedPref(name));
}

void AccountRepository::_resetInMemoryProfile() {
  _setDisplayName(defaultDisplayName);
  _email.clear();
  _avatar.clear();
  _profilePhotoPaths.clear();
  _profilePhotoDigests.clear();
  _profilePhotoRemoteRefs.clear();
  _phoneVisibility = PhoneVisibility::contactsOnly;
  _themePalette = AppThemePalette::gray;
  _chatBackgroundPath.reset();
  _chatBackgroundRef.reset();
  _devices.clear();
  _blockedChatIds.clear();
  _blockedContactPhones.clear();
  _blockedUserIdByPhone.clear();
  _contacts.clear();
  _installedPhones.clear();
  _contactBookSourceName.reset();
  paletteNotifier.setValue(AppThemePalette::gray);
  avatarPreviewNotifier.setValue(_avatar);
  chatBackgroundNotifier.setValue(std::nullopt);
}

QCoro::Task<> AccountRepository::bindToUser(QString userId) {
  if (userId == _scopeId) co_return;
  _scopeId = userId;
  _resetInMemoryProfile();
  co_await loadPersistedPreferences();
}

QCoro::Task<> AccountRepository::loadPersistedPreferences() {
  if (const auto name = _readAndMigrate(PrefNames::displayName); name && !name->trimmed().isEmpty())
    _setDisplayName(name->trimmed());
  // The e-mail falls back to the unscoped key but is never copied into a scope.
  if (const auto email = _readScopedOrLegacy(PrefNames::email)) _email = email->trimmed();
  if (const auto avatar = _readAndMigrate(PrefNames::avatar); avatar && !avatar->isEmpty()) _avatar = *avatar;
  if (const auto visibility = _readAndMigrate(PrefNames::phoneVisibility);
      visibility && !visibility->isEmpty()) {
    if (const auto value = phoneVisibilityFromName(*visibility)) _phoneVisibility = *value;
  }
  if (const auto palette = _readAndMigrate(PrefNames::themePalette); palette && !palette->isEmpty()) {
    if (const auto value = appThemePaletteFromName(*palette)) {
      _themePalette = *value;
      paletteNotifier.setValue(*value);
    }
  }

  if (const auto photos = readStoredTexts(_readAndMigrate(PrefNames::profilePhotos).value_or(QString()))) {
    QStringList kept;
    for (const QString& entry : *photos) {
      const QString path = _normalizePath(entry);
      if (!path.isEmpty() && QFileInfo(path).isFile()) kept.append(path);
    }
    _profilePhotoPaths = kept;
    for (const QString& path : kept) {
      const auto digest = co_await _hashProfilePhotoFile(path);
      if (digest) _profilePhotoDigests.insert(path, *digest);
    }
    co_await _dedupeProfilePhotoPaths();
    _cleanupOrphanProfilePhotoFiles();
  }

  if (const auto refsText = _readAndMigrate(PrefNames::profilePhotoRemoteRefs);
      refsText && !refsText->isEmpty()) {
    const auto refs = parseJsonText(*refsText);
    if (refs && refs->is_object()) {
      _profilePhotoRemoteRefs.clear();
      for (auto it = refs->begin(); it != refs->end(); ++it)
        _profilePhotoRemoteRefs.insert(_normalizePath(QString::fromStdString(it.key())),
                                       textForm(it.value()));
    }
  }

  if (const auto chats = readStoredTexts(_readAndMigrate(PrefNames::blockedChats).value_or(QString()))) {
    _blockedChatIds.clear();
    for (const QString& id : *chats)
      if (!id.isEmpty()) _blockedChatIds.insert(id);
  }
  if (const auto phones = readStoredTexts(_readAndMigrate(PrefNames::blockedPhones).value_or(QString()))) {
    _blockedContactPhones.clear();
    for (const QString& phone : *phones) {
      const QString normal = normalizePhone(phone);
      if (!normal.isEmpty()) _blockedContactPhones.insert(normal);
    }
  }
  _blockedUserIdByPhone.clear();
  if (const auto users = readStoredTexts(_readAndMigrate(PrefNames::blockedUsers).value_or(QString()))) {
    for (const QString& entry : *users) {
      const qsizetype space = entry.indexOf(QLatin1Char(' '));
      if (space <= 0) continue;
      const QString phone = normalizePhone(entry.left(space));
      const QString userId = entry.mid(space + 1).trimmed();
      if (_blockedContactPhones.contains(phone) && !userId.isEmpty())
        _blockedUserIdByPhone.insert(phone, userId);
    }
  }

  if (const auto background = _readAndMigrate(PrefNames::chatBackgroundPath);
      background && !background->isEmpty()) {
    if (QFileInfo(*background).isFile())
      _chatBackgroundPath = *background;
    else
      _preferences.remove(scopedPref(PrefNames::chatBackgroundPath));
  }
  if (const auto ref = _readAndMigrate(PrefNames::chatBackgroundRef); ref && !ref->isEmpty())
    _chatBackgroundRef = *ref;

  const QString storedDevices = _readAndMigrate(PrefNames::devices).value_or(QString());
  if (auto devices = readStoredDevices(storedDevices, _clock.nowUtc().toLocalTime())) _devices = *devices;

  co_await loadContacts();
  co_await _repairAvatarPreviewFromLocalPhotos();
  _emitAvatarPreview();
  _emitChatBackground();
}

QCoro::Task<> AccountRepository::_persistProfilePrefs() {
  co_await _dedupeProfilePhotoPaths();
  _preferences.setString(scopedPref(PrefNames::displayName), _displayName);
  _preferences.setString(scopedPref(PrefNames::email), _email);
  _preferences.setString(scopedPref(PrefNames::avatar), _avatar);
  _preferences.setString(scopedPref(PrefNames::phoneVisibility), phoneVisibilityName(_phoneVisibility));
  _preferences.setString(scopedPref(PrefNames::profilePhotos), writeStoredTexts(_profilePhotoPaths));
  _persistProfilePhotoRemoteRefs();
  co_await _refreshAccountSummary();
}

QCoro::Task<> AccountRepository::_refreshAccountSummary() {
  const auto userId = co_await _sessions.readActiveUserId();
  if (!userId || userId->isEmpty()) co_return;
  const QString name = _displayName;
  const QString avatar = _avatar;
  co_await _sessions.updateAccountSummary(*userId, name, avatar);
}

void AccountRepository::_persistProfilePhotoRemoteRefs() {
  Json refs = Json::object();
  for (const auto& [path, ref] : _profilePhotoRemoteRefs) refs[path.toStdString()] = toJson(ref);
  _preferences.setString(scopedPref(PrefNames::profilePhotoRemoteRefs), dumpJsonText(refs));
}

void AccountRepository::_persistThemePalette() {
  _preferences.setString(scopedPref(PrefNames::themePalette), appThemePaletteName(_themePalette));
}

void AccountRepository::_persistChatBackgroundToPrefs() {
  _writeOrRemove(PrefNames::chatBackgroundPath, _chatBackgroundPath);
}

void AccountRepository::_persistChatBackgroundRefToPrefs() {
  _writeOrRemove(PrefNames::chatBackgroundRef, _chatBackgroundRef);
}

void AccountRepository::_persistDevicesPrefs() {
  _preferences.setString(scopedPref(PrefNames::devices), writeStoredDevices(_devices));
}

void AccountRepository::_persistBlockedPrefs() {
  _preferences.setString(scopedPref(PrefNames::blockedChats), writeStoredTexts(_blockedChatIds.toList()));
  _preferences.setString(scopedPref(PrefNames::blockedPhones),
                         writeStoredTexts(_blockedContactPhones.toList()));
  QStringList users;
  for (const auto& [phone, userId] : _blockedUserIdByPhone) users.append(phone + QLatin1Char(' ') + userId);
  _preferences.setString(scopedPref(PrefNames::blockedUsers), writeStoredTexts(users));
}

void AccountRepository::_persistContacts() {
  _preferences.setString(scopedPref(PrefNames::contacts), writeStoredContacts(_contacts));
}

void AccountRepository::_emitAvatarPreview() { avatarPreviewNotifier.setValue(_avatar); }

void AccountRepository::_setDisplayName(QString name) {
  _displayName = name;
  displayNameNotifier.setValue(std::move(name));
}

void AccountRepository::_emitChatBackground() { chatBackgroundNotifier.setValue(_chatBackgroundPath); }

QCoro::Task<> AccountRepository::_notifyAppSettingsChanged() {
  if (!onAppSettingsChanged) co_return;
  // A copy: the hook may be replaced while it runs.
  const auto hook = onAppSettingsChanged;
  co_await hook();
}

}  // namespace lumex
