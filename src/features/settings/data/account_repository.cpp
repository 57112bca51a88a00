/*
 * Builds the account parts around one shared state object and passes nearly every call straight to
 * the part concerned. The logic kept here is what spans several parts: switching accounts, loading
 * in a fixed order, deleting the account and relaying the settings hook. The scope id in the
 * shared state decides which stored keys are meant, so it is set before a load and, on deletion,
 * changed only after the keys are removed. Forwarded tasks go back to the caller without being
 * awaited here, so results and exceptions arrive as the part produced them.
 */
#include "features/settings/data/account_repository.h"

#include "features/settings/account_log.h"
#include "features/settings/data/account_appearance.h"
#include "features/settings/data/account_block_list.h"
#include "features/settings/data/account_contacts.h"
#include "features/settings/data/account_profile_photos.h"
#include "platform/log.h"

namespace lumex {

// Members are initialised in the order the header declares them, not in the order written here, so
// a part must be declared after those it is given: the photos before the profile, the contacts
// before the block list. The public notifiers are references into the profile and appearance parts
// and would dangle if either part were replaced later. The lambda holds `this`, which works
// because the repository cannot be copied; it must not run during construction, as
// onAppSettingsChanged is declared after the parts and does not exist yet.
AccountRepository::AccountRepository(KorvoApi& korvoApi, AuthSessionRepository& sessions,
                                     ApiClient& apiClient, MediaUploadService* uploads,
                                     MediaFileCache& mediaCache, Preferences& preferences,
                                     AppDirectories directories, Clock& clock)
    : _s(std::make_unique<AccountSharedState>(preferences, std::move(directories), clock)),
      _photos(std::make_unique<AccountProfilePhotos>(*_s)),
      _profile(std::make_unique<AccountProfile>(*_s, *_photos, korvoApi, sessions, apiClient, uploads,
                                                mediaCache)),
      _appearance(std::make_unique<AccountAppearance>(*_s, uploads, mediaCache,
                                                      [this] { return _notifyAppSettingsChanged(); })),
      _contacts(std::make_unique<AccountContacts>(*_s)),
      _blocked(std::make_unique<AccountBlockList>(*_s, korvoApi, *_contacts)),
      _devices(std::make_unique<AccountDevices>(*_s, korvoApi, sessions)),
      paletteNotifier(_appearance->paletteNotifier),
      avatarPreviewNotifier(_profile->avatarPreviewNotifier),
      displayNameNotifier(_profile->displayNameNotifier),
      chatBackgroundNotifier(_appearance->chatBackgroundNotifier),
      _korvoApi(korvoApi) {}

// Defaulted here rather than in the header, where several parts are only forward declared and
// unique_ptr could not delete them. Parts go in reverse order of declaration, so the shared state
// outlives those that refer to it.
AccountRepository::~AccountRepository() = default;

// Built on the first call and kept for the life of the process, so the reference stays valid.
// deleteAccount removes exactly these names; a new stored account value has to be added here or it
// stays behind in the preferences after deletion.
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

// ---- Binding, loading and deletion ----

void AccountRepository::_resetInMemoryProfile() {
  // A part that gains per-account state must clear it in its reset(): bindToUser loads on top of
  // whatever is left, and deleteAccount loads nothing afterwards.
  _profile->reset();
  _photos->reset();
  _appearance->reset();
  _devices->reset();
  _blocked->reset();
  _contacts->reset();
  // Set only after all the parts are cleared, so a listener that reads back through the repository
  // does not meet the former account's values.
  _appearance->paletteNotifier.setValue(AppThemePalette::gray);
  _profile->emitAvatarPreview();
  _appearance->chatBackgroundNotifier.setValue(std::nullopt);
}

// The new scope must be in place before the load, because stored keys are formed from it: for user
// "42" they start with "account.42.". The id is taken by value so that it lives in the coroutine's
// own frame, whatever happens to the caller's string. Since the scope is recorded first, a
// repeated call with the same id returns at once and does not wait for a load still under way.
QCoro::Task<> AccountRepository::bindToUser(QString userId) {
  if (userId == _s->scopeId) co_return;
  _s->scopeId = userId;
  _resetInMemoryProfile();
  co_await loadPersistedPreferences();
}

// Works on the current scope and clears nothing itself; bindToUser does both beforehand. The steps
// run strictly one after another, and at each co_await other code may run and see an account that
// is only partly loaded.
QCoro::Task<> AccountRepository::loadPersistedPreferences() {
  _profile->loadDetails();
  _appearance->loadPalette();
  co_await _profile->loadPhotos();
  _blocked->loadBlocked();
  _appearance->loadBackground();
  _devices->loadDevices();
  co_await _contacts->loadContacts();
  // Runs once the details, photos and contacts have all been through their own loading.
  co_await _profile->finishLoad();
  // Announced last, so a listener that looks at other account data finds the loading steps above
  // finished.
  _appearance->emitChatBackground();
}

// The server goes first: if it fails, the error text is returned before anything local is touched,
// and the user can try again with the account intact. Only on success are memory and stored keys
// cleared, and no error text is returned. Exceptions not derived from std::exception are not
// caught and reach the caller.
QCoro::Task<std::optional<QString>> AccountRepository::deleteAccount() {
  try {
    co_await _korvoApi.deleteAccount();
  } catch (const std::exception&) {
    logCaught(lumexAccountLog(), "delete the account on the server", std::current_exception());
    co_return QStringLiteral("Не удалось удалить аккаунт на сервере. Проверьте интернет и попробуйте снова.");
  }
  _resetInMemoryProfile();
  // Must come before the scope changes. With scope "42" this removes keys under "account.42.";
  // after the assignment below, the same calls would remove the local scope's keys and leave those
  // of "42" stored.
  for (const QString& name : accountKeyNames()) _s->removeScoped(name);
  _s->scopeId = localScope;
  co_return std::nullopt;
}

// Reached through the callback given to the appearance part in the constructor. With no hook
// installed it finishes without doing anything.
QCoro::Task<> AccountRepository::_notifyAppSettingsChanged() {
  if (!onAppSettingsChanged) co_return;
  // A copy: the hook may be replaced while it runs.
  const auto hook = onAppSettingsChanged;
  // The copy stays in this coroutine's frame until the hook's task ends. That matters when the
  // hook is a coroutine lambda, which reads its captures from the function object for as long as
  // it runs.
  co_await hook();
}

// ---- State read by screens and services ----

const QString& AccountRepository::displayName() const { return _profile->displayName(); }

const QString& AccountRepository::email() const { return _profile->email(); }

quint64 AccountRepository::profileRevision() const { return _profile->revision(); }

const QString& AccountRepository::avatar() const { return _profile->avatar(); }

// A copy, so a caller can walk the list while photos are added or removed. The digests and
// references below are handed out by reference instead and show later changes, including a switch
// to another account.
QStringList AccountRepository::profilePhotoPaths() const { return _photos->paths(); }

const QHash<QString, QString>& AccountRepository::profilePhotoDigests() const { return _photos->digests(); }

const OrderedMap<QString, QString>& AccountRepository::profilePhotoRemoteRefs() const {
  return _photos->remoteRefs();
}

PhoneVisibility AccountRepository::phoneVisibility() const { return _profile->phoneVisibility(); }

AppThemePalette AccountRepository::themePalette() const { return _appearance->themePalette(); }

// A reference to the live value: code that needs the same path after a co_await should copy it
// first.
const std::optional<QString>& AccountRepository::chatBackgroundPath() const {
  return _appearance->chatBackgroundPath();
}

const std::optional<QString>& AccountRepository::chatBackgroundRef() const {
  return _appearance->chatBackgroundRef();
}

QList<DeviceSession> AccountRepository::devices() const { return _devices->devices(); }

const OrderedSet& AccountRepository::blockedChatIds() const { return _blocked->blockedChatIds(); }

OrderedSet AccountRepository::blockedContactPhones() const { return _blocked->blockedContactPhones(); }

bool AccountRepository::isUserBlocked(const QString& userId) const { return _blocked->isUserBlocked(userId); }

QList<ContactEntry> AccountRepository::contacts() const { return _contacts->contacts(); }

const OrderedSet& AccountRepository::installedPhones() const { return _contacts->installedPhones(); }

const std::optional<QString>& AccountRepository::contactBookSourceName() const {
  return _contacts->contactBookSourceName();
}

// ---- Profile and profile photos ----

QCoro::Task<std::optional<QString>> AccountRepository::saveProfile(QString avatar, QString displayName,
                                                                   PhoneVisibility visibility) {
  // Not a coroutine itself, like the other forwarders, so its parameters are gone once it returns.
  // The part's method must therefore own its arguments, by value, for the task to use them after a
  // suspension.
  return _profile->saveProfile(std::move(avatar), std::move(displayName), visibility);
}

void AccountRepository::updateProfile(const QString& avatar, const QString& displayName,
                                      PhoneVisibility visibility) {
  // Returns no task and no error text, unlike saveProfile, so a caller learns nothing here about a
  // failure.
  _profile->updateProfile(avatar, displayName, visibility);
}

QCoro::Task<std::optional<QString>> AccountRepository::addProfilePhoto(QString sourcePath) {
  return _profile->addProfilePhoto(std::move(sourcePath));
}

QCoro::Task<std::optional<QString>> AccountRepository::setAvatarFromPhoto(QString photoPath) {
  return _profile->setAvatarFromPhoto(std::move(photoPath));
}

QCoro::Task<std::optional<QString>> AccountRepository::removeProfilePhoto(QString photoPath) {
  return _profile->removeProfilePhoto(std::move(photoPath));
}

// Asked of the profile, because the photo list does not know which of its entries is the avatar.
bool AccountRepository::isActiveProfilePhoto(const QString& photoPath) const {
  return _profile->isActiveProfilePhoto(photoPath);
}

// Goes straight to the photo part, past the profile. The result reads the other way round from
// addProfilePhoto: a value is the path of the copy, and an empty result means failure.
QCoro::Task<std::optional<QString>> AccountRepository::importProfilePhotoFromSource(QString sourcePath) {
  return _photos->importFromSource(std::move(sourcePath));
}

QCoro::Task<std::optional<QString>> AccountRepository::syncActiveAvatarToServer() {
  return _profile->syncActiveAvatarToServer();
}

QCoro::Task<> AccountRepository::applyFromServerUser(Json user) {
  return _profile->applyFromServerUser(std::move(user));
}

QCoro::Task<> AccountRepository::rememberEmail(QString email) {
  return _profile->rememberEmail(std::move(email));
}

QString AccountRepository::profilePhotosDir() const { return _photos->photosDir(); }

// ---- Chat background, palette and app settings ----

QCoro::Task<std::optional<QString>> AccountRepository::setChatBackgroundFromBytes(QByteArray bytes) {
  return _appearance->setChatBackgroundFromBytes(std::move(bytes));
}

QCoro::Task<std::optional<QString>> AccountRepository::ensureChatBackgroundUploaded() {
  return _appearance->ensureChatBackgroundUploaded();
}

QCoro::Task<> AccountRepository::clearChatBackground(bool syncRemote) {
  return _appearance->clearChatBackground(syncRemote);
}

QCoro::Task<> AccountRepository::setThemePalette(AppThemePalette palette) {
  return _appearance->setThemePalette(palette);
}

QCoro::Task<> AccountRepository::applyRemoteAppSettings(Json settings) {
  return _appearance->applyRemoteAppSettings(std::move(settings));
}

QString AccountRepository::chatBackgroundsDir() const { return _appearance->chatBackgroundsDir(); }

// ---- Contacts ----

QCoro::Task<> AccountRepository::loadContacts() { return _contacts->loadContacts(); }

QCoro::Task<int> AccountRepository::mergePhoneBookSync(QList<Json> matches, QList<PhoneBookEntry> book) {
  return _contacts->mergePhoneBookSync(std::move(matches), std::move(book));
}

// The contacts part is built with the shared state alone and is given no API object, so the server
// work comes in as callbacks. They are moved along so that the task can hold them while it runs.
QCoro::Task<int> AccountRepository::refreshInstalledContactsFromApi(RegistrationCheck check,
                                                                    ContactImport import) {
  return _contacts->refreshInstalledContactsFromApi(std::move(check), std::move(import));
}

// The synchronous counterpart: no callbacks are handed in, and the count is ready on return.
int AccountRepository::refreshInstalledContacts() { return _contacts->refreshInstalledContacts(); }

QCoro::Task<bool> AccountRepository::checkContactRegisteredFromApi(UserLookup lookup, RegistrationCheck check,
                                                                   QString phone) {
  return _contacts->checkContactRegisteredFromApi(std::move(lookup), std::move(check), std::move(phone));
}

QCoro::Task<std::optional<QString>> AccountRepository::addContact(QString name, QString phone) {
  return _contacts->addContact(std::move(name), std::move(phone));
}

QCoro::Task<> AccountRepository::removeContact(QString phone) {
  return _contacts->removeContact(std::move(phone));
}

QCoro::Task<bool> AccountRepository::inviteContactBySms(QString phone) {
  return _contacts->inviteContactBySms(std::move(phone));
}

QCoro::Task<bool> AccountRepository::simulateContactJoinedFromInvite(QString phone) {
  return _contacts->simulateContactJoinedFromInvite(std::move(phone));
}

QCoro::Task<> AccountRepository::updateContactAvatar(QString phone, QString avatar) {
  return _contacts->updateContactAvatar(std::move(phone), std::move(avatar));
}

std::optional<ContactEntry> AccountRepository::findContactByPhone(const QString& phone) const {
  return _contacts->findContactByPhone(phone);
}

std::optional<QString> AccountRepository::avatarUrlForPhone(const QString& phone) const {
  return _contacts->avatarUrlForPhone(phone);
}

QString AccountRepository::displayNameForPhone(const QString& phone) const {
  return _contacts->displayNameForPhone(phone);
}

void AccountRepository::setContactBookSourceName(std::optional<QString> name) {
  _contacts->setContactBookSourceName(std::move(name));
}

// ---- Devices and blocked users ----

QCoro::Task<std::optional<QString>> AccountRepository::readCurrentDeviceId() {
  // The optional holds a device id here, not an error text, so an empty result does not mean
  // success.
  return _devices->readCurrentDeviceId();
}

QCoro::Task<std::optional<QString>> AccountRepository::refreshDevices() { return _devices->refreshDevices(); }

QCoro::Task<std::optional<QString>> AccountRepository::renameDevice(QString deviceId, QString newName) {
  return _devices->renameDevice(std::move(deviceId), std::move(newName));
}

QCoro::Task<bool> AccountRepository::revokeDevice(QString deviceId) {
  return _devices->revokeDevice(std::move(deviceId));
}

QCoro::Task<QStringList> AccountRepository::revokeAllOtherDevices() {
  return _devices->revokeAllOtherDevices();
}

QCoro::Task<OtherDevicesSignOut> AccountRepository::signOutAllOtherDevices() {
  // No try block here, unlike deleteAccount: a failed request has to reach the caller as an
  // exception, or it would look like an account with no other devices.
  return _devices->signOutAllOtherDevices();
}

QCoro::Task<> AccountRepository::syncBlockedContactsFromServer() {
  return _blocked->syncBlockedContactsFromServer();
}

QCoro::Task<> AccountRepository::blockContact(QString phone) {
  return _blocked->blockContact(std::move(phone));
}

QCoro::Task<> AccountRepository::unblockContact(QString phone) {
  return _blocked->unblockContact(std::move(phone));
}

}  // namespace lumex
