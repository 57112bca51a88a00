// The sign-in screen's steps against the real loopback server: codes,
// registration, e-mail, device limit, add-account mode and the order in
// which a new sign-in binds the account.
#include "ui/auth/auth_screen_model.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "features/auth/widgets/phone_field_controller.h"
#include "platform/clock.h"
#include "tests/support/recording_sign_in_services.h"
#include "tests/support/run_task.h"
#include "testserver/test_server.h"

using namespace lumex;
using namespace lumex::test;
using lumex::testserver::TestServer;
using lumex::testserver::TestServerOptions;

namespace {

// Drives the sign-in model through its phone, code and name steps against a server in the same
// process, and checks the step, the texts and the calls that reach the recording services. The
// fixture builds server, services and model in that order, since each needs the one before. A test
// types a number, runs requestCode, reads the issued code straight from the server and runs
// sendCode; an unknown number then also needs sendName. runTask finishes each operation before the
// next line looks at its result.
const QString kPhone = QStringLiteral("+79001234567");
// kPhone without its prefix; typePhone puts +7 in front, so 9001234567 becomes +79001234567.
const QString kTyped = QStringLiteral("9001234567");

class AuthScreenModelTest : public ::testing::Test {
 protected:
  // SetUp has already run this with default options. A test that needs others calls it again and
  // gets a new server, services and model, so spies and connections must be made after that call.
  // A failed ASSERT leaves only this method, not the test.
  void start(TestServerOptions options = {}) {
    server = std::make_unique<TestServer>(options);
    ASSERT_TRUE(server->start()) << server->errorText().toStdString();
    services = std::make_unique<RecordingSignInServices>(server->baseUrl().toString());
    model = std::make_unique<AuthScreenModel>(*services, clock);
  }
  void SetUp() override { start(); }

  void typePhone(const QString& digits = kTyped) { model->editPhone(QStringLiteral("+7") + digits); }
  // Answers the last code issued for kPhone, or an empty string when there is none, which then
  // fails the test's later checks instead of throwing.
  QString code() { return server->lastSignInCode(kPhone).value_or(QString()); }

  // Registers the number on the server through its own API, on as many
  // devices as asked, so the screen meets a known account.
  void registerElsewhere(int devices) {
    // Separate services, so that these sign-ins leave no trace in the calls that the test checks.
    RecordingSignInServices other(server->baseUrl().toString());
    for (int i = 0; i < devices; ++i) {
      // Each pass requests a fresh code, so three devices use up three requests of the number's
      // hourly limit.
      runTask(other.korvo.requestCode(kPhone));
      std::optional<QString> name = QStringLiteral("Анна");
      runTask(other.korvo.verify(kPhone, code(), name, std::nullopt, false));
    }
  }

  // Another account already signed in on this device; answers its id.
  QString signInFirstAccount() {
    // Differs from kPhone, so kPhone is still an unregistered number when the model adds it.
    const QString first = QStringLiteral("+79001112233");
    runTask(services->korvo.requestCode(first));
    std::optional<QString> name = QStringLiteral("Вера");
    const AuthVerifyResult signedIn = runTask(
        services->korvo.verify(first, server->lastSignInCode(first).value(), name, std::nullopt, false));
    RemoteSessionArgs session;
    session.accessToken = signedIn.accessToken;
    session.deviceId = signedIn.deviceId;
    session.displayName = signedIn.displayName;
    session.phone = first;
    session.userId = signedIn.userId;
    // Stores the session directly, past the model. The add-account test relies on this leaving no
    // recorded step, since it expects stopRealtime to be the first.
    runTask(services->sessions.saveRemoteSession(session));
    return signedIn.userId;
  }

