// Signing in over the real loopback server: asking for a code, checking it
// for a known and a new number, the e-mail some numbers need, the device
// limit, and reading the server's refusals.
#include "features/auth/data/sign_in_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/api/api_client.h"
#include "core/api/api_exception.h"
#include "core/api/korvo_api.h"
#include "tests/support/run_task.h"
#include "testserver/test_server.h"

using namespace lumex;
using namespace lumex::test;
using lumex::testserver::TestServer;
using lumex::testserver::TestServerOptions;

namespace {

// SetUp starts a new server for each test, so this number is unregistered until the test itself
// registers it.
const QString kNewNumber = QStringLiteral("+79001234567");

// A client of its own for one device: the server counts devices per sign-in.
struct SignInDevice {
  // The token source yields nothing, because signing in happens before there is an access token to
  // send.
  explicit SignInDevice(const QString& baseUrl)
      : client(baseUrl, []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; }),
        api(client),
        signIn(api) {}
  // The order matters: api is built from client and signIn from api, so each must be declared
  // after the one it uses.
  ApiClient client;
  KorvoApi api;
  SignInService signIn;
};

class SignInServiceTest : public ::testing::Test {
 protected:
  // SetUp calls this with the defaults; a test that needs other options calls it again, which
  // replaces both the server and the device.
  void start(TestServerOptions options = {}) {
    server = std::make_unique<TestServer>(options);
    ASSERT_TRUE(server->start()) << server->errorText().toStdString();
    // Made anew with each server, since a device is bound to the address it was built with.
    device = std::make_unique<SignInDevice>(server->baseUrl().toString());
  }
  void SetUp() override { start(); }

  // The latest code the server issued for the number, or an empty string if there is none.
  QString code(const QString& phone = kNewNumber) {
    return server->lastSignInCode(phone).value_or(QString());
  }

  // The refusal `verify` ends with; fails the test when it signs in.
  ApiException refusal(SignInService& signIn, const QString& code, std::optional<QString> name,
                       bool replaceOldest = false) {
    try {
      runTask(signIn.verify(kNewNumber, code, name, replaceOldest));
    } catch (const ApiException& error) {
      return error;
    }
    // FAIL cannot be used in a function that returns a value, so the failure is recorded and
    // execution goes on. The status 0 below is only there to have something to return.
    ADD_FAILURE() << "the sign-in was not refused";
    return ApiException(0, std::nullopt);
  }

  // Registers kNewNumber from a device of its own.
  AuthVerifyResult registerOn(SignInDevice& other) {
    runTask(other.signIn.requestCode(kNewNumber, std::nullopt));
    std::optional<QString> name = QStringLiteral("Анна");
    return runTask(other.signIn.verify(kNewNumber, code(), name, false));
  }

  std::unique_ptr<TestServer> server;
  std::unique_ptr<SignInDevice> device;
};

TEST_F(SignInServiceTest, NewNumberIsCheckedTogetherWithItsName) {
  const AuthRequestCodeResult asked = runTask(device->signIn.requestCode(kNewNumber, std::nullopt));
  EXPECT_FALSE(asked.isRegistered);
  EXPECT_FALSE(asked.emailRequired);
  const QString sent = code();
  ASSERT_FALSE(sent.isEmpty());

  // The code is right and only the name is missing, so this is the refusal that should lead to
  // asking for a name.
  const ApiException withoutName = refusal(device->signIn, sent, std::nullopt);
  EXPECT_TRUE(SignInService::needsName(withoutName));
  EXPECT_FALSE(SignInService::deviceLimit(withoutName));

  // The refusal keeps the code: the same code goes again with the name.
  std::optional<QString> name = QStringLiteral("  Анна  ");
  const AuthVerifyResult signedIn = runTask(device->signIn.verify(kNewNumber, sent, name, false));
  EXPECT_TRUE(signedIn.isNewUser);
  // The name was sent with spaces around it and comes back without them.
  EXPECT_EQ(signedIn.displayName, QStringLiteral("Анна"));
  EXPECT_FALSE(signedIn.userId.isEmpty());
  EXPECT_FALSE(signedIn.accessToken.isEmpty());
  EXPECT_FALSE(signedIn.refreshToken.isEmpty());
  EXPECT_FALSE(signedIn.deviceId.isEmpty());
}

