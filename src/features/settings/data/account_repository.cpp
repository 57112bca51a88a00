#include "features/settings/data/account_repository.h"

#include <QFileInfo>
#include <QTimeZone>

#include "core/phone/phone_number.h"
#include "core/time/date_texts.h"
#include "features/chats/media/attachment_ref.h"

namespace lumex {

namespace {

// The array of a stored JSON value, or none when it is not valid JSON or
// not an array.
std::optional<Json> storedArray(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  auto parsed = parseJsonText(*text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  return parsed;
}

// Elements of a stored array of texts up to the first one that is not a text.
QStringList storedTexts(const Json& array) {
  QStringList out;
  for (const Json& element : array) {
    if (!element.is_string()) break;
    out.append(stringValue(element));
  }
  return out;
}

QString isoWithMillis(const QDateTime& time) {
  return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

}  // namespace

AccountRepository::AccountRepository(KorvoApi& korvoApi, AuthSessionRepository& sessions, ApiClient& apiClient,
                                     MediaUploadService* uploads, MediaFileCache& mediaCache,
                                     Preferences& preferences, AppDirectories directories, Clock& clock)
    : _korvoApi(korvoApi),
      _sessions(sessions),
      _apiClient(apiClient),
      _uploads(uploads),
      _mediaCache(mediaCache),
      _preferences(preferences),
      _directories(std::move(directories)),
      _clock(clock) {}

const QStringList& AccountRepository::accountKeyNames() {
  static const QStringList names{
      PrefNames::chatBackgroundPath,    PrefNames::chatBackgroundRef, PrefNames::contacts,
      PrefNames::displayName,           PrefNames::email,             PrefNames::avatar,
      PrefNames::phoneVisibility,       PrefNames::themePalette,      PrefNames::blockedChats,
      PrefNames::blockedPhones,         PrefNames::profilePhotos,     PrefNames::profilePhotoRemoteRefs,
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
  _displayName = defaultDisplayName;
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
    _displayName = name->trimmed();
  // The e-mail falls back to the unscoped key but is never copied into a scope.
  if (const auto email = _readScopedOrLegacy(PrefNames::email)) _email = email->trimmed();
  if (const auto avatar = _readAndMigrate(PrefNames::avatar); avatar && !avatar->isEmpty()) _avatar = *avatar;
  if (const auto visibility = _readAndMigrate(PrefNames::phoneVisibility); visibility && !visibility->isEmpty()) {
    if (const auto value = phoneVisibilityFromName(*visibility)) _phoneVisibility = *value;
  }
  if (const auto palette = _readAndMigrate(PrefNames::themePalette); palette && !palette->isEmpty()) {
    if (const auto value = appThemePaletteFromName(*palette)) {
      _themePalette = *value;
      paletteNotifier.setValue(*value);
    }
  }

  if (const auto photos = storedArray(_readAndMigrate(PrefNames::profilePhotos))) {
    QStringList kept;
    for (const QString& entry : storedTexts(*photos)) {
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

  if (const auto refsText = _readAndMigrate(PrefNames::profilePhotoRemoteRefs); refsText && !refsText->isEmpty()) {
    const auto refs = parseJsonText(*refsText);
    if (refs && refs->is_object()) {
      _profilePhotoRemoteRefs.clear();
      for (auto it = refs->begin(); it != refs->end(); ++it)
        _profilePhotoRemoteRefs.insert(_normalizePath(QString::fromStdString(it.key())), textForm(it.value()));
    }
  }

  if (const auto chats = storedArray(_readAndMigrate(PrefNames::blockedChats))) {
    _blockedChatIds.clear();
    for (const QString& id : storedTexts(*chats))
      if (!id.isEmpty()) _blockedChatIds.insert(id);
  }
  if (const auto phones = storedArray(_readAndMigrate(PrefNames::blockedPhones))) {
    _blockedContactPhones.clear();
    for (const QString& phone : storedTexts(*phones)) {
      const QString normal = normalizePhone(phone);
      if (!normal.isEmpty()) _blockedContactPhones.insert(normal);
    }
  }

  if (const auto background = _readAndMigrate(PrefNames::chatBackgroundPath); background && !background->isEmpty()) {
    if (QFileInfo(*background).isFile())
      _chatBackgroundPath = *background;
    else
      _preferences.remove(scopedPref(PrefNames::chatBackgroundPath));
  }
  if (const auto ref = _readAndMigrate(PrefNames::chatBackgroundRef); ref && !ref->isEmpty()) _chatBackgroundRef = *ref;

  if (const auto devices = storedArray(_readAndMigrate(PrefNames::devices))) {
    _devices.clear();
    for (const Json& element : *devices) {
      if (!element.is_object()) break;
      DeviceSession device;
      device.id = textForm(element, "id");
      device.name = textForm(element, "name");
      device.platform = textForm(element, "platform");
      const auto lastActive = parseUtcIso(optionalText(element, "lastActive"));
      device.lastActive = lastActive ? *lastActive : _clock.nowUtc().toLocalTime();
      device.isCurrent = isTrue(element, "isCurrent");
      _devices.append(device);
    }
  }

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
  Json photos = Json::array();
  for (const QString& path : _profilePhotoPaths) photos.push_back(toJson(path));
  _preferences.setString(scopedPref(PrefNames::profilePhotos), dumpJsonText(photos));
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
  Json devices = Json::array();
  for (const DeviceSession& device : _devices) {
    Json object = Json::object();
    object["id"] = toJson(device.id);
    object["name"] = toJson(device.name);
    object["platform"] = toJson(device.platform);
    object["lastActive"] = toJson(isoWithMillis(device.lastActive));
    object["isCurrent"] = device.isCurrent;
    devices.push_back(std::move(object));
  }
  _preferences.setString(scopedPref(PrefNames::devices), dumpJsonText(devices));
}

void AccountRepository::_persistBlockedPrefs() {
  Json chats = Json::array();
  for (const QString& id : _blockedChatIds) chats.push_back(toJson(id));
  Json phones = Json::array();
  for (const QString& phone : _blockedContactPhones) phones.push_back(toJson(phone));
  _preferences.setString(scopedPref(PrefNames::blockedChats), dumpJsonText(chats));
  _preferences.setString(scopedPref(PrefNames::blockedPhones), dumpJsonText(phones));
}

void AccountRepository::_persistContacts() {
  Json contacts = Json::array();
  for (const ContactEntry& contact : _contacts) {
    Json object = Json::object();
    object["name"] = toJson(contact.name);
    object["phone"] = toJson(contact.phone);
    object["isInApp"] = contact.isInApp;
    object["inviteSentBySms"] = contact.inviteSentBySms;
    if (contact.avatarUrl) object["avatarUrl"] = toJson(*contact.avatarUrl);
    if (contact.userId && !contact.userId->isEmpty()) object["userId"] = toJson(*contact.userId);
    contacts.push_back(std::move(object));
  }
  _preferences.setString(scopedPref(PrefNames::contacts), dumpJsonText(contacts));
}

void AccountRepository::_emitAvatarPreview() { avatarPreviewNotifier.setValue(_avatar); }

void AccountRepository::_emitChatBackground() { chatBackgroundNotifier.setValue(_chatBackgroundPath); }

QCoro::Task<> AccountRepository::_notifyAppSettingsChanged() {
  if (!onAppSettingsChanged) co_return;
  // A copy: the hook may be replaced while it runs.
  const auto hook = onAppSettingsChanged;
  co_await hook();
}

}  // namespace lumex
