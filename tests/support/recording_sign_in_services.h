/*
 * Lets a test run the sign-in flow and read afterwards which steps it took. A recorded step adds
 * its name, with its argument if it has one, to a shared list, and then throws if the test has
 * named it as failing, so a failed step still shows in the list. Saving a session and switching
 * accounts go on to the session repository, and the API client asks that same repository for its
 * access token. Reading the active user leaves no trace in the list.
 */
#pragma once
// Sign-in services for tests: a real session store over in-memory secure
// storage and a real API client for the given server; every other step is
// recorded by name so tests can check the order, and any step can be made
// to fail.

#include <QSet>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

#include "core/api/api_client.h"
#include "core/api/korvo_api.h"
#include "features/auth/data/auth_session_repository.h"
#include "features/auth/data/sign_in_service.h"
#include "features/auth/widgets/sign_in_services.h"
#include "platform/preferences.h"
#include "platform/secure_storage.h"

namespace lumex::test {

class RecordingSignInServices : public SignInServices {
 public:
  // The client gets a callback rather than a token, so a session saved after construction is seen
  // by later reads. The callback holds this object's address.
  explicit RecordingSignInServices(const QString& baseUrl)
      : sessions(storage),
        client(baseUrl, [this]() { return sessions.readAccessToken(); }),
        korvo(client),
        signIn(korvo) {}

  // Declaration order matters from here to signIn: members are constructed in this order whatever
  // the initialiser list says, and the later ones are built from the earlier ones.
  InMemorySecureStorage storage;
  AuthSessionRepository sessions;
  ApiClient client;
  KorvoApi korvo;
  SignInService signIn;
  InMemoryPreferences prefs;
  // An entry is "stopRealtime", or "switchToAccount:u1" when there is an argument.
  QStringList calls;
  // Steps named here throw when they run.
  QSet<QString> failing;
  // Runs after enterMainApp is recorded (the app replaces the screen there).
  std::function<void()> onEnterMainApp;

  SignInService& signInService() override { return signIn; }
  Preferences& preferences() override { return prefs; }
  QCoro::Task<std::optional<QString>> readActiveUserId() override {
    std::optional<QString> id = co_await sessions.readActiveUserId();
    co_return id;
  }
  void stopRealtime() override { record("stopRealtime"); }
  QCoro::Task<> saveRemoteSession(RemoteSessionArgs session) override {
    // Recorded first, so when this step is made to fail nothing reaches the repository.
    record("saveRemoteSession");
    co_await sessions.saveRemoteSession(session);
  }
  void ensureCloudCallbacks() override { record("ensureCloudCallbacks"); }
  QCoro::Task<> deriveDatabaseKey(QString userId) override {
    record("deriveDatabaseKey", userId);
    co_return;
  }
  QCoro::Task<> switchLocalDatabase(QString userId) override {
    record("switchLocalDatabase", userId);
    co_return;
  }
  QCoro::Task<> bindAccountRepository(QString userId) override {
    record("bindAccountRepository", userId);
    co_return;
  }
  void rememberEmail(QString email) override { record("rememberEmail", email); }
  QCoro::Task<> prepareChatsForAccountSwitch(QString userId) override {
    record("prepareChatsForAccountSwitch", userId);
    co_return;
  }
  QCoro::Task<> enterMainApp() override {
    // A failure set for this step throws here, before the callback can run.
    record("enterMainApp");
    if (onEnterMainApp) onEnterMainApp();
    co_return;
  }
  void resetHeavyStartupSchedule() override { record("resetHeavyStartupSchedule"); }
  QCoro::Task<> ensureSettingsSync() override {
    record("ensureSettingsSync");
    co_return;
  }
  QCoro::Task<> bindPushSettings(QString userId) override {
    record("bindPushSettings", userId);
    co_return;
  }
  QCoro::Task<> bindCallSettings(QString userId) override {
    record("bindCallSettings", userId);
    co_return;
  }
  QCoro::Task<> bindCallRecordings(QString userId) override {
    record("bindCallRecordings", userId);
    co_return;
  }
  QCoro::Task<> bindScheduledMessages(QString userId) override {
    record("bindScheduledMessages", userId);
    co_return;
  }
  QCoro::Task<> saveNewProfile(QString displayName) override {
    record("saveNewProfile", displayName);
    co_return;
  }
  QCoro::Task<> addProfilePhoto(QString path) override {
    record("addProfilePhoto", path);
    co_return;
  }
  QCoro::Task<> switchToAccount(QString userId) override {
    record("switchToAccount", userId);
    co_await sessions.setActiveAccount(userId);
  }

  // The recorded names without their arguments.
  QStringList steps() const {
    QStringList out;
    // Cuts at the first colon, so "rememberEmail:a:b" gives "rememberEmail" even though the
    // argument has a colon of its own.
    for (const QString& call : calls) out << call.section(QLatin1Char(':'), 0, 0);
    return out;
  }

 private:
  // An empty argument is recorded as the bare name, just like a step without one. In the coroutine
  // steps the exception is kept in the task and comes out when it is awaited; in the plain void
  // steps it reaches the caller directly.
  void record(const QString& name, const QString& argument = {}) {
    calls << (argument.isEmpty() ? name : name + QLatin1Char(':') + argument);
    if (failing.contains(name)) throw std::runtime_error((name + " failed").toStdString());
  }
};

}  // namespace lumex::test
