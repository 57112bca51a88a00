#include "app_services_fixture.h"

#include <QThreadPool>

#include "features/auth/data/auth_session_repository.h"
#include "platform/worker_threads.h"
#include "support/run_task.h"

namespace lumex::test {

void AppServicesFixture::SetUp() {
  E2eeServerFixture::SetUp();
  ASSERT_TRUE(root.isValid());
  aDevices = seedUser(aPhone, aDeviceCount);
  services = makeServices();
}

void AppServicesFixture::TearDown() {
  if (services) {
    runTask(services->stopRealtime());
    settleHeavyStartup(*services);
    processEvents();
  }
  services.reset();
  processEvents();
  // A detached chain of the registry (a sync started by a realtime event,
  // say) may still have a job in a pool; its result comes back through the
  // event loop, and the chain may take a turn or two more to end. Let every
  // such chain end here, so that none is still suspended when the last
  // test's process ends.
  const auto poolsIdle = [] { return workerPool()->waitForDone(0) && foregroundPool()->waitForDone(0); };
  int quietTurns = 0;
  EXPECT_TRUE(waitUntil([&] {
    const bool idleBefore = poolsIdle();
    processEvents();
    quietTurns = idleBefore && poolsIdle() ? quietTurns + 1 : 0;
    return quietTurns >= 3;
  }));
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
