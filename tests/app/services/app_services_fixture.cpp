/*
 * Builds the service registry that each test runs against and takes it down again. SetUp runs the
 * base fixture's set-up, seeds user A's devices and constructs the registry; signing in and
 * activating the session are left to the tests. Storage, preferences and folder belong to the
 * fixture, so a second registry from makeServices works on the same stored data as the first.
 * TearDown ends the running work before the registry is destroyed.
 */
#include "app_services_fixture.h"

#include "features/auth/data/auth_session_repository.h"
#include "support/detached_chains.h"
#include "support/run_task.h"

namespace lumex::test {

void AppServicesFixture::SetUp() {
  E2eeServerFixture::SetUp();
  ASSERT_TRUE(root.isValid());
  aDevices = seedUser(aPhone, aDeviceCount);
  services = makeServices();
}

void AppServicesFixture::TearDown() {
  // Null when an assertion in SetUp failed before the registry was made; gtest calls TearDown even
  // then.
  if (services) {
    runTask(services->stopRealtime());
    settleHeavyStartup(*services);
    processEvents();
  }
  // Order matters: the registry is destroyed, the events it left queued run, and only then can a
  // detached chain that is still pending count as a failure.
  services.reset();
  processEvents();
  EXPECT_TRUE(detachedChainsEnded());
}

AppServicesEnvironment AppServicesFixture::environmentFor(SecureStorage& secure, Preferences& prefs,
                                                          const QString& folder, bool useRemoteApi) {
  AppServicesEnvironment environment;
  environment.apiBaseUrl = server->baseUrl().toString();
  environment.secureStorage = &secure;
  environment.preferences = &prefs;
  environment.directories = AppDirectories::under(folder);
  environment.clock = &clock;
  environment.useRemoteApi = useRemoteApi;
  return environment;
}

std::unique_ptr<AppServices> AppServicesFixture::makeServices(bool useRemoteApi) {
  return std::make_unique<AppServices>(environmentFor(storage, preferences, root.path(), useRemoteApi),
                                       navigator);
}

RemoteSessionArgs AppServicesFixture::sessionOf(const E2eeDevice& device, const QString& phone) {
  RemoteSessionArgs session;
  session.accessToken = device.token;
  session.deviceId = device.deviceId;
  session.displayName = QStringLiteral("Пользователь");
  session.phone = phone;
  session.refreshToken = QStringLiteral("refresh-") + device.deviceId;
  session.userId = device.userId;
  return session;
}

void AppServicesFixture::signIn(const E2eeDevice& device, const QString& phone) {
  runTask(services->authSessionRepository().saveRemoteSession(sessionOf(device, phone)));
}

void AppServicesFixture::settleHeavyStartup(AppServices& target) {
  EXPECT_TRUE(waitUntil([&] { return !target.heavyStartupRunning(); }));
  processEvents();
}

}  // namespace lumex::test
