#include "app/app_update_prompt.h"

#include <QScopeGuard>

#include "app/registry_navigator.h"
#include "platform/preferences.h"

namespace lumex {

AppUpdatePrompt::AppUpdatePrompt(Preferences& preferences, RegistryNavigator& navigator)
    : _preferences(preferences), _navigator(navigator) {}

QCoro::Task<> AppUpdatePrompt::maybeShow(std::function<bool()> mounted) {
  if (_running) co_return;
  _running = true;
  // Ends however the prompt ends, a failure included.
  const auto done = qScopeGuard([this] { _running = false; });
  co_await _show(std::move(mounted));
}

QCoro::Task<> AppUpdatePrompt::_show(std::function<bool()> mounted) {
  if (_preferences.getString(shownForKey) == appVersion) co_return;
  if (!mounted()) co_return;
  const QString body = QStringLiteral("Установлена версия ") + appVersion +
                       QStringLiteral(
                           ".\n\nСкоро выйдет полноценная версия приложения с магазином обновлений и "
                           "расширенными возможностями.");
  // Recorded once the dialog is on screen, before it is closed: an app ended
  // while it is open never shows it again, and one that could not show it
  // shows it next time.
  Preferences& preferences = _preferences;
  const std::function<void()> record = [&preferences]() { preferences.setString(shownForKey, appVersion); };
  const bool shown =
      co_await _navigator.showInfoDialog(QStringLiteral("Lumex"), body, QStringLiteral("Понятно"), record);
  Q_UNUSED(shown);
}

}  // namespace lumex
