/*
 * Drives sign-in through the phone, code and name steps. The submit actions drop a call while one
 * is running, then start a coroutine that validates, raises the busy flag, awaits the sign-in
 * service and either moves the step or shows an error. Known and new numbers share one completion
 * path: it copies the screen's fields, verifies the code, saves the session, binds the account and
 * enters the home shell. Entering the shell can destroy the model, so coroutines test a lifetime
 * guard after a wait before they touch members again.
 */
#include "ui/auth/auth_screen_model.h"

#include <qcoro/qcorosignal.h>

#include <QRegularExpression>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/api/api_exception.h"
#include "core/config/app_config.h"
#include "core/phone/phone_number.h"
#include "core/ui/auth_error_message.h"
#include "core/ui/user_facing_error.h"
#include "features/auth/data/auth_log.h"
#include "features/auth/data/sign_in_service.h"
#include "features/auth/widgets/phone_field_controller.h"
#include "features/auth/widgets/sign_in_services.h"
#include "features/auth/widgets/sign_in_throttle.h"
#include "platform/log.h"

namespace lumex {

namespace {

const QString kCodesChat = QStringLiteral("«Коды подтверждения»");

// The deferred part of a new sign-in: it runs after the screen has been
// replaced by the home shell, so it holds nothing of the screen.
QCoro::Task<> postLoginDeferred(SignInServices& services, QString userId, bool isNewUser, QString displayName,
                                QString photoPath) {
  // A failed binding is logged by the caller; each service binds again at
  // the next start-up or account switch.
  services.resetHeavyStartupSchedule();
  // These run one after another outside the try below, so the first that throws also skips the
  // later ones and the new-profile part.
  co_await services.ensureSettingsSync();
  co_await services.bindPushSettings(userId);
  co_await services.bindCallSettings(userId);
  co_await services.bindCallRecordings(userId);
  co_await services.bindScheduledMessages(userId);
  if (!isNewUser) co_return;
  // Name and photo share one try: if saving the name fails, the photo is not sent either, and the
  // sign-in itself stays valid.
  try {
    co_await services.saveNewProfile(displayName);
    if (!photoPath.isEmpty()) co_await services.addProfilePhoto(photoPath);
  } catch (const std::exception&) {
    // The profile can be set up later in the settings.
    logCaught(lumexAuthLog(), "set up the new profile", std::current_exception());
  }
}

// What a completion takes of the screen when it starts: entering the home
// shell destroys the screen while the completion still runs.
struct SignInCompletion {
  bool addAccount = false;
  QString phoneNumber;
  QString code;
  // Used only when the server's result carries no address.
  QString typedEmail;
  QString photoPath;
  // Null when the code step verifies; the trimmed name when the name step does.
  std::optional<QString> displayName;
  // True only for the second attempt, after the user agreed to disconnect the oldest device.
  bool replaceOldestDevice = false;
};

// Checks the code, stores the session, binds the account and enters the
// home shell. `screen` is told the welcome only while `alive` holds.
QCoro::Task<> completeSignIn(SignInServices& services, SignInCompletion completion, AuthScreenModel* screen,
                             Lifetime::Guard alive) {
  // Read before the new session is saved, because this is the account to return to if binding
  // fails. Outside add-account it stays null, which turns that return off.
  std::optional<QString> previousUserId;
  if (completion.addAccount) previousUserId = co_await services.readActiveUserId();

  SignInService& signIn = services.signInService();
  // If this throws, for instance over a rejected code, nothing has been stopped or stored yet and
  // the active account carries on as before.
  const AuthVerifyResult result = co_await signIn.verify(
      completion.phoneNumber, completion.code, completion.displayName, completion.replaceOldestDevice);

  // The account that was active so far gives up its connection, as in a switch.
  if (completion.addAccount) services.stopRealtime();

  RemoteSessionArgs session;
  session.accessToken = result.accessToken;
  session.deviceId = result.deviceId;
  session.displayName = result.displayName;
  session.phone = completion.phoneNumber;
  session.refreshToken = result.refreshToken;
  session.userId = result.userId;
  co_await services.saveRemoteSession(session);

  const QString userId = result.userId;
  bool entered = false;
  // The error is carried out of the handler because C++ does not allow co_await inside a catch
  // block, and the switch back has to be awaited.
  std::exception_ptr failure;
  try {
    services.ensureCloudCallbacks();
    // Each step is awaited before the next starts, and one that throws skips all that follow, the
    // entry into the shell included.
    co_await services.deriveDatabaseKey(userId);
    co_await services.switchLocalDatabase(userId);
    co_await services.bindAccountRepository(userId);
    // The server's address wins. A result of spaces only trims to nothing, so the typed address is
    // remembered instead; if that is blank too, nothing is remembered.
    QString email = result.email.trimmed();
    if (email.isEmpty()) email = completion.typedEmail.trimmed();
    if (!email.isEmpty()) services.rememberEmail(email);
    co_await services.prepareChatsForAccountSwitch(userId);
    // `screen` is a bare pointer, so the guard must be tested before it is used.
    if (alive)
      emit screen->snackBarRequested(result.isNewUser ? QStringLiteral("Аккаунт создан")
                                                      : QStringLiteral("Добро пожаловать!"));
    // Tested again, since a slot on the signal above may have closed the screen. Without a screen
    // the account stays saved and bound, but the shell is not entered and the deferred work does
    // not start.
    if (alive) {
      co_await services.enterMainApp();
      // The screen may be gone from here on, so the rest works with the services and local values
      // only.
      entered = true;
    }
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  if (failure) {
    // Added next to another account: give the device back to the account
    // that was active rather than leave the new one half bound.
    if (previousUserId && !previousUserId->isEmpty() && *previousUserId != userId) {
      // Reached only with a previous account that is not empty and differs from the new one:
      // signing in again to the active account leaves nothing to switch back to.
      try {
        co_await services.switchToAccount(*previousUserId);
      } catch (const std::exception&) {
        // The banner the failure below brings tells the user; the session
        // store stays consistent.
        logCaught(lumexAuthLog(), "return to the previous account", std::current_exception());
      }
    }
    // Thrown on even after a successful switch back, so that _tryCompleteVerify can report why the
    // sign-in failed.
    std::rethrow_exception(failure);
  }
  // Not awaited, so the sign-in ends without waiting for the bindings. The strings go by value
  // because this frame is gone before the work is; the services go by reference and must outlive
  // it.
  if (entered)
    fireAndForget(
        lumexAuthLog(), "bind services after sign-in",
        postLoginDeferred(services, userId, result.isNewUser, result.displayName, completion.photoPath));
}

// An exception_ptr can be sorted by type only by rethrowing it. The pointer must not be null, as
// rethrowing a null one is undefined.
bool isFormatError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiTypeError&) {
    return true;
  } catch (const ApiDecodingError&) {
    return true;
  } catch (const nlohmann::json::exception&) {
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

AuthScreenModel::AuthScreenModel(SignInServices& services, Clock& clock, QObject* parent)
    : AuthScreenModel(clock, parent) {
  // Kept by address, not owned: the services must outlive the model.
  _services = &services;
}

AuthScreenModel::AuthScreenModel(Clock& clock, QObject* parent)
    : QObject(parent),
      _phone(std::make_unique<PhoneFieldController>()),
      _throttle(std::make_unique<SignInThrottle>(clock)) {
  connect(_phone.get(), &PhoneFieldController::textChanged, this, &AuthScreenModel::_onPhoneTextChanged);
  connect(_throttle.get(), &SignInThrottle::blockChanged, this, &AuthScreenModel::changed);
  // The throttle can replace the shown text by itself, with no action from the user.
  connect(_throttle.get(), &SignInThrottle::errorTextRefreshed, this, &AuthScreenModel::_showError);
  // Clears whatever error is on screen at that moment, not only one about the block.
  connect(_throttle.get(), &SignInThrottle::blockExpired, this, [this] { _showError(QString()); });
}

AuthScreenModel::~AuthScreenModel() {
  // Ended before the answer below goes out, so a sign-in that resumes on it finds its guard false
  // and returns without touching a half-destroyed model.
  _lifetime.end();
  // A question still open answers "no", so its waiting sign-in ends.
  if (_askingDeviceLimit) emit deviceLimitAnswered(false);
}

// Defined here because the header only forward-declares PhoneFieldController, and the conversion
// to QObject* needs the full type.
QObject* AuthScreenModel::phoneFieldObject() const { return _phone.get(); }

void AuthScreenModel::setAddAccount(bool on) {
  if (_addAccount == on) return;
  _addAccount = on;
  emit changed();
}

void AuthScreenModel::setEmailText(const QString& text) {
  if (_emailText == text) return;
  _emailText = text;
  emit changed();
}

void AuthScreenModel::setCodeText(const QString& text) {
  // Digits only, at most five.
  QString digits;
  for (const QChar c : text) {
    // Comparing with '0' and '9' also refuses digits of other scripts. Pasting "12-34 567" gives
    // "12345": the dash and space are skipped, and 6 and 7 come after the fifth digit.
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9') && digits.size() < 5) digits.append(c);
  }
  if (_codeText == digits) {
    emit changed();  // the field may show what was refused
    return;
  }
  _codeText = digits;
  emit changed();
}

void AuthScreenModel::setNameText(const QString& text) {
  if (_nameText == text) return;
  _nameText = text;
  emit changed();
}

QString AuthScreenModel::subtitle() const {
  switch (_step) {
    case phone:
      return _emailRequired ? QStringLiteral("Укажите почту для регистрации")
                            : QStringLiteral("Введите номер телефона");
    case name:
      return QStringLiteral("Как к вам обращаться?");
    case code:
      break;
  }
  // Only the code step gets here. With no e-mail sent, the text points to the chat if devices were
  // notified and otherwise just asks for the code.
  if (!_emailSent) {
    if (_devicesNotified)
      return QStringLiteral("Код в диалоге ") + kCodesChat + QStringLiteral(". Сообщение удалится само.");
    return QStringLiteral("Введите код подтверждения");
  }
  // The server's masked address is preferred. The typed one stands in only while an e-mail is
  // required, and with neither the text speaks of the address saved at registration.
  QString address = _maskedEmail;
  if (address.isEmpty() && _emailRequired) address = _emailText.trimmed();
  QStringList lines;
  lines << (address.isEmpty() ? QStringLiteral("Код отправлен на почту, сохранённую при регистрации.")
                              : QStringLiteral("Код отправлен на ") + address + QStringLiteral("."));
  if (_devicesNotified)
    lines << QStringLiteral("Тот же код в диалоге ") + kCodesChat +
                 QStringLiteral(". Сообщение удалится само.");
  lines << QStringLiteral("Если письма нет во входящих, откройте «Спам».");
  return lines.join(QLatin1Char('\n'));
}

bool AuthScreenModel::phoneBlocked() const { return _blockedNow(); }

// The block is looked up for the text now in the field, so the answer can change with an edit; the
// `changed` from _onPhoneTextChanged makes QML read it again.
bool AuthScreenModel::_blockedNow() const { return _throttle->isBlockedFor(_phone->text()); }

QString AuthScreenModel::phoneStepButtonText() const {
  return _emailRequired ? QStringLiteral("Отправить код") : QStringLiteral("Подтвердить номер телефона");
}

QString AuthScreenModel::codeStepButtonText() const {
  return _isRegistered ? QStringLiteral("Войти") : QStringLiteral("Далее");
}

void AuthScreenModel::editPhone(const QString& newText) {
  // Past the phone step the number is fixed, because verification reads the field again and must
  // send the number the code was requested for.
  if (_step != phone) return;
  _phone->edit(newText);
}

void AuthScreenModel::_onPhoneTextChanged() {
  const QString text = _phone->text();
  // A signal that brings the same text must not throw away the e-mail request and what has been
  // typed for it.
  if (text != _lastPhoneText) {
    _lastPhoneText = text;
    // Another number may not need the e-mail: ask the server again.
    if (_emailRequired) {
      _emailRequired = false;
      _emailText.clear();
    }
  }
  emit changed();
}

void AuthScreenModel::_showError(const QString& text) {
  // Unchanged text emits nothing; an empty text removes the error.
  if (_errorText == text) return;
  _errorText = text;
  emit changed();
}

void AuthScreenModel::_applyApiError(const ApiException& error) {
  _showError(_throttle->applyApiError(error, _phone->text()));
  // Emitted even if the text stayed the same and _showError kept quiet, since the throttle's block
  // may have changed and phoneBlocked depends on it.
  emit changed();
}

// Returns the text to show, or an empty string when the address passes.
QString AuthScreenModel::_emailValidation() const {
  const QString email = _emailText.trimmed();
  if (email.isEmpty()) return QStringLiteral("Введите почту");
  // A check of shape only: one @ with text before it, and a dot with text on both sides after it.
  // A domain without a dot fails, and so does any inner space; outer spaces were trimmed above.
  static const QRegularExpression shape(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
  if (!shape.match(email).hasMatch()) return QStringLiteral("Введите почту полностью");
  return {};
}

void AuthScreenModel::submitPhoneField() {
  if (_step != phone) return;
  if (_emailRequired) {
    emit focusRequested(QStringLiteral("email"));
    return;
  }
  confirmPhone();
}

void AuthScreenModel::confirmPhone() {
  // The busy test stands here and not in requestCode, so whoever awaits requestCode directly has
  // to check for a running request first.
  if (_busy) return;
  // A QCoro task starts at once and runs on when its handle is dropped, so nothing has to wait for
  // it here.
  requestCode();
}

void AuthScreenModel::resendCode() {
  // A blocked number is refused silently here, while requestCode shows the block's text.
  if (AppConfig::hasAuthTestCode() || _busy || _blockedNow()) return;
  requestCode();
}

QCoro::Task<> AuthScreenModel::requestCode() {
  const auto alive = _lifetime.guard();
  if (!_phone->isComplete()) {
    _showError(QStringLiteral("Введите номер полностью"));
    co_return;
  }
  const bool testCode = AppConfig::hasAuthTestCode();
  if (_emailRequired && !testCode) {
    const QString invalid = _emailValidation();
    if (!invalid.isEmpty()) {
      _showError(invalid);
      co_return;
    }
  }
  // Comes before the request, so a number known to be blocked costs no server call.
  if (_blockedNow()) {
    _showError(_throttle->localBlockText());
    co_return;
  }
  // With a test code nothing is sent and the code step opens at once. _isRegistered can stay
  // false, because sendCode then verifies without a name first in any case.
  if (testCode) {
    _busy = false;
    _requestingCode = false;
    _isRegistered = false;
    _errorText.clear();
    _step = code;
    _codeText.clear();
    emit changed();
    emit focusRequested(QStringLiteral("code"));
    co_return;
  }
  if (!AppConfig::useRemoteApi() || !_services) {
    _showError(QStringLiteral("Сервер сейчас недоступен. Попробуйте позже."));
    co_return;
  }

  // Raised before the first wait, so a second tap is dropped by the slots; _requestingCode also
  // makes sendCode refuse until the answer is in.
  _busy = true;
  _requestingCode = true;
  _errorText.clear();
  emit changed();

  const QString phoneNumber = normalizePhone(_phone->text());
  std::optional<QString> email;
  // Null on the first try for a number. If the server answers that it needs an e-mail, the next
  // confirm comes through here with _emailRequired set and sends the trimmed address.
  if (_emailRequired) email = _emailText.trimmed();
  SignInService& signIn = _services->signInService();
  std::exception_ptr failure;
  try {
    const AuthRequestCodeResult answer = co_await signIn.requestCode(phoneNumber, email);
    if (!alive) co_return;
    // The model stays on the phone step, now with the e-mail field, and waits for another confirm.
    if (answer.emailRequired) {
      _emailRequired = true;
      _step = phone;
      _requestingCode = false;
      emit changed();
      emit focusRequested(QStringLiteral("email"));
    } else {
      _requestingCode = false;
      // Decides in sendCode whether the code is verified at once or the name is asked first; the
      // values below only shape the subtitle.
      _isRegistered = answer.isRegistered;
      _emailSent = answer.emailSent;
      _devicesNotified = answer.devicesNotified;
      _maskedEmail = answer.emailMasked;
      _step = code;
      emit changed();
      emit focusRequested(QStringLiteral("code"));
    }
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  // Covers the failure path as well: the handler above stores the error in a local, and members
  // are touched only after this test.
  if (!alive) co_return;
  if (failure) {
    // A failed resend therefore leaves the code step and returns to the phone step.
    _step = phone;
    _requestingCode = false;
    emit changed();
    try {
      // Rethrown to sort it by type: API errors go through the throttle, which ties them to the
      // number, and the rest become a plain message.
      std::rethrow_exception(failure);
    } catch (const ApiException& error) {
      _applyApiError(error);
    } catch (const std::exception&) {
      logCaught(lumexAuthLog(), "request a sign-in code", failure);
      _showError(_unexpectedAuthErrorMessage(failure, QStringLiteral("запросить код")));
    }
  }
  // Reached after success and failure alike. The returns above happen before the flag is raised,
  // in the test-code branch that clears it, or once the screen is gone.
  _busy = false;
  _requestingCode = false;
  emit changed();
}

void AuthScreenModel::changeNumber() {
  // A running request would write its answer over the fields reset below.
  if (_busy) return;
  // Everything learnt or typed for the old number is dropped, while the number itself stays in the
  // field to be corrected.
  _step = phone;
  _isRegistered = false;
  _emailSent = false;
  _devicesNotified = false;
  _maskedEmail.clear();
  _emailRequired = false;
  _emailText.clear();
  _requestingCode = false;
  _registrationPhotoPath.clear();
  _codeText.clear();
  _nameText.clear();
  _errorText.clear();
  _phoneError.clear();
  _emailError.clear();
  _codeError.clear();
  _throttle->clear();
  emit changed();
  emit focusRequested(QStringLiteral("phone"));
}

void AuthScreenModel::submitCode() {
  if (_busy) return;
  sendCode();
}

QCoro::Task<> AuthScreenModel::sendCode() {
  const auto alive = _lifetime.guard();
  if (_step != code || _requestingCode) co_return;
  // The form's validators: each shows under its own field.
  _phoneError = _phone->validate();
  _emailError = (_emailRequired && !AppConfig::hasAuthTestCode()) ? _emailValidation() : QString();
  // setCodeText keeps digits only and at most five, so in practice this catches a short code:
  // "1234" has size 4 and is refused.
  _codeError = _codeText.trimmed().size() != 5 ? QStringLiteral("Код должен быть из 5 цифр") : QString();
  emit changed();
  // Tested after all three checks have run, so every wrong field shows its error at the same time.
  if (!_phoneError.isEmpty() || !_emailError.isEmpty() || !_codeError.isEmpty()) co_return;

  if (!AppConfig::useRemoteApi()) {
    _showError(QStringLiteral("Сервер сейчас недоступен. Попробуйте позже."));
    co_return;
  }
  _busy = true;
  _errorText.clear();
  emit changed();

  // An outcome with neither member set counts as success. The new-number branch leaves it that
  // way, passes both error tests and simply lowers the busy flag.
  VerifyOutcome outcome;
  // A test code is verified without a name even for a number not known to be registered; the
  // needsName answer below then leads to the name step.
  if (AppConfig::hasAuthTestCode() || _isRegistered) {
    outcome = co_await _tryCompleteVerify(std::nullopt, false);
    // After a successful sign-in the home shell has usually replaced the screen, so this is the
    // normal way out.
    if (!alive) co_return;
  } else {
    // The server checks a new number's code only together with the name.
    _step = name;
    emit changed();
    emit focusRequested(QStringLiteral("name"));
  }
  if (outcome.apiError) {
    const ApiException error = *outcome.apiError;
    // The server asks for a name, so the number is new. The typed code is kept and sendName sends
    // it along with the name.
    if (AppConfig::hasAuthTestCode() && SignInService::needsName(error)) {
      _isRegistered = false;
      _step = name;
      emit changed();
      emit focusRequested(QStringLiteral("name"));
    } else {
      co_await _handleVerifyApiException(error, std::nullopt);
      if (!alive) co_return;
    }
  } else if (outcome.failure) {
    logCaught(lumexAuthLog(), "sign in", outcome.failure);
    _showError(_unexpectedAuthErrorMessage(outcome.failure, QStringLiteral("войти")));
  }
  _busy = false;
  emit changed();
}

void AuthScreenModel::submitName() {
  if (_busy) return;
  sendName();
}

QCoro::Task<> AuthScreenModel::sendName() {
  const auto alive = _lifetime.guard();
  if (_step != name) co_return;
  const QString displayName = _nameText.trimmed();
  // A name of spaces only trims to nothing and is refused before any request.
  if (displayName.isEmpty()) {
    _showError(QStringLiteral("Введите имя"));
    co_return;
  }
  _busy = true;
  _errorText.clear();
  emit changed();

  // The code from the step before is still in _codeText and goes out together with the name.
  const VerifyOutcome outcome = co_await _tryCompleteVerify(displayName, false);
  if (!alive) co_return;
  if (outcome.apiError) {
    const ApiException error = *outcome.apiError;
    co_await _handleVerifyApiException(error, displayName);
    if (!alive) co_return;
  } else if (outcome.failure) {
    logCaught(lumexAuthLog(), "register", outcome.failure);
    _showError(_unexpectedAuthErrorMessage(outcome.failure, QStringLiteral("зарегистрироваться")));
  }
  _busy = false;
  emit changed();
}

// Turns exceptions into a value, because the callers have to await the device-limit question while
// handling an error, which a catch block cannot do. Neither member set means success.
QCoro::Task<AuthScreenModel::VerifyOutcome> AuthScreenModel::_tryCompleteVerify(
    std::optional<QString> displayName, bool replaceOldestDevice) {
  SignInCompletion completion;
  completion.addAccount = _addAccount;
  completion.phoneNumber = normalizePhone(_phone->text());
  completion.code = _codeText.trimmed();
  completion.typedEmail = _emailText;
  completion.photoPath = _registrationPhotoPath;
  completion.displayName = displayName;
  completion.replaceOldestDevice = replaceOldestDevice;
  VerifyOutcome outcome;
  try {
    // Thrown inside the try, so a model without services reports an ordinary failure.
    if (!_services) throw std::runtime_error("no sign-in services");
    // The model may be destroyed during this wait; what follows touches only locals, so no guard
    // test is needed here.
    co_await completeSignIn(*_services, completion, this, _lifetime.guard());
  } catch (const ApiException& error) {
    outcome.apiError = error;
  } catch (const std::exception&) {
    outcome.failure = std::current_exception();
  }
  co_return outcome;
}

QString AuthScreenModel::deviceLimitQuestion(int deviceCount) {
  // One number serves as both the current count and the maximum: for 3 the text says that 3
  // devices are active, of at most 3.
  const QString count = QString::number(deviceCount);
  return QStringLiteral("На аккаунте уже ") + count + QStringLiteral(" активных устройств (максимум ") +
         count +
         QStringLiteral("). После обновления или переустановки приложение считается новым устройством.") +
         QStringLiteral("\n\nОтключить самое старое устройство и войти на этом?");
}

QCoro::Task<bool> AuthScreenModel::_confirmReplaceOldestDevice(int deviceCount) {
  // Lets answerDeviceLimit through, and makes the destructor answer if the question is still open
  // then.
  _askingDeviceLimit = true;
  emit deviceLimitAsked(deviceLimitQuestion(deviceCount));
  // Sleeps until the signal is emitted, by an answer or by the destructor. No member is touched
  // afterwards; the caller tests its guard.
  const bool yes = co_await qCoro(this, &AuthScreenModel::deviceLimitAnswered);
  co_return yes;
}

void AuthScreenModel::answerDeviceLimit(bool replaceOldest) {
  // Only the first answer counts, so a dialog that reports its closing after a button press does
  // not answer twice.
  if (!_askingDeviceLimit) return;
  _askingDeviceLimit = false;
  emit deviceLimitAnswered(replaceOldest);
}

QCoro::Task<> AuthScreenModel::_handleVerifyApiException(ApiException error,
                                                         std::optional<QString> displayName) {
  const auto alive = _lifetime.guard();
  const std::optional<int> count = SignInService::deviceLimit(error);
  // Any error other than the device limit is shown straight away, with no question.
  if (!count) {
    _applyApiError(error);
    co_return;
  }
  const bool yes = co_await _confirmReplaceOldestDevice(*count);
  if (!alive) co_return;
  // A refusal shows the device-limit error that led to the question.
  if (!yes) {
    _applyApiError(error);
    co_return;
  }
  // The same code and name again, now with leave to replace a device. A second device-limit error
  // is only shown, so the question cannot repeat in a loop.
  const VerifyOutcome outcome = co_await _tryCompleteVerify(displayName, true);
  if (!alive) co_return;
  if (outcome.apiError) {
    _applyApiError(*outcome.apiError);
  } else if (outcome.failure) {
    logCaught(lumexAuthLog(), "sign in replacing the oldest device", outcome.failure);
    _showError(_unexpectedAuthErrorMessage(outcome.failure, QStringLiteral("войти")));
  }
}

QString AuthScreenModel::_unexpectedAuthErrorMessage(std::exception_ptr error, const QString& action) const {
  const QString lead = QStringLiteral("Не удалось ") + action;
  // Tested first, so a malformed answer gets its own text whatever the handlers below would make
  // of it.
  if (isFormatError(error))
    return lead + QStringLiteral(": сервер вернул некорректный ответ. Попробуйте ещё раз.");
  try {
    // The first matching handler wins, so std::exception has to stay last. With the action
    // "войти", a timeout reads "Не удалось войти: сервер не отвечает…".
    std::rethrow_exception(error);
  } catch (const ApiException& apiError) {
    return authErrorMessage(apiError, _throttle->retryCountdown());
  } catch (const RequestTimeoutError&) {
    return lead + QStringLiteral(": сервер не отвечает. Проверьте интернет и повторите.");
  } catch (const ApiTransportError&) {
    return lead + QStringLiteral(": нет связи с сервером. Проверьте интернет и повторите.");
  } catch (const std::exception& other) {
    return userFacingError(other, lead + QStringLiteral(". Попробуйте ещё раз."));
  }
  return lead + QStringLiteral(". Попробуйте ещё раз.");
}

void AuthScreenModel::setRegistrationPhoto(const QString& localPath) {
  // The running completion has already copied the path, so a photo picked now would be shown but
  // not uploaded.
  if (_busy) return;
  const QString path = localPath.trimmed();
  // A blank path is ignored and does not remove the photo; clearRegistrationPhoto does that.
  if (path.isEmpty() || _registrationPhotoPath == path) return;
  _registrationPhotoPath = path;
  emit changed();
}

void AuthScreenModel::clearRegistrationPhoto() {
  if (_busy || _registrationPhotoPath.isEmpty()) return;
  _registrationPhotoPath.clear();
  emit changed();
}

}  // namespace lumex
