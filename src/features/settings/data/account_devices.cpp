/*
 * Mirrors the server's device list in memory and in the scoped preferences. A load fills the list
 * from the preferences, a refresh replaces it with the server's answer, and each rename or
 * sign-out that changes it writes it back. Signing out asks the server first and drops rows only
 * afterwards, while renaming changes the row first and then tells the server. The methods rely on
 * isCurrent, set while a server answer is converted, to tell this device from the others.
 */
#include "features/settings/data/account_devices.h"

#include <algorithm>

#include "core/api/korvo_api.h"
#include "core/time/date_texts.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/settings/account_log.h"
#include "features/settings/data/account_shared_state.h"
#include "features/settings/data/account_stored_lists.h"
#include "platform/log.h"
#include "platform/platform_name.h"

namespace lumex {

AccountDevices::AccountDevices(AccountSharedState& state, KorvoApi& korvoApi, AuthSessionRepository& sessions)
    : _s(state), _korvoApi(korvoApi), _sessions(sessions) {}

void AccountDevices::loadDevices() {
  const QString stored = _s.readAndMigrate(AccountPrefNames::devices).value_or(QString());
  // A text that cannot be read as a device list leaves the list in memory as it was.
  if (auto devices = readStoredDevices(stored, _s.clock.nowUtc().toLocalTime())) _devices = *devices;
}

void AccountDevices::_persistDevices() {
  _s.writeScoped(AccountPrefNames::devices, writeStoredDevices(_devices));
}

QCoro::Task<std::optional<QString>> AccountDevices::readCurrentDeviceId() {
  co_return co_await _sessions.readDeviceId();
}

// Each field has a fallback, so an incomplete object still gives a row: no platform becomes this
// computer's platform name, and a blank name becomes a general label.
DeviceSession AccountDevices::_deviceFromApi(const Json& object,
                                             const std::optional<QString>& currentDeviceId) const {
  DeviceSession device;
  device.id = textOr(object, "id", QString());
  const QString platform = textOr(object, "pushPlatform", QString());
  device.platform = platform.isEmpty() ? platformName : platform.toUpper();
  auto when = optionalText(object, "pushTokenUpdatedAt");
  if (!when) when = optionalText(object, "createdAt");
  const auto parsed = parseUtcIso(when);
  // A missing or unparsable time counts as active now, in local time.
  device.lastActive = parsed ? *parsed : _s.clock.nowUtc().toLocalTime();
  const QString name = textOr(object, "name", QString()).trimmed();
  device.name = name.isEmpty() ? QStringLiteral("Устройство") : name;
  // With no current id known, no row is marked, and the sign-out methods below count unmarked rows
  // as other devices.
  device.isCurrent = currentDeviceId && *currentDeviceId == device.id;
  return device;
}

QCoro::Task<std::optional<QString>> AccountDevices::refreshDevices() {
  const auto currentId = co_await readCurrentDeviceId();
  QList<Json> objects;
  try {
    objects = co_await _korvoApi.listDevices();
  } catch (const std::exception&) {
    logCaught(lumexAccountLog(), "list the devices", std::current_exception());
    co_return QStringLiteral("Не удалось загрузить список устройств");
  }
  // Built aside and assigned in one step, so a failed request leaves the previous list in memory
  // and in the preferences.
  QList<DeviceSession> devices;
  for (const Json& object : std::as_const(objects)) devices.append(_deviceFromApi(object, currentId));
  _devices = devices;
  _persistDevices();
  co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> AccountDevices::renameDevice(QString deviceId, QString newName) {
  const QString name = newName.trimmed();
  if (name.isEmpty()) co_return QStringLiteral("Введите имя устройства");
  const auto found = std::find_if(_devices.begin(), _devices.end(),
                                  [&deviceId](const DeviceSession& device) { return device.id == deviceId; });
  if (found == _devices.end()) co_return QStringLiteral("Устройство не найдено");
  *found = found->copyWith(name);
  // Stored before the server is asked: if the request fails the new name stays here, and the
  // returned text says so.
  _persistDevices();
  try {
    co_await _korvoApi.updateDeviceName(deviceId, name);
  } catch (const std::exception&) {
    logCaught(lumexAccountLog(), "rename a device on the server", std::current_exception());
    co_return QStringLiteral("Имя сохранено локально, но не на сервере");
  }
  co_return std::nullopt;
}

QCoro::Task<bool> AccountDevices::revokeDevice(QString deviceId) {
  // With fewer than two rows there is no other device to sign out, so the server is not asked.
  if (_devices.size() < 2) co_return false;
  try {
    co_await _korvoApi.revokeDevice(deviceId);
  } catch (const std::exception&) {
    logCaught(lumexAccountLog(), "sign a device out", std::current_exception());
    co_return false;
  }
  _devices.removeIf([&deviceId](const DeviceSession& device) { return device.id == deviceId; });
  _persistDevices();
  co_return true;
}

QCoro::Task<QStringList> AccountDevices::revokeAllOtherDevices() {
  // The ids are collected before the rows are removed, because they are the result handed back.
  QStringList others;
  for (const DeviceSession& device : std::as_const(_devices))
    if (!device.isCurrent) others.append(device.id);
  if (others.isEmpty()) co_return QStringList();
  qint64 revoked = 0;
  try {
    revoked = co_await _korvoApi.revokeAllOtherDevices();
  } catch (const std::exception&) {
    logCaught(lumexAccountLog(), "sign the other devices out", std::current_exception());
    co_return QStringList();
  }
  // A count of zero means nothing was signed out, so the rows stay and the result is empty.
  if (revoked < 1) co_return QStringList();
  _devices.removeIf([](const DeviceSession& device) { return !device.isCurrent; });
  _persistDevices();
  co_return others;
}

QCoro::Task<OtherDevicesSignOut> AccountDevices::signOutAllOtherDevices() {
  OtherDevicesSignOut result;
  for (const DeviceSession& device : std::as_const(_devices))
    if (!device.isCurrent) result.deviceIds.append(device.id);
  // Not caught here: an exception reaches the caller before the list or the preferences change.
  // Once the call succeeds the other rows go, even at a count of zero.
  const qint64 revoked = co_await _korvoApi.revokeAllOtherDevices();
  result.revokedCount = std::max<qint64>(revoked, 0);
  _devices.removeIf([](const DeviceSession& device) { return !device.isCurrent; });
  _persistDevices();
  co_return result;
}

}  // namespace lumex