TEST_F(SignInServiceTest, KnownNumberSignsInWithTheCodeAlone) {
  SignInDevice first(server->baseUrl().toString());
  const AuthVerifyResult registered = registerOn(first);

  const AuthRequestCodeResult asked = runTask(device->signIn.requestCode(kNewNumber, std::nullopt));
  EXPECT_TRUE(asked.isRegistered);
  EXPECT_TRUE(asked.devicesNotified);
  // code() gives the one just requested by this device, not the one spent on the registration. No
  // name is needed now.
  const AuthVerifyResult signedIn = runTask(device->signIn.verify(kNewNumber, code(), std::nullopt, false));
  EXPECT_FALSE(signedIn.isNewUser);
  EXPECT_EQ(signedIn.userId, registered.userId);
  // The same user on two clients gets two device ids, which is why the first sign-in needed a
  // client of its own.
  EXPECT_NE(signedIn.deviceId, registered.deviceId);
}

TEST_F(SignInServiceTest, NumberThatNeedsAnEmailGetsNoCodeUntilItIsGiven) {
  TestServerOptions options;
  options.emailRequiredForNewUsers = true;
  start(options);

  const AuthRequestCodeResult bare = runTask(device->signIn.requestCode(kNewNumber, std::nullopt));
  EXPECT_TRUE(bare.emailRequired);
  EXPECT_FALSE(bare.emailSent);
  // The request itself succeeds, but the number stays without a code until an address is given.
  EXPECT_FALSE(server->lastSignInCode(kNewNumber).has_value());

  std::optional<QString> email = QStringLiteral("anna@example.org");
  const AuthRequestCodeResult withEmail = runTask(device->signIn.requestCode(kNewNumber, email));
  EXPECT_FALSE(withEmail.emailRequired);
  EXPECT_TRUE(withEmail.emailSent);
  EXPECT_FALSE(withEmail.emailMasked.isEmpty());
  // The reply shows a masked form, so it must differ from the address that was sent.
  EXPECT_NE(withEmail.emailMasked, *email);
  EXPECT_TRUE(server->lastSignInCode(kNewNumber).has_value());
}

TEST_F(SignInServiceTest, DeviceLimitIsReadFromTheRefusalAndReplacingTheOldestSignsIn) {
  TestServerOptions options;
  // With room for one device, the registration below fills the limit and the next sign-in exceeds
  // it.
  options.maxDevices = 1;
  start(options);
  SignInDevice first(server->baseUrl().toString());
  registerOn(first);

  runTask(device->signIn.requestCode(kNewNumber, std::nullopt));
  const QString sent = code();
  const ApiException full = refusal(device->signIn, sent, std::nullopt);
  EXPECT_EQ(SignInService::deviceLimit(full), 1);
  EXPECT_FALSE(SignInService::needsName(full));

  // Sends the same code again: the refusal over the limit did not use it up, so the user need not
  // ask for another.
  const AuthVerifyResult replaced = runTask(device->signIn.verify(kNewNumber, sent, std::nullopt, true));
  EXPECT_FALSE(replaced.isNewUser);
  EXPECT_FALSE(replaced.accessToken.isEmpty());
}

TEST_F(SignInServiceTest, WrongOrMissingCodeIsRefusedAsNeitherLimitNorName) {
  // No code was ever asked for this number.
  const ApiException unasked = refusal(device->signIn, QStringLiteral("12345"), std::nullopt);
  EXPECT_FALSE(SignInService::deviceLimit(unasked));
  EXPECT_FALSE(SignInService::needsName(unasked));

  runTask(device->signIn.requestCode(kNewNumber, std::nullopt));
  // Picks a code that is sure to be wrong: 00000, or 11111 if the server happened to issue 00000.
  const QString wrong = code() == QStringLiteral("00000") ? QStringLiteral("11111") : QStringLiteral("00000");
  // A name is given so that its absence cannot be the reason for the refusal.
  std::optional<QString> name = QStringLiteral("Анна");
  const ApiException refused = refusal(device->signIn, wrong, name);
  // Also rules out the status 0 that refusal() returns when the sign-in went through.
  EXPECT_GE(refused.statusCode(), 400);
  EXPECT_FALSE(SignInService::deviceLimit(refused));
  EXPECT_FALSE(SignInService::needsName(refused));
}

