#pragma once
// The runtime permissions the app asks for, and the onboarding flags. This
// platform asks for none, so the status maps are empty.

#include <qcoro/qcorotask.h>

#include <QList>
#include <QMap>
#include <QString>
#include <functional>
#include <optional>

#include "platform/preferences.h"

namespace lumex {

enum class AppPermission {
  notifications,
  microphone,
  camera,
  contacts,
  photos,
  videos,
  audio,
  storage,
  bluetoothConnect,
  phone,
};

enum class PermissionStatus { granted, denied };

using PermissionStatuses = QMap<AppPermission, PermissionStatus>;

class AppPermissions {
 public:
  AppPermissions() = delete;

  // The permissions the app asks for on this platform: none.
  static QList<AppPermission> requested();

  static QCoro::Task<PermissionStatuses> currentStatuses();
  // Asks for every missing permission, calling `progress` before each request.
  static QCoro::Task<PermissionStatuses> requestAll(std::function<void(AppPermission)> progress = {});
  static QCoro::Task<PermissionStatuses> requestMissing(std::function<void(AppPermission)> progress = {});

  // Russian label ("Уведомления", "Микрофон", ...).
  static QString labelFor(AppPermission permission);
  // The permission's own name, for permissions without a label.
  static QString nameOf(AppPermission permission);

  // Sets "permissions_onboarding_done_v2_<id>" and then
  // "permissions_onboarding_done_<id>" to true; "default" stands in for a
  // missing user id, which is otherwise inserted unchanged.
  static void markOnboardingDone(Preferences& preferences, const std::optional<QString>& userId);
};

}  // namespace lumex
