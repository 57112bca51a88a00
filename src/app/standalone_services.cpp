/*
 * Provides the account and start-up services without a stored account: session queries answer
 * signed out, and the set-up steps finish at once without doing anything. Only the API client is
 * real, and it can still fetch bytes from the configured server.
 */
#include "app/standalone_services.h"

#include "core/api/api_client.h"
#include "core/config/app_config.h"

namespace lumex {

namespace {

// The client's token source; it yields no token, so there is never a session token to attach to a
// request.
QCoro::Task<std::optional<QString>> noToken() { co_return std::nullopt; }

}  // namespace

StandaloneServices::StandaloneServices(QObject* parent)
    : AccountSession(parent), _api(std::make_unique<ApiClient>(AppConfig::apiBaseUrl(), &noToken)) {}

StandaloneServices::~StandaloneServices() = default;

QCoro::Task<std::optional<QString>> StandaloneServices::readActiveUserId() { co_return std::nullopt; }

// Answers false because there is no account here to sign out.
QCoro::Task<bool> StandaloneServices::signOutAccount(QString, bool) { co_return false; }

QCoro::Task<> StandaloneServices::deriveDatabaseKey(QString) { co_return; }

QCoro::Task<bool> StandaloneServices::isLoggedIn() { co_return false; }

QCoro::Task<> StandaloneServices::loadPushSettings() { co_return; }

QCoro::Task<> StandaloneServices::refreshNotificationPlatformSetup(bool) { co_return; }

QCoro::Task<> StandaloneServices::activateSessionForStartup() { co_return; }

QCoro::Task<> StandaloneServices::loadPersistedPreferences() { co_return; }

// Goes by the caller's flag alone and does not consult isLoggedIn, so true leads to "/chats" even
// here.
QCoro::Task<QString> StandaloneServices::resolveInitialRoute(bool signedIn) {
  QString route = signedIn ? QStringLiteral("/chats") : QStringLiteral("/auth");
  co_return route;
}

QString StandaloneServices::apiBaseUrl() const { return _api->baseUrl(); }

QCoro::Task<QByteArray> StandaloneServices::getBytes(QString url, bool authenticate) {
  QByteArray bytes = co_await _api->getBytes(url, authenticate);
  co_return bytes;
}

}  // namespace lumex
