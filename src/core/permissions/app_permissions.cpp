/*
 * Answers permission queries on a platform that has nothing to ask for, and records that
 * onboarding was done. Both status loops walk requested(), which is empty, so the returned maps
 * are empty and the progress callback is not called. requestAll hands over to requestMissing,
 * which starts from currentStatuses and asks only for what is not yet granted.
 */
#include "core/permissions/app_permissions.h"

namespace lumex {

namespace {

// This platform has no runtime permission service: asking fails, which counts
// as denied.
PermissionStatus askPlatform(AppPermission) { return PermissionStatus::denied; }

}  // namespace

QList<AppPermission> AppPermissions::requested() { return {}; }

QCoro::Task<PermissionStatuses> AppPermissions::currentStatuses() {
  PermissionStatuses statuses;
  for (const AppPermission permission : requested()) statuses.insert(permission, askPlatform(permission));
  co_return statuses;
}

QCoro::Task<PermissionStatuses> AppPermissions::requestAll(std::function<void(AppPermission)> progress) {
  return requestMissing(std::move(progress));
}

QCoro::Task<PermissionStatuses> AppPermissions::requestMissing(std::function<void(AppPermission)> progress) {
  PermissionStatuses statuses = co_await currentStatuses();
  for (const AppPermission permission : requested()) {
    // currentStatuses walks the same list, so the key is present here. That matters because
    // value() on an absent key yields the zero enumerator, granted, and the permission would be
    // skipped.
    if (statuses.value(permission) == PermissionStatus::granted) continue;
    if (progress) progress(permission);
    statuses.insert(permission, askPlatform(permission));
  }
  co_return statuses;
}

QString AppPermissions::labelFor(AppPermission permission) {
  switch (permission) {
    case AppPermission::notifications:
      return QStringLiteral("Уведомления");
    case AppPermission::microphone:
      return QStringLiteral("Микрофон");
    case AppPermission::camera:
      return QStringLiteral("Камера");
    case AppPermission::contacts:
      return QStringLiteral("Контакты");
    case AppPermission::photos:
      return QStringLiteral("Фото");
    case AppPermission::videos:
      return QStringLiteral("Видео");
    case AppPermission::audio:
      return QStringLiteral("Аудиофайлы");
    case AppPermission::storage:
      return QStringLiteral("Хранилище");
    case AppPermission::bluetoothConnect:
      return QStringLiteral("Bluetooth");
    case AppPermission::phone:
      return QStringLiteral("Телефон");
  }
  // The switch names every enumerator, so only a value cast from outside the enum gets here.
  return nameOf(permission);
}

QString AppPermissions::nameOf(AppPermission permission) {
  // The order must match the AppPermission enumerators, since the enum value is the index: photos
  // is 4 and gives "Permission.photos". A value past the end, such as 12, gives "Permission.12".
  static const char* const names[] = {"notifications", "microphone", "camera",  "contacts",         "photos",
                                      "videos",        "audio",      "storage", "bluetoothConnect", "phone"};
  const auto index = static_cast<std::size_t>(permission);
  if (index < std::size(names)) return QStringLiteral("Permission.") + QLatin1String(names[index]);
  return QStringLiteral("Permission.%1").arg(static_cast<int>(permission));
}

void AppPermissions::markOnboardingDone(Preferences& preferences, const std::optional<QString>& userId) {
  const QString id = userId.value_or(QStringLiteral("default"));
  preferences.setBool(QStringLiteral("permissions_onboarding_done_v2_") + id, true);
  preferences.setBool(QStringLiteral("permissions_onboarding_done_") + id, true);
}

}  // namespace lumex