  // The model is built on the services and the clock, so it is declared last and destroyed first.
  ManualClock clock;
  std::unique_ptr<TestServer> server;
  std::unique_ptr<RecordingSignInServices> services;
  std::unique_ptr<AuthScreenModel> model;
};

TEST_F(AuthScreenModelTest, RegisteredNumberSignsInAndBindsInTheDocumentedOrder) {
  // Makes the number known, so the code alone signs in and the name step is skipped.
  registerElsewhere(1);
  QSignalSpy snack(model.get(), &AuthScreenModel::snackBarRequested);
  typePhone();
  runTask(model->requestCode());
  ASSERT_EQ(model->step(), AuthScreenModel::code);
  EXPECT_TRUE(model->isRegistered());
  EXPECT_EQ(model->codeStepButtonText(), "Войти");
  // The other device got the code in its service chat.
  EXPECT_EQ(model->subtitle(), "Код в диалоге «Коды подтверждения». Сообщение удалится само.");

  model->setCodeText(code());
  runTask(model->sendCode());
  EXPECT_EQ(model->errorText(), "");
  // The full list is compared, so an added, missing or swapped step fails. The session is stored
  // first, the key is derived before the database is switched, and the account is bound before the
  // main app is entered.
  const QStringList expected = {
      "saveRemoteSession",    "ensureCloudCallbacks",      "deriveDatabaseKey",
      "switchLocalDatabase",  "bindAccountRepository",     "prepareChatsForAccountSwitch",
      "enterMainApp",         "resetHeavyStartupSchedule", "ensureSettingsSync",
      "bindPushSettings",     "bindCallSettings",          "bindCallRecordings",
      "bindScheduledMessages"};
  // The deferred part runs on without the screen; give it the loop.
  QCoreApplication::processEvents();
  EXPECT_EQ(services->steps(), expected);
  const std::optional<QString> active = runTask(services->sessions.readActiveUserId());
  ASSERT_TRUE(active);
  // steps() holds bare names, while calls also keeps the argument after a colon. This shows that
  // the repository was bound to the very user the session store names as active.
  EXPECT_TRUE(services->calls.contains("bindAccountRepository:" + *active));
  ASSERT_EQ(snack.size(), 1);
  EXPECT_EQ(snack.at(0).at(0).toString(), "Добро пожаловать!");
  const QList<SavedAccount> saved = runTask(services->sessions.listAccounts());
  ASSERT_EQ(saved.size(), 1);
  EXPECT_EQ(saved.at(0).phone, kPhone);
  EXPECT_EQ(saved.at(0).displayName, "Анна");
}

TEST_F(AuthScreenModelTest, NewNumberAsksTheNameFirstAndChecksTheCodeWithIt) {
  int verifies = 0;
  TestServerOptions options;
  // Counts the logged requests to the verify path, which tells a check made on the server from one
  // made on the screen.
  options.onRequestLogged = [&verifies](const QString& line) {
    if (line.contains("/v1/auth/verify")) ++verifies;
  };
  start(options);
  typePhone();
  runTask(model->requestCode());
  ASSERT_EQ(model->step(), AuthScreenModel::code);
  EXPECT_FALSE(model->isRegistered());
  EXPECT_EQ(model->codeStepButtonText(), "Далее");
  EXPECT_EQ(model->subtitle(), "Введите код подтверждения");

  // A wrong code is not noticed until the name goes with it.
  const QString right = code();
  // The wrong code still needs five digits, or the form check would stop it first. If the right
  // code is 11111 it becomes 22222, otherwise 11111.
  model->setCodeText(right == "11111" ? "22222" : "11111");
  runTask(model->sendCode());
  EXPECT_EQ(model->step(), AuthScreenModel::name);
  EXPECT_EQ(model->subtitle(), "Как к вам обращаться?");
  EXPECT_EQ(verifies, 0);
  EXPECT_EQ(model->errorText(), "");

  // The name is still empty, so this stops on the screen; the count of 1 below comes from the next
  // attempt alone.
  runTask(model->sendName());
  EXPECT_EQ(model->errorText(), "Введите имя");
  // The blanks around the name are cut: the profile is later saved as "Борис".
  model->setNameText("  Борис  ");
  runTask(model->sendName());
  EXPECT_EQ(verifies, 1);
  EXPECT_TRUE(model->errorText().startsWith("Неверный или просроченный код."))
      << model->errorText().toStdString();
  // The code was wrong, yet the screen stays on the name step, so the typed name is kept.
  EXPECT_EQ(model->step(), AuthScreenModel::name);
  EXPECT_FALSE(model->busy());
  // A refused code must not have stored or switched anything.
  EXPECT_TRUE(services->calls.isEmpty());

  // The code is replaced while the name step is showing; the one issued at the start is still
  // accepted after a wrong try.
  model->setCodeText(right);
  model->setRegistrationPhoto("/tmp/photo.png");
  // Created only now, so the single message counted below belongs to the successful attempt.
  QSignalSpy snack(model.get(), &AuthScreenModel::snackBarRequested);
  runTask(model->sendName());
  // Lets the work left after entering the app run, which ends with the photo upload checked last.
  QCoreApplication::processEvents();
  ASSERT_EQ(snack.size(), 1);
  EXPECT_EQ(snack.at(0).at(0).toString(), "Аккаунт создан");
  EXPECT_TRUE(services->calls.contains("saveNewProfile:Борис"));
  EXPECT_EQ(services->calls.last(), "addProfilePhoto:/tmp/photo.png");
}

TEST_F(AuthScreenModelTest, CodeFormAndPhoneChecksStopBeforeTheServer) {
  // Gives +7900123, six digits after the prefix where ten are needed.
  typePhone("900123");
  runTask(model->requestCode());
  EXPECT_EQ(model->errorText(), "Введите номер полностью");
  EXPECT_EQ(model->step(), AuthScreenModel::phone);

  typePhone();
  runTask(model->requestCode());
  ASSERT_EQ(model->step(), AuthScreenModel::code);
  model->setCodeText("12a3");  // digits only
  EXPECT_EQ(model->codeText(), "123");
  // Three digits fail the form check. The message goes to codeError, the field's own text, not to
  // errorText.
  runTask(model->sendCode());
  EXPECT_EQ(model->codeError(), "Код должен быть из 5 цифр");
  EXPECT_EQ(model->step(), AuthScreenModel::code);
  // A sixth digit is cut off: 123456 becomes 12345.
  model->setCodeText("123456");
  EXPECT_EQ(model->codeText(), "12345");

  // "Изменить номер" keeps only the number.
  model->setNameText("x");
  model->changeNumber();
  EXPECT_EQ(model->step(), AuthScreenModel::phone);
  EXPECT_EQ(model->codeText(), "");
  EXPECT_EQ(model->codeError(), "");
  // The number survives in its displayed form: +79001234567 reads +7(900)123-45-67.
  EXPECT_EQ(model->phoneField().text(), "+7(900)123-45-67");
}

TEST_F(AuthScreenModelTest, NumberThatNeedsAnEmailShowsTheFieldAndSendsIt) {
  TestServerOptions options;
  options.emailRequiredForNewUsers = true;
  start(options);
  typePhone();
  // The server's demand for an address is not shown as a failure: the step stays on phone and the
  // e-mail field appears.
  runTask(model->requestCode());
  EXPECT_EQ(model->step(), AuthScreenModel::phone);
  EXPECT_TRUE(model->emailRequired());
  EXPECT_EQ(model->subtitle(), "Укажите почту для регистрации");
  EXPECT_EQ(model->phoneStepButtonText(), "Отправить код");

  struct Case {
    const char* email;
    const char* error;
  };
  // Blanks alone count as empty. "anna@mail" has no dot after the @, and the space inside "an na"
  // is not trimmed away as outer ones are.
  for (const Case& c : {Case{"  ", "Введите почту"}, Case{"anna@mail", "Введите почту полностью"},
                        Case{"an na@mail.ru", "Введите почту полностью"}}) {
    model->setEmailText(c.email);
    runTask(model->requestCode());
    EXPECT_EQ(model->errorText(), c.error) << c.email;
    EXPECT_EQ(model->step(), AuthScreenModel::phone) << c.email;
  }

  // Any change of the number hides the field and empties it.
  model->setEmailText("anna@mail.ru");
  // One digit short, which is enough to count as another number.
  typePhone("900123456");
  EXPECT_FALSE(model->emailRequired());
  EXPECT_EQ(model->emailText(), "");

  // Typing the full number again does not bring the field back; the server has to be asked once
  // more.
  typePhone();
  runTask(model->requestCode());
  ASSERT_TRUE(model->emailRequired());
  // The outer blanks are removed before use, as the rememberEmail call at the end shows.
  model->setEmailText(" anna@mail.ru ");
  runTask(model->requestCode());
  ASSERT_EQ(model->step(), AuthScreenModel::code);
  // The server's masked address, not the typed one, and the spam hint last.
  const QStringList lines = model->subtitle().split('\n');
  // Both lines are indexed below, so a subtitle of one line must stop the test here.
  ASSERT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("Код отправлен на ")) << lines[0].toStdString();
  EXPECT_FALSE(lines[0].contains("anna@mail.ru")) << lines[0].toStdString();
  EXPECT_EQ(lines[1], "Если письма нет во входящих, откройте «Спам».");

