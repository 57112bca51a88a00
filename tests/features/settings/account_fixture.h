/*
 * Gives the account tests a real client stack talking to a server in the same process. SetUp
 * starts the server, creates a user with one device, saves that session, and then builds the chain
 * from ApiClient through KorvoApi, uploads and cache to the repository. The repository is left
 * unbound, so a test calls bindToUser before it relies on per-user data. Tests arrange and inspect
 * the server side directly through its store, its request log and its fault rules.
 */
#pragma once
// A signed-in account against the in-process loopback server, with its
// preferences, secure storage and folders in memory or a temporary folder.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "features/auth/data/auth_session_repository.h"
#include "features/settings/data/account_repository.h"
#include "platform/app_directories.h"
#include "platform/preferences.h"
#include "platform/secure_storage.h"
#include "support/run_task.h"
#include "testserver/server_core.h"
#include "testserver/test_server.h"

namespace lumex::test {

class AccountFixture : public ::testing::Test {
 protected:
  static inline const QString phone = QStringLiteral("+79990000001");

  void SetUp() override {
    ASSERT_TRUE(_dir.isValid());
    ASSERT_TRUE(_server.start());
    auto& store = _server.core().store;
    userId = store.createUser(phone, QStringLiteral("Анна")).id;
    const auto& device = store.createDevice(userId, QStringLiteral("pc"));
    deviceId = device.id;
    // Copied out of the store's record so that the token callback below can own its value.
    const QString token = device.token;
    RemoteSessionArgs session;
    session.accessToken = token;
    session.deviceId = deviceId;
    session.displayName = QStringLiteral("Анна");
    session.phone = phone;
    session.refreshToken = device.refreshToken;
    session.userId = userId;
    runTask(sessions.saveRemoteSession(session));
    directories = AppDirectories::under(_dir.path());
    api = std::make_unique<ApiClient>(_server.baseUrl().toString(),
                                      [token]() -> QCoro::Task<std::optional<QString>> { co_return token; });
    korvo = std::make_unique<KorvoApi>(*api);
    uploads = std::make_unique<MediaUploadService>(*korvo, *api);
    cache = std::make_unique<MediaFileCache>(*korvo, *api, secure, directories);
    repo = makeRepository();
  }

  // Each call gives a fresh, unbound instance over the same preferences and folders, which is how
  // tests check that something was really stored.
  std::unique_ptr<AccountRepository> makeRepository() {
    return std::make_unique<AccountRepository>(*korvo, sessions, *api, uploads.get(), *cache, prefs,
                                               directories, clock);
  }

  testserver::UserRecord& serverUser() { return *_server.core().store.user(userId); }
  testserver::ServerStore& serverStore() { return _server.core().store; }
  // Makes the next matching request get this answer instead of the real one. The rule is then used
  // up, as the device tests rely on when they repeat a call.
  void addFault(const QByteArray& method, const QString& path, int status, const QByteArray& body = "{}") {
    testserver::FaultRule rule;
    rule.method = method;
    rule.path = path;
    rule.status = status;
    rule.body = body;
    _server.core().faults.add(rule);
  }
  // Counts since the server started and compares the whole path, so tests that repeat a request
  // compare with an earlier count or expect the total.
  int requests(const QString& method, const QString& path) {
    int count = 0;
    for (const auto& entry : _server.core().store.requestLog)
      count += entry.method == method && entry.path == path ? 1 : 0;
    return count;
  }

  QString writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = QDir(_dir.path()).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return QDir::cleanPath(path);
  }
  // For user u1 the name "account.blocked_phones_json" becomes
  // "account.u1.account.blocked_phones_json"; the doubled word is part of the stored key.
  QString key(const QString& name) const {
    return QStringLiteral("account.") + userId + QLatin1Char('.') + name;
  }

  // Members are destroyed in reverse order, so the repository goes first and the server and folder
  // it works with go last. Keep users below what they use.
  QTemporaryDir _dir;
  testserver::TestServer _server;
  ManualClock clock;
  InMemorySecureStorage secure;
  AuthSessionRepository sessions{secure, clock};
  InMemoryPreferences prefs;
  AppDirectories directories;
  QString userId;
  QString deviceId;
  std::unique_ptr<ApiClient> api;
  std::unique_ptr<KorvoApi> korvo;
  std::unique_ptr<MediaUploadService> uploads;
  std::unique_ptr<MediaFileCache> cache;
  std::unique_ptr<AccountRepository> repo;
};

}  // namespace lumex::test
