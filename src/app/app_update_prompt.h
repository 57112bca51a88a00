#pragma once
// A one-time information dialog per app version, shown over the first chat
// list of that version.

#include <qcoro/qcorotask.h>

#include <QString>
#include <functional>

namespace lumex {

class Preferences;
class RegistryNavigator;

class AppUpdatePrompt {
 public:
  static inline const QString appVersion = QStringLiteral("0.3.7");
  static inline const QString shownForKey = QStringLiteral("version_info.shown_for");

  AppUpdatePrompt(Preferences& preferences, RegistryNavigator& navigator);

  // `mounted` tells whether the calling screen is still there.
  QCoro::Task<> maybeShow(std::function<bool()> mounted);

 private:
  QCoro::Task<> _show(std::function<bool()> mounted);

  Preferences& _preferences;
  RegistryNavigator& _navigator;
  bool _running = false;
};

}  // namespace lumex