  model->setCodeText(code());
  runTask(model->sendCode());
  model->setNameText("Анна");
  runTask(model->sendName());
  EXPECT_EQ(model->errorText(), "");
  EXPECT_TRUE(services->calls.contains("rememberEmail:anna@mail.ru"))
      << services->calls.join(' ').toStdString();
}

TEST_F(AuthScreenModelTest, DeviceLimitAsksThenReplacesTheOldestDevice) {
  TestServerOptions options;
  // The three registrations and the model's own request make four codes within the hour; ten
  // leaves room.
  options.codeRequestsPerHour = 10;
  start(options);
  // Fills the account to its maximum of three, so this screen would be the fourth device.
  registerElsewhere(3);
  QSignalSpy asked(model.get(), &AuthScreenModel::deviceLimitAsked);
  typePhone();
  runTask(model->requestCode());
  model->setCodeText(code());

  // The dialog's answer comes from the event loop, as a click would.
  bool replace = false;
  // replace is captured by reference, so this one connection answers "no" on the first run and
  // "yes" once the flag is set.
  QObject::connect(model.get(), &AuthScreenModel::deviceLimitAsked, model.get(), [this, &replace] {
    QMetaObject::invokeMethod(
        model.get(), [this, &replace] { model->answerDeviceLimit(replace); }, Qt::QueuedConnection);
  });

  // "Отмена": the banner tells the limit, nothing is stored.
  runTask(model->sendCode());
  ASSERT_EQ(asked.size(), 1);
  EXPECT_EQ(
      asked.at(0).at(0).toString(),
      "На аккаунте уже 3 активных устройств (максимум 3). После обновления или переустановки приложение "
      "считается новым устройством.\n\nОтключить самое старое устройство и войти на этом?");
  EXPECT_TRUE(model->errorText().startsWith("На аккаунте уже 3 устройств."))
      << model->errorText().toStdString();
  EXPECT_TRUE(services->calls.isEmpty());
  EXPECT_FALSE(model->busy());

  // "Войти": the verification is repeated with the replacement.
  replace = true;
  // No new code is requested: the one already typed remains valid after the refusal.
  runTask(model->sendCode());
  // Two in all, one for each attempt, so a cancelled question is asked again.
  EXPECT_EQ(asked.size(), 2);
  EXPECT_EQ(model->errorText(), "");
  EXPECT_TRUE(services->calls.contains("enterMainApp"));
  EXPECT_TRUE(runTask(services->sessions.isLoggedIn()));
}

