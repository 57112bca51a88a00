/*
 * Answers the app shell as if nobody were signed in, yet carries real API clients. One client has
 * no token and serves avatar bytes; the other takes its session from a repository over in-memory
 * storage and serves the sign-in, which ends by routing to the chat list.
 */
#include "tests/ui/support/stand_ins/standalone_services.h"

#include <stdexcept>

#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "core/config/app_config.h"
#include "features/auth/data/auth_session_repository.h"
#include "platform/secure_storage.h"
#include "ui/shell/app_router.h"

namespace lumex {

namespace {

QCoro::Task<std::optional<QString>> noToken() { co_return std::nullopt; }

}  // namespace

// Each member from _sessions on is built from the one before it, so the declaration order in the
// class, which decides the order of construction, must stay as it is.
StandaloneServices::StandaloneServices(QObject* parent)
    : AccountSession(parent),
      _api(std::make_unique<ApiClient>(AppConfig::apiBaseUrl(), &noToken)),
      _storage(std::make_unique<InMemorySecureStorage>()),
      _sessions(std::make_unique<AuthSessionRepository>(*_storage)),
      _signInApi(std::make_unique<ApiClient>(*_sessions)),
      _korvoApi(std::make_unique<KorvoApi>(*_signInApi)) {}

// Defined here because the unique_ptr members need the complete types that the header only
// forward-declares.
StandaloneServices::~StandaloneServices() = default;

QCoro::Task<std::optional<QString>> StandaloneServices::readActiveUserId() { co_return std::nullopt; }

QCoro::Task<bool> StandaloneServices::signOutAccount(QString, bool) { co_return false; }

// Nobody is signed in: there is no contact list and no server session.
QCoro::Task<std::optional<QString>> StandaloneServices::addContact(QString, QString) {
  // Thrown inside a coroutine, so the error reaches the caller when the task is awaited. The
  // co_return below is never reached, but it makes this function a coroutine.
  throw std::runtime_error("no signed-in account");
  co_return std::nullopt;
}

QCoro::Task<QString> StandaloneServices::openDirectChatForContact(QString, QString) {
  throw std::runtime_error("no signed-in account");
  co_return QString();
}

QCoro::Task<> StandaloneServices::deriveDatabaseKey(QString) { co_return; }

QCoro::Task<bool> StandaloneServices::isLoggedIn() { co_return false; }

QCoro::Task<> StandaloneServices::loadPushSettings() { co_return; }

QCoro::Task<> StandaloneServices::refreshNotificationPlatformSetup(bool) { co_return; }

QCoro::Task<> StandaloneServices::activateSessionForStartup() { co_return; }

QCoro::Task<> StandaloneServices::loadPersistedPreferences() { co_return; }

QCoro::Task<QString> StandaloneServices::resolveInitialRoute(bool signedIn) {
  QString route = signedIn ? QStringLiteral("/chats") : QStringLiteral("/auth");
  co_return route;
}

QString StandaloneServices::apiBaseUrl() const { return _api->baseUrl(); }

QCoro::Task<QByteArray> StandaloneServices::getBytes(QString url, bool authenticate, qint64 maxBytes) {
  QByteArray bytes = co_await _api->getBytes(url, authenticate, maxBytes);
  co_return bytes;
}

KorvoApi& StandaloneServices::korvoApi() { return *_korvoApi; }

AuthSessionRepository& StandaloneServices::authSessions() { return *_sessions; }

QCoro::Task<> StandaloneServices::activateSignedInSession() {
  // The router stays null until the owner sets it; without one, activation does nothing.
  if (router) router->pushNamedAndRemoveAll(QStringLiteral("/chats"));
  co_return;
}

}  // namespace lumex
