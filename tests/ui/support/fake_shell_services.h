#pragma once
// Start-up, account and avatar services for app tests, with switches for
// the failures the screens must survive. While one lives, the test's next
// windows reach it.

#include <qcoro/qcorosignal.h>

#include <QStringList>
#include <exception>
#include <optional>
#include <stdexcept>

#include "core/api/api_exception.h"
#include "tests/ui/support/window_screens.h"
#include "ui/kit/account_session.h"
#include "ui/kit/avatar_source.h"
#include "ui/shell/startup_services.h"

namespace lumex::test {

// Holds a start-up step until the test lets it go on.
class Gate : public QObject {
  Q_OBJECT
 public:
  bool open = false;
  void release() {
    open = true;
    emit released();
  }
 signals:
  void released();
};

class FakeShellServices : public AccountSession, public StartupServices, public AvatarSource {
  Q_OBJECT
 public:
  FakeShellServices() {
    ScreenContext& screens = windowScreens();
    screens.startup = this;
    screens.account = this;
    screens.avatars = this;
  }
  ~FakeShellServices() override {
    const ScreenContext standIns = standInScreens();
    ScreenContext& screens = windowScreens();
    screens.startup = standIns.startup;
    screens.account = standIns.account;
    screens.avatars = standIns.avatars;
  }

  bool loggedIn = true;
  bool failPushSettings = false;
  std::optional<QString> activeUserId = QStringLiteral("u1");
  bool otherAccountLeft = false;
  Gate* routeGate = nullptr;
  QStringList calls;
  QString name;
  QString avatar;
  // The chat background picture; emit chatBackgroundChanged() after a change.
  QString background;
  AppThemePalette themePalette = AppThemePalette::gray;
  int failuresBeforeBytes = 0;
  QByteArray bytes;
  // Every answer is longer than the cap asked for.
  bool tooLarge = false;
  // The cap of each byte request.
  QList<qint64> caps;

  AppThemePalette palette() const override { return themePalette; }
  QString displayName() const override { return name; }
  QString avatarPreview() const override { return avatar; }
  QString chatBackgroundPath() const override { return background; }
  QCoro::Task<std::optional<QString>> readActiveUserId() override {
    calls << "readActiveUserId";
    std::optional<QString> id = activeUserId;
    co_return id;
  }
  QCoro::Task<bool> signOutAccount(QString userId, bool revokeOnServer) override {
    calls << QStringLiteral("signOut:%1:%2").arg(userId).arg(revokeOnServer);
    const bool left = otherAccountLeft;
    co_return left;
  }
  // Phones already in the contact list, in normal form.
  QStringList savedPhones;
  // Answers of openDirectChatForContact: the chat id, or the error thrown.
  QString directChatId = QStringLiteral("chat-direct");
  std::exception_ptr directChatError;
  // Holds the contact actions until the test lets them go on.
  Gate* contactGate = nullptr;
  QCoro::Task<std::optional<QString>> addContact(QString name, QString phone) override {
    calls << QStringLiteral("addContact:%1:%2").arg(name, phone);
    Gate* gate = contactGate;
    if (gate && !gate->open) co_await qCoro(gate, &Gate::released);
    std::optional<QString> answer;
    if (savedPhones.contains(phone)) answer = QStringLiteral("Контакт с таким номером уже есть");
    co_return answer;
  }
  QCoro::Task<QString> openDirectChatForContact(QString name, QString phone) override {
    calls << QStringLiteral("openDirectChat:%1:%2").arg(name, phone);
    Gate* gate = contactGate;
    if (gate && !gate->open) co_await qCoro(gate, &Gate::released);
    if (directChatError) std::rethrow_exception(directChatError);
    QString id = directChatId;
    co_return id;
  }
  QCoro::Task<> deriveDatabaseKey(QString userId) override {
    calls << "key:" + userId;
    co_return;
  }
  QCoro::Task<bool> isLoggedIn() override {
    calls << "isLoggedIn";
    const bool in = loggedIn;
    co_return in;
  }
  QCoro::Task<> loadPushSettings() override {
    calls << "loadPushSettings";
    if (failPushSettings) throw std::runtime_error("push settings unreadable");
    co_return;
  }
  QCoro::Task<> refreshNotificationPlatformSetup(bool) override {
    calls << "refreshNotificationPlatformSetup";
    co_return;
  }
  QCoro::Task<> activateSessionForStartup() override {
    calls << "activateSessionForStartup";
    co_return;
  }
  QCoro::Task<> loadPersistedPreferences() override {
    calls << "loadPersistedPreferences";
    co_return;
  }
  QCoro::Task<QString> resolveInitialRoute(bool signedIn) override {
    Gate* gate = routeGate;
    if (gate && !gate->open) co_await qCoro(gate, &Gate::released);
    QString route = signedIn ? QStringLiteral("/chats") : QStringLiteral("/auth");
    co_return route;
  }
  void runLightStartupTasks() override { calls << "runLightStartupTasks"; }

  QString apiBaseUrl() const override { return QStringLiteral("http://127.0.0.1:1"); }
  QCoro::Task<QByteArray> getBytes(QString url, bool authenticate, qint64 maxBytes) override {
    calls << QStringLiteral("getBytes:%1:%2").arg(url).arg(authenticate);
    caps << maxBytes;
    if (tooLarge) throw ResponseTooLargeError(maxBytes);
    if (failuresBeforeBytes > 0) {
      --failuresBeforeBytes;
      throw std::runtime_error("unreachable");
    }
    QByteArray out = bytes;
    co_return out;
  }
};

}  // namespace lumex::test