TEST_F(AuthScreenModelTest, AddedAccountBecomesActiveAndThePreviousStaysSaved) {
  const QString firstUserId = signInFirstAccount();

  model->setAddAccount(true);
  typePhone();
  runTask(model->requestCode());
  model->setCodeText(code());
  runTask(model->sendCode());
  model->setNameText("Анна");
  runTask(model->sendName());
  EXPECT_EQ(model->errorText(), "");
  // Realtime work of the account in use is stopped before anything is done for the new one.
  EXPECT_EQ(services->steps().first(), "stopRealtime");
  const std::optional<QString> active = runTask(services->sessions.readActiveUserId());
  ASSERT_TRUE(active);
  EXPECT_NE(*active, firstUserId);
  // Adding an account must not overwrite the earlier entry.
  EXPECT_EQ(runTask(services->sessions.listAccounts()).size(), 2);
}

TEST_F(AuthScreenModelTest, AddedAccountThatFailsToBindGivesTheDeviceBackToThePreviousOne) {
  const QString firstUserId = signInFirstAccount();

  // Makes the named step fail. In the order checked above it comes after saveRemoteSession, so the
  // new session is already stored when things go wrong.
  services->failing.insert("bindAccountRepository");
  model->setAddAccount(true);
  typePhone();
  runTask(model->requestCode());
  model->setCodeText(code());
  runTask(model->sendCode());
  model->setNameText("Анна");
  runTask(model->sendName());

  // The failure happens on the name step, so the text speaks of registering; a known number gets
  // the sign-in wording instead.
  EXPECT_EQ(model->errorText(), "Не удалось зарегистрироваться. Попробуйте ещё раз.");
  EXPECT_EQ(model->step(), AuthScreenModel::name);
  EXPECT_FALSE(model->busy());
  // Going back to the earlier account has to be the final call, with nothing of the new account
  // after it.
  EXPECT_EQ(services->calls.last(), "switchToAccount:" + firstUserId);
  EXPECT_FALSE(services->calls.contains("enterMainApp"));
  EXPECT_EQ(runTask(services->sessions.readActiveUserId()), firstUserId);
}

