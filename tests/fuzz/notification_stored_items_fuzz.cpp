// The notification settings and the saved chat actions as read back from the
// preferences file: anything may come in, nothing may crash or throw, the
// settings stay a complete object and the drained actions are bounded
// objects.
// Seeds: generated deep and huge texts, plus tests/fuzz/seeds/notification_stored_items.

#include <cstddef>
#include <cstdint>

#include "features/notifications/push_notification_service.h"
#include "features/notifications/push_settings_repository.h"
#include "platform/preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumex;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  InMemoryPreferences preferences;
  preferences.setString(QStringLiteral("push.u.push.settings_json"), text);
  preferences.setString(PushSettingsRepository::activeFlagsKey, text);
  preferences.setString(NotificationActionQueue::key, text);
  PushSettingsRepository settings(preferences);
  settings.bindToUser(QStringLiteral("u"));
  const Json remote = settings.toRemoteJson();
  if (!remote.is_object() || remote.size() != 7) __builtin_trap();
  if (settings.quickActions().isEmpty() || settings.quickActions().size() > 2 + qsizetype(size))
    __builtin_trap();
  (void)PushSettingsRepository::readNotifyMessagesEnabled(preferences);
  const QList<Json> actions = NotificationActionQueue::drain(preferences);
  if (actions.size() > NotificationActionQueue::maxDrained) __builtin_trap();
  for (const Json& action : actions) {
    if (!action.is_object()) __builtin_trap();
  }
  if (preferences.contains(NotificationActionQueue::key)) __builtin_trap();
  return 0;
}