TEST_F(SignInServiceTest, UnreachableServerFailsWithTheTransportError) {
  // Port 1 on the loopback address, where nothing is expected to listen, so the connection fails
  // before any server can answer.
  SignInDevice nowhere(QStringLiteral("http://127.0.0.1:1"));
  EXPECT_THROW(runTask(nowhere.signIn.requestCode(kNewNumber, std::nullopt)), ApiTransportError);
  EXPECT_THROW(runTask(nowhere.signIn.verify(kNewNumber, QStringLiteral("12345"), std::nullopt, false)),
               ApiTransportError);
}

TEST_F(SignInServiceTest, EachCallReachesTheClientGivenAtThatMoment) {
  SignInDevice other(server->baseUrl().toString());
  KorvoApi* current = &other.api;
  SignInDevice nowhere(QStringLiteral("http://127.0.0.1:1"));
  // The lambda captures current by reference, so the service sees whichever client the pointer
  // names when a call is made.
  SignInService following([&current]() -> KorvoApi& { return *current; });

  EXPECT_FALSE(runTask(following.requestCode(kNewNumber, std::nullopt)).isRegistered);
  // Repointing makes the same service fail at once with a transport error, which shows that it did
  // not hold on to the first client.
  current = &nowhere.api;
  EXPECT_THROW(runTask(following.requestCode(kNewNumber, std::nullopt)), ApiTransportError);
}

TEST(SignInServiceRefusals, DeviceLimitReadsOnlyASaneCount) {
  struct Case {
    const char* name;
    QString message;
    std::optional<Json> details;
    std::optional<int> limit;
  };
  // A count is taken from a number or from numeric text, and 0 is kept as it is. A missing,
  // negative or non-numeric count gives 3, as does 5'000'000'000, which does not fit an int. With
  // any other message there is no limit at all, even if maxDevices is present.
  const Case cases[] = {
      {"number", QStringLiteral("device_limit_exceeded"), Json{{"maxDevices", 5}}, 5},
      {"number as text", QStringLiteral("device_limit_exceeded"), Json{{"maxDevices", "4"}}, 4},
      {"zero", QStringLiteral("device_limit_exceeded"), Json{{"maxDevices", 0}}, 0},
      {"no details", QStringLiteral("device_limit_exceeded"), std::nullopt, 3},
      {"no count", QStringLiteral("device_limit_exceeded"), Json::object(), 3},
      {"negative", QStringLiteral("device_limit_exceeded"), Json{{"maxDevices", -2}}, 3},
      {"huge", QStringLiteral("device_limit_exceeded"), Json{{"maxDevices", 5'000'000'000LL}}, 3},
      {"not a number", QStringLiteral("device_limit_exceeded"), Json{{"maxDevices", "many"}}, 3},
      {"other refusal", QStringLiteral("invalid_code"), Json{{"maxDevices", 5}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The status is the same in every case, so only the message and details can make the results
    // differ.
    const ApiException error(409, c.message, c.details);
    EXPECT_EQ(SignInService::deviceLimit(error), c.limit);
  }
}

TEST(SignInServiceRefusals, NeedsNameOnlyForABadRequestNamingTheName) {
  struct Case {
    const char* name;
    int status;
    std::optional<QString> message;
    std::optional<Json> details;
    bool needsName;
  };
  // Two things are needed: status 400, and displayName in the message or in the details' message
  // text. The first case passes through its details alone, since display_name_required is spelled
  // differently. Status 409 fails despite the right word, and a details message of 7 is passed
  // over without an error.
  const Case cases[] = {
      {"in the details", 400, QStringLiteral("display_name_required"),
       Json{{"message", "displayName is required for a new account"}}, true},
      {"in the message", 400, QStringLiteral("displayName missing"), std::nullopt, true},
      {"other field", 400, QStringLiteral("bad_request"), Json{{"field", "phone"}}, false},
      {"other status", 409, QStringLiteral("displayName"), std::nullopt, false},
      {"no message", 400, std::nullopt, std::nullopt, false},
      {"message not text", 400, QStringLiteral("bad_request"), Json{{"message", 7}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ApiException error(c.status, c.message, c.details);
    EXPECT_EQ(SignInService::needsName(error), c.needsName);
  }
}

}  // namespace
