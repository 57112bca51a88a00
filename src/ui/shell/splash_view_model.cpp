/*
 * Runs start-up as one coroutine, queued once per view model. Each step catches its own
 * std::exception, logs it and lets the next step run, so a failed key or session check still ends
 * in a route. After each wait _bootstrap tests its lifetime guard before touching members, while
 * the free coroutines above it take only the services and so do not depend on the screen.
 */
#include "ui/shell/splash_view_model.h"

#include <optional>

#include "platform/log.h"
#include "ui/kit/screen_context.h"
#include "ui/shell/app_router.h"
#include "ui/shell/shell_log.h"
#include "ui/shell/startup_services.h"

namespace lumex {

namespace {

// The start-up steps below run to their end even when the splash has gone
// meanwhile: the app needs them whichever screen follows.

QCoro::Task<> deriveKeyForActiveUser(StartupServices& services) {
  // A missing id and an empty one both lead to the key of "default".
  const std::optional<QString> userId = co_await services.readActiveUserId();
  QString keyOwner = QStringLiteral("default");
  if (userId && !userId->isEmpty()) keyOwner = *userId;
  co_await services.deriveDatabaseKey(keyOwner);
}

// An exception from an early call skips the rest: if the push settings fail to load, the session
// is not activated either, and _bootstrap records one failure for the whole step.
QCoro::Task<> loadStartupState(StartupServices& services, bool signedIn) {
  co_await services.loadPushSettings();
  if (!signedIn) co_await services.refreshNotificationPlatformSetup(true);
  if (signedIn) {
    co_await services.activateSessionForStartup();
  } else {
    co_await services.loadPersistedPreferences();
  }
}

}  // namespace

SplashViewModel::SplashViewModel(QObject* parent) : QObject(parent) {}

SplashViewModel::~SplashViewModel() { _lifetime.end(); }

void SplashViewModel::componentComplete() { start(); }

void SplashViewModel::start() {
  // Makes a second call harmless, whether it comes from QML or from code calling start() directly.
  if (_started) return;
  _started = true;
  // The first status shows before the first frame; the run itself starts
  // from the event loop, after the navigator has finished placing the screen.
  _setStatus(QStringLiteral("Безопасность"));
  // With this object as context, Qt drops the queued call if the screen is destroyed before the
  // event loop reaches it.
  QMetaObject::invokeMethod(
      this, [this] { fireAndForget(lumexUiShellLog(), "start up", _bootstrap()); }, Qt::QueuedConnection);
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
  const auto alive = _lifetime.guard();
  StartupServices& services = *ScreenContext::port(this, &ScreenContext::startup);
  _startupError = false;
  _setStatus(QStringLiteral("Безопасность"));

  try {
    co_await deriveKeyForActiveUser(services);
  } catch (const std::exception&) {
    logCaught(lumexUiShellLog(), "derive the database key", std::current_exception());
    if (alive) _recordError();
  }
  if (!alive) co_return;

  _setStatus(QStringLiteral("Проверка сессии"));
  bool signedIn = false;
  try {
    signedIn = co_await services.isLoggedIn();
  } catch (const std::exception&) {
    logCaught(lumexUiShellLog(), "check the session", std::current_exception());
    // A failed check counts as signed out, which selects the signed-out branch of loadStartupState
    // and "/auth" as the fallback route.
    signedIn = false;
    if (alive) _recordError();
  }
  if (!alive) co_return;

  _setStatus(QStringLiteral("Загрузка..."));
  try {
    co_await loadStartupState(services, signedIn);
  } catch (const std::exception&) {
    logCaught(lumexUiShellLog(), "load the start-up state", std::current_exception());
    if (alive) _recordError();
  }
  if (!alive) co_return;

  if (_startupError) _setStatus(QStringLiteral("Запуск с ограничениями"));

  QString route;
  try {
    route = co_await services.resolveInitialRoute(signedIn);
  } catch (const std::exception&) {
    logCaught(lumexUiShellLog(), "resolve the first screen", std::current_exception());
    // A failure here only picks a default route; it does not set startupLimited.
    route = signedIn ? QStringLiteral("/chats") : QStringLiteral("/auth");
  }
  if (!alive) co_return;
  emit finished(route);
  if (AppRouter* router = AppRouter::of(this)) router->pushNamedAndRemoveAll(route);
  // Uses only locals, so it still works if the navigation above has already removed this screen.
  if (signedIn && route == "/chats") services.runLightStartupTasks();
}

}  // namespace lumex
