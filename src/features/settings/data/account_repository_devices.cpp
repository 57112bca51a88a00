// Signed-in devices, blocked users and the deletion of the account.
#include "core/phone/phone_number.h"
#include "core/time/date_texts.h"
#include "features/settings/data/account_repository.h"
#include "platform/platform_name.h"

namespace lumex {

QCoro::Task<std::optional<QString>> AccountRepository::readCurrentDeviceId() {
  co_return co_await _sessions.readDeviceId();
}

// Missing fields do not reject a device: each one read here, apart from the id, has a fallback
// value. The caller passes in its own device id, so one lookup serves the whole list.
DeviceSession AccountRepository::_deviceFromApi(const Json& object,
                                                const std::optional<QString>& currentDeviceId) const {
  DeviceSession device;
  device.id = textOr(object, "id", QString());
  const QString platform = textOr(object, "pushPlatform", QString());
  // The server's value is shown in capitals, so "android" becomes "ANDROID"; an empty one falls
  // back to the name of the platform this program runs on.
  device.platform = platform.isEmpty() ? platformName : platform.toUpper();
  // The push token time is preferred and the creation time is read when it is absent. If the
  // chosen text does not parse, the current local time stands in.
  auto when = optionalText(object, "pushTokenUpdatedAt");
  if (!when) when = optionalText(object, "createdAt");
  const auto parsed = parseUtcIso(when);
  device.lastActive = parsed ? *parsed : _clock.nowUtc().toLocalTime();
  const QString name = textOr(object, "name", QString()).trimmed();
  device.name = name.isEmpty() ? QStringLiteral("Устройство") : name;
  // When the own id is unknown, no device is marked as current.
  device.isCurrent = currentDeviceId && *currentDeviceId == device.id;
  return device;
}

// Returns nothing on success and a text for the user on failure. The new list is built aside and
// assigned after the server has answered, so a failed request leaves both the old list and the
// stored one in place.
QCoro::Task<std::optional<QString>> AccountRepository::refreshDevices() {
  const auto currentId = co_await readCurrentDeviceId();
  QList<Json> objects;
  try {
    objects = co_await _korvoApi.listDevices();
  } catch (const std::exception&) {
    co_return QStringLiteral("Не удалось загрузить список устройств");
  }
  QList<DeviceSession> devices;
  for (const Json& object : std::as_const(objects)) devices.append(_deviceFromApi(object, currentId));
  _devices = devices;
  _persistDevicesPrefs();
  co_return std::nullopt;
}

// The rename is applied and stored locally before the server is asked. If the request fails, the
// local name stays and the returned text says so; a later refreshDevices() replaces it with the
// server's.
QCoro::Task<std::optional<QString>> AccountRepository::renameDevice(QString deviceId, QString newName) {
  const QString name = newName.trimmed();
  if (name.isEmpty()) co_return QStringLiteral("Введите имя устройства");
  // The iterator is used up before the co_await below. Using it after the suspension would be
  // unsafe, because a refresh may have replaced _devices by then.
  const auto found = std::find_if(_devices.begin(), _devices.end(),
                                  [&deviceId](const DeviceSession& device) { return device.id == deviceId; });
  if (found == _devices.end()) co_return QStringLiteral("Устройство не найдено");
  *found = found->copyWith(name);
  _persistDevicesPrefs();
  try {
    co_await _korvoApi.updateDeviceName(deviceId, name);
  } catch (const std::exception&) {
    co_return QStringLiteral("Имя сохранено локально, но не на сервере");
  }
  co_return std::nullopt;
}

// Unlike a rename, this asks the server first: the entry disappears locally once the call has
// succeeded. False covers both a failed call and a list too short to try.
QCoro::Task<bool> AccountRepository::revokeDevice(QString deviceId) {
  if (_devices.size() < 2) co_return false;
  try {
    co_await _korvoApi.revokeDevice(deviceId);
  } catch (const std::exception&) {
    co_return false;
  }
  // The entry is searched for by id after the suspension, so it does not matter if the list
  // changed meanwhile.
  _devices.removeIf([&deviceId](const DeviceSession& device) { return device.id == deviceId; });
  _persistDevicesPrefs();
  co_return true;
}

// Returns the ids gathered before the request, since the entries are gone from _devices
// afterwards. An empty result stands for nothing to revoke, a failed call or a server count below
// one; in these cases the local list is untouched.
QCoro::Task<QStringList> AccountRepository::revokeAllOtherDevices() {
  QStringList others;
  for (const DeviceSession& device : std::as_const(_devices))
    if (!device.isCurrent) others.append(device.id);
  if (others.isEmpty()) co_return QStringList();
  qint64 revoked = 0;
  try {
    revoked = co_await _korvoApi.revokeAllOtherDevices();
  } catch (const std::exception&) {
    co_return QStringList();
  }
  if (revoked < 1) co_return QStringList();
  _devices.removeIf([](const DeviceSession& device) { return !device.isCurrent; });
  _persistDevicesPrefs();
  co_return others;
}

// Differs from revokeAllOtherDevices() in three ways: the server is asked even when no other
// device is listed here, an exception reaches the caller, and the local list is trimmed whatever
// the count. With only this device listed and a server count of 2, the result has no ids and a
// count of 2.
QCoro::Task<OtherDevicesSignOut> AccountRepository::signOutAllOtherDevices() {
  OtherDevicesSignOut result;
  for (const DeviceSession& device : std::as_const(_devices))
    if (!device.isCurrent) result.deviceIds.append(device.id);
  const qint64 revoked = co_await _korvoApi.revokeAllOtherDevices();
  result.revokedCount = std::max<qint64>(revoked, 0);
  _devices.removeIf([](const DeviceSession& device) { return !device.isCurrent; });
  _persistDevicesPrefs();
  co_return result;
}

// Takes over the server's list in place of the local one. Phones that are absent or normalise to
// nothing are left out.
QCoro::Task<> AccountRepository::syncBlockedContactsFromServer() {
  try {
    const QList<Json> blocked = co_await _korvoApi.listBlockedUsers();
    OrderedSet phones;
    for (const Json& object : blocked) {
      const auto phone = optionalText(object, "phone");
      if (!phone) continue;
      const QString normal = normalizePhone(*phone);
      if (!normal.isEmpty()) phones.insert(normal);
    }
    // The phones must be assigned before _noteBlockedUsers() runs, because it accepts an id only
    // for a phone already in this set. Clearing the id map drops users who are no longer on the
    // server's list.
    _blockedContactPhones = phones;
    _blockedUserIdByPhone.clear();
    _noteBlockedUsers(blocked);
    _persistBlockedPrefs();
  } catch (const std::exception&) {
    // The local set stands until the next refresh.
  }
}

// The block is stored before any request, so it holds without a connection too.
QCoro::Task<> AccountRepository::blockContact(QString phone) {
  const QString normal = normalizePhone(phone);
  if (!normal.isEmpty()) _blockedContactPhones.insert(normal);
  _persistBlockedPrefs();
  try {
    co_await _korvoApi.blockUserByPhone(phone);
    // The server names the user behind the phone: that user's chats are
    // blocked here from now on.
    const QList<Json> blocked = co_await _korvoApi.listBlockedUsers();
    // This adds user ids for phones already blocked here; other phones in the server's list are
    // not taken over.
    _noteBlockedUsers(blocked);
    _persistBlockedPrefs();
  } catch (const std::exception&) {
    // Blocked here either way; the next refresh shows the server's list.
  }
}

void AccountRepository::_noteBlockedUsers(const QList<Json>& blocked) {
  for (const Json& object : blocked) {
    const QString phone = normalizePhone(textOr(object, "phone", QString()));
    const QString userId = textOr(object, "id", QString()).trimmed();
    if (_blockedContactPhones.contains(phone) && !userId.isEmpty())
      _blockedUserIdByPhone.insert(phone, userId);
  }
}

// Checks the ids named by the server first, then the phones of known contacts. The second way
// covers a phone whose user id has not been learned, for example after a block made offline.
bool AccountRepository::isUserBlocked(const QString& userId) const {
  if (userId.isEmpty()) return false;
  for (const auto& [phone, blockedId] : _blockedUserIdByPhone) {
    if (blockedId == userId) return true;
  }
  for (const ContactEntry& contact : _contacts) {
    if (contact.userId == userId && _blockedContactPhones.contains(normalizePhone(contact.phone)))
      return true;
  }
  return false;
}

// The local block is lifted first. The server unblocks by user id, so the id is looked up in its
// list by comparing normalised phones.
QCoro::Task<> AccountRepository::unblockContact(QString phone) {
  const QString normal = normalizePhone(phone);
  _blockedContactPhones.remove(normal);
  _blockedUserIdByPhone.remove(normal);
  _persistBlockedPrefs();
  try {
    const QList<Json> blocked = co_await _korvoApi.listBlockedUsers();
    for (const Json& object : blocked) {
      if (normalizePhone(textOr(object, "phone", QString())) != normal) continue;
      const QString id = textOr(object, "id", QString());
      if (!id.isEmpty()) co_await _korvoApi.unblockUserById(id);
      break;
    }
  } catch (const std::exception&) {
    // Unblocked here either way.
  }
}

// The server goes first: if it fails, nothing local is erased and the user can try again.
QCoro::Task<std::optional<QString>> AccountRepository::deleteAccount() {
  try {
    co_await _korvoApi.deleteAccount();
  } catch (const std::exception&) {
    co_return QStringLiteral("Не удалось удалить аккаунт на сервере. Проверьте интернет и попробуйте снова.");
  }
  _resetInMemoryProfile();
  // The stored keys are removed while _scopeId still holds the deleted account's scope; it
  // switches to localScope afterwards.
  for (const QString& name : accountKeyNames()) _preferences.remove(scopedPref(name));
  _scopeId = localScope;
  co_return std::nullopt;
}

}  // namespace lumex
