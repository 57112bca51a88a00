#pragma once
// The stand-in for the service registry in test windows: nobody is signed in, every start-up
// step succeeds without doing anything, and avatar bytes come from the API
// client without a token. A sign-in is kept in memory only and opens the
// chat list.

#include <memory>

#include "ui/kit/account_session.h"
#include "ui/kit/avatar_source.h"
#include "ui/shell/session_activation.h"
#include "ui/shell/startup_services.h"

namespace lumex {

class ApiClient;
class AppRouter;
class InMemorySecureStorage;

class StandaloneServices : public AccountSession,
                           public StartupServices,
                           public AvatarSource,
                           public SessionActivation {
  Q_OBJECT
 public:
  explicit StandaloneServices(QObject* parent = nullptr);
  ~StandaloneServices() override;

  // Where a finished sign-in shows the home shell.
  AppRouter* router = nullptr;

  AppThemePalette palette() const override { return AppThemePalette::gray; }
  QString displayName() const override { return {}; }
  QString avatarPreview() const override { return {}; }
  QCoro::Task<std::optional<QString>> readActiveUserId() override;
  QCoro::Task<bool> signOutAccount(QString userId, bool revokeOnServer) override;
  QCoro::Task<std::optional<QString>> addContact(QString name, QString phone) override;
  QCoro::Task<QString> openDirectChatForContact(QString name, QString phone) override;

  QCoro::Task<> deriveDatabaseKey(QString userId) override;
  QCoro::Task<bool> isLoggedIn() override;
  QCoro::Task<> loadPushSettings() override;
  QCoro::Task<> refreshNotificationPlatformSetup(bool requestPermission) override;
  QCoro::Task<> activateSessionForStartup() override;
  QCoro::Task<> loadPersistedPreferences() override;
  QCoro::Task<QString> resolveInitialRoute(bool signedIn) override;
  void runLightStartupTasks() override {}

  QString apiBaseUrl() const override;
  QCoro::Task<QByteArray> getBytes(QString url, bool authenticate, qint64 maxBytes) override;

  KorvoApi& korvoApi() override;
  AuthSessionRepository& authSessions() override;
  QCoro::Task<> activateSignedInSession() override;

 private:
  std::unique_ptr<ApiClient> _api;
  std::unique_ptr<InMemorySecureStorage> _storage;
  std::unique_ptr<AuthSessionRepository> _sessions;
  std::unique_ptr<ApiClient> _signInApi;
  std::unique_ptr<KorvoApi> _korvoApi;
};

}  // namespace lumex
