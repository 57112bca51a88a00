#include "ui/shell/splash_view_model.h"

#include <optional>

#include "ui/kit/screen_context.h"
#include "ui/shell/app_router.h"
#include "ui/shell/startup_services.h"

namespace lumex {

SplashViewModel::SplashViewModel(QObject* parent) : QObject(parent) {}

SplashViewModel::~SplashViewModel() { *_alive = false; }

void SplashViewModel::componentComplete() { start(); }

void SplashViewModel::start() {
  if (_started) return;
  _started = true;
  // The first status shows before the first frame; the run itself starts
  // from the event loop, after the navigator has finished placing the screen.
  _setStatus(QStringLiteral("Безопасность"));
  QMetaObject::invokeMethod(
      this, [this] { _bootstrap(); }, Qt::QueuedConnection);
}

void SplashViewModel::_setStatus(const QString& text) {
  if (_statusText == text) return;
  _statusText = text;
  emit statusTextChanged();
}

void SplashViewModel::_recordError() {
  // Only the first failure counts; its text is never shown.
  if (_startupError) return;
  _startupError = true;
  emit startupLimitedChanged();
}

QCoro::Task<> SplashViewModel::_bootstrap() {
  const std::shared_ptr<bool> alive = _alive;
  StartupServices& services = *ScreenContext::port(this, &ScreenContext::startup);
  _startupError = false;
  _setStatus(QStringLiteral("Безопасность"));

  try {
    const std::optional<QString> userId = co_await services.readActiveUserId();
    QString keyOwner = QStringLiteral("default");
    if (userId && !userId->isEmpty()) keyOwner = *userId;
    co_await services.deriveDatabaseKey(keyOwner);
  } catch (...) {
    if (*alive) _recordError();
  }
  if (!*alive) co_return;

  _setStatus(QStringLiteral("Проверка сессии"));
  bool signedIn = false;
  try {
    signedIn = co_await services.isLoggedIn();
  } catch (...) {
    signedIn = false;
    if (*alive) _recordError();
  }
  if (!*alive) co_return;

  _setStatus(QStringLiteral("Загрузка..."));
  try {
    co_await services.loadPushSettings();
    if (!signedIn) co_await services.refreshNotificationPlatformSetup(true);
    if (signedIn) {
      co_await services.activateSessionForStartup();
    } else {
      co_await services.loadPersistedPreferences();
    }
  } catch (...) {
    if (*alive) _recordError();
  }
  if (!*alive) co_return;

  if (_startupError) _setStatus(QStringLiteral("Запуск с ограничениями"));

  QString route;
  try {
    route = co_await services.resolveInitialRoute(signedIn);
  } catch (...) {
    route = signedIn ? QStringLiteral("/chats") : QStringLiteral("/auth");
  }
  if (!*alive) co_return;
  emit finished(route);
  AppRouter::instance().pushNamedAndRemoveAll(route);
  if (signedIn && route == "/chats") services.runLightStartupTasks();
}

}  // namespace lumex
