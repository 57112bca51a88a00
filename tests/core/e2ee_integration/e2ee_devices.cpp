/*
 * Builds complete client stacks and the server they talk to, for the integration tests to share.
 * The fixture starts one server, seeds users through its control routes and turns each returned
 * device record into an E2eeDevice carrying that record's id and token. Inside a device the
 * services are wired in layers, from storage and the saved session up to encryption and contact
 * verification. Injected faults and the request log live in the server's core, so they cover the
 * traffic of all devices together. Seeding leaves a device signed in but registers no bundle; that
 * takes a separate call.
 */
#include "e2ee_devices.h"

#include "support/run_task.h"
#include "testserver/server_core.h"
#include "testserver/test_control_routes.h"

namespace lumex::test {

E2eeDevice::E2eeDevice(const QUrl& url, ManualClock& manualClock, QString user, QString device,
                       QString bearer)
    : userId(std::move(user)),
      deviceId(std::move(device)),
      token(std::move(bearer)),
      baseUrl(url),
      clock(manualClock) {
  build();
}

void E2eeDevice::build() {
  // Teardown runs against the order of construction, so no service outlives an object it was
  // handed. The old storage goes last, when its replacement is assigned below.
  verification.reset();
  crypto.reset();
  registration.reset();
  identity.reset();
  api.reset();
  client.reset();
  auth.reset();
  storage = std::make_unique<InMemorySecureStorage>();
  auth = std::make_unique<AuthSessionRepository>(*storage, clock);
  runTask(auth->saveRemoteSession({token, deviceId, userId, QString(), QString(), userId}));
  // The token is looked up through this device whenever the client asks for it, so the device must
  // stay at one address; seedUser therefore hands it out by pointer.
  client = std::make_unique<ApiClient>(
      baseUrl.toString(), [this]() { return auth->readAccessToken(); }, clock);
  api = std::make_unique<KorvoApi>(*client, clock);
  identity = std::make_unique<DeviceIdentityService>(*storage);
  registration = std::make_unique<PreKeyRegistrationService>(*api, *identity, clock);
  // Each device has its own session cache, as each installation has.
  crypto = std::make_unique<E2eeMessageCrypto>(*auth, *identity, *api, *registration, *storage,
                                               ChatCryptoService::AccountChatIdsSource{},
                                               std::make_shared<E2eeSessionMemory>());
  verification = std::make_unique<ContactVerificationService>(*auth, *identity, *api, *storage, clock);
}

// The ids and the token stay, but every service becomes a new object, so raw pointers taken from
// the old ones dangle.
void E2eeDevice::reinstall() { build(); }

QString storedForm(const MessageWirePayload& payload) {
  return StoredCryptoPayload{payload.algorithm, payload.keyId, payload.iv, payload.ciphertext}.encode();
}

void E2eeServerFixture::SetUp() {
  testserver::TestServerOptions options;
  options.enableControl = true;
  server = std::make_unique<testserver::TestServer>(options);
  ASSERT_TRUE(server->start());
}

std::vector<std::unique_ptr<E2eeDevice>> E2eeServerFixture::seedUser(const QString& phone, int devices) {
  const Json seeded = testserver::TestControlRoutes::seedUser(
      server->core(), Json{{"phone", phone.toStdString()}, {"devices", devices}});
  const QString userId = textForm(seeded["user"], "id");
  std::vector<std::unique_ptr<E2eeDevice>> result;
  for (const Json& device : seeded["devices"]) {
    result.push_back(std::make_unique<E2eeDevice>(server->baseUrl(), clock, userId, textForm(device, "id"),
                                                  textForm(device, "accessToken")));
  }
  return result;
}

void E2eeServerFixture::registerDevice(E2eeDevice& device) {
  runTask(device.registration->ensureRegistered(device.deviceId, device.userId));
}

void E2eeServerFixture::failPath(const QString& method, const QString& path, int status, const QString& error,
                                 int count) {
  testserver::FaultRule rule;
  rule.method = method.toUtf8();
  rule.path = path;
  rule.remaining = count;
  rule.status = status;
  rule.body = dumpJsonBytes(Json{{"error", error.toStdString()}});
  server->core().faults.add(rule);
}

void E2eeServerFixture::clearFaults() { server->core().faults.clear(); }

int E2eeServerFixture::requestCount(const QString& method, const QString& path) const {
  int count = 0;
  // Method and path must both match exactly, and the count runs over the whole log.
  for (const auto& entry : server->core().store.requestLog) {
    if (entry.method == method && entry.path == path) ++count;
  }
  return count;
}

}  // namespace lumex::test