TEST_F(AuthScreenModelTest, FailureAfterTheSessionIsStoredLeavesItActiveOutsideAddAccountMode) {
  registerElsewhere(1);
  // This step too follows saveRemoteSession, but here there is no earlier account to return to.
  services->failing.insert("switchLocalDatabase");
  typePhone();
  runTask(model->requestCode());
  model->setCodeText(code());
  runTask(model->sendCode());
  EXPECT_EQ(model->errorText(), "Не удалось войти. Попробуйте ещё раз.");
  EXPECT_EQ(model->step(), AuthScreenModel::code);
  EXPECT_FALSE(services->calls.contains("switchToAccount"));
  // The sign-in reports an error, yet the stored session is kept.
  EXPECT_TRUE(runTask(services->sessions.isLoggedIn()));
}

TEST_F(AuthScreenModelTest, ResendAnsweredWithAWaitReturnsToThePhoneStepAndBlocksTheNumber) {
  TestServerOptions options;
  // The first request uses up the whole allowance, so the resend is answered with a wait.
  options.codeRequestsPerHour = 1;
  start(options);
  typePhone();
  runTask(model->requestCode());
  ASSERT_EQ(model->step(), AuthScreenModel::code);
  runTask(model->requestCode());  // "Отправить код повторно"
  EXPECT_EQ(model->step(), AuthScreenModel::phone);
  EXPECT_TRUE(model->phoneBlocked());
  EXPECT_TRUE(model->errorText().startsWith("Слишком много запросов кода на этот номер (лимит — 1 в час)."))
      << model->errorText().toStdString();
  EXPECT_TRUE(model->errorText().contains("Повторить можно через: ")) << model->errorText().toStdString();
  // Another number is not blocked.
  typePhone("9007654321");
  EXPECT_FALSE(model->phoneBlocked());
  typePhone();
  // The block belongs to the number: typing another lifts it, and typing the first again brings it
  // back.
  EXPECT_TRUE(model->phoneBlocked());
  // The countdown ticks on the banner.
  clock.advance(std::chrono::seconds(61));
  // One hour less 61 seconds is 3539 seconds, or 58 min 59 s. After exactly 60 seconds a full
  // hour's wait would still show 59 minutes.
  EXPECT_TRUE(model->errorText().contains("Повторить можно через: 58 мин "))
      << model->errorText().toStdString();
}

TEST_F(AuthScreenModelTest, UnreachableServerGivesTheConnectionTextAndStaysOnThePhoneStep) {
  server.reset();  // nothing listens on that port any more
  typePhone();
  runTask(model->requestCode());
  EXPECT_EQ(model->step(), AuthScreenModel::phone);
  EXPECT_EQ(model->errorText(),
            "Не удалось запросить код: нет связи с сервером. Проверьте интернет и повторите.");
  // Both flags must be cleared on failure too, or the screen would stay locked with no request
  // running.
  EXPECT_FALSE(model->busy());
  EXPECT_FALSE(model->requestingCode());
}

TEST_F(AuthScreenModelTest, ScreenClosedWhileTheCodeIsRequestedIsLeftAlone) {
  typePhone();
  // Kept in a variable so that the model can be destroyed before the task is run to its end. From
  // then on the task must not touch the model; services and server are still there.
  auto pending = model->requestCode();
  model.reset();
  runTask(std::move(pending));
  SUCCEED();
}

}  // namespace
