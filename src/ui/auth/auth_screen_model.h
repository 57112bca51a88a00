#pragma once
// The sign-in and registration screen: phone, code and name steps, the
// e-mail some numbers need, the device-limit question, and the completion
// that stores the session, binds the account and enters the home shell.
// QML lays the screen out from these properties and calls the actions.

#include <qcoro/qcorotask.h>

#include <QObject>
#include <QString>
#include <exception>
#include <memory>
#include <optional>

#include "core/api/api_exception.h"
#include "platform/clock.h"
#include "platform/lifetime.h"

namespace lumex {

class PhoneFieldController;
class SignInServices;
class SignInThrottle;

class AuthScreenModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool addAccount READ addAccount WRITE setAddAccount NOTIFY changed)
  Q_PROPERTY(bool phoneStep READ phoneStep NOTIFY changed)
  Q_PROPERTY(bool codeStep READ codeStep NOTIFY changed)
  Q_PROPERTY(bool nameStep READ nameStep NOTIFY changed)
  Q_PROPERTY(QObject* phoneField READ phoneFieldObject CONSTANT)
  Q_PROPERTY(QString emailText READ emailText WRITE setEmailText NOTIFY changed)
  Q_PROPERTY(QString codeText READ codeText WRITE setCodeText NOTIFY changed)
  Q_PROPERTY(QString nameText READ nameText WRITE setNameText NOTIFY changed)
  Q_PROPERTY(bool emailRequired READ emailRequired NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(bool requestingCode READ requestingCode NOTIFY changed)
  Q_PROPERTY(bool isRegistered READ isRegistered NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  Q_PROPERTY(QString phoneError READ phoneError NOTIFY changed)
  Q_PROPERTY(QString emailError READ emailError NOTIFY changed)
  Q_PROPERTY(QString codeError READ codeError NOTIFY changed)
  Q_PROPERTY(bool phoneBlocked READ phoneBlocked NOTIFY changed)
  Q_PROPERTY(QString phoneStepButtonText READ phoneStepButtonText NOTIFY changed)
  Q_PROPERTY(QString codeStepButtonText READ codeStepButtonText NOTIFY changed)
  Q_PROPERTY(QString registrationPhotoPath READ registrationPhotoPath NOTIFY changed)

 public:
  enum Step { phone, code, name };

  AuthScreenModel(SignInServices& services, Clock& clock, QObject* parent = nullptr);
  ~AuthScreenModel() override;

 protected:
  // Without services until useServices(): for a screen that reads them once
  // its engine is known.
  AuthScreenModel(Clock& clock, QObject* parent);
  void useServices(SignInServices* services) { _services = services; }

 public:
  bool addAccount() const { return _addAccount; }
  void setAddAccount(bool on);
  Step step() const { return _step; }
  bool phoneStep() const { return _step == phone; }
  bool codeStep() const { return _step == code; }
  bool nameStep() const { return _step == name; }
  PhoneFieldController& phoneField() { return *_phone; }
  QObject* phoneFieldObject() const;
  const QString& emailText() const { return _emailText; }
  void setEmailText(const QString& text);
  const QString& codeText() const { return _codeText; }
  void setCodeText(const QString& text);
  const QString& nameText() const { return _nameText; }
  void setNameText(const QString& text);
  bool emailRequired() const { return _emailRequired; }
  bool busy() const { return _busy; }
  bool requestingCode() const { return _requestingCode; }
  bool isRegistered() const { return _isRegistered; }
  const QString& errorText() const { return _errorText; }
  QString subtitle() const;
  const QString& phoneError() const { return _phoneError; }
  const QString& emailError() const { return _emailError; }
  const QString& codeError() const { return _codeError; }
  bool phoneBlocked() const;
  QString phoneStepButtonText() const;
  QString codeStepButtonText() const;
  const QString& registrationPhotoPath() const { return _registrationPhotoPath; }

  // The phone field's text as typed or pasted; kept in the mask.
  Q_INVOKABLE void editPhone(const QString& newText);
  // Submitting the phone field: to the e-mail field when one is asked for.
  Q_INVOKABLE void submitPhoneField();
  Q_INVOKABLE void confirmPhone();
  Q_INVOKABLE void resendCode();
  // "Изменить номер".
  Q_INVOKABLE void changeNumber();
  Q_INVOKABLE void submitCode();
  Q_INVOKABLE void submitName();
  Q_INVOKABLE void setRegistrationPhoto(const QString& localPath);
  Q_INVOKABLE void clearRegistrationPhoto();
  // The answer to `deviceLimitAsked`; closing the dialog otherwise is "no".
  Q_INVOKABLE void answerDeviceLimit(bool replaceOldest);

  // Awaitable forms of the actions, for tests and callers that wait.
  QCoro::Task<> requestCode();
  QCoro::Task<> sendCode();
  QCoro::Task<> sendName();

  static QString deviceLimitQuestion(int deviceCount);

 signals:
  void changed();
  // "phone", "email", "code" or "name".
  void focusRequested(const QString& field);
  void snackBarRequested(const QString& text);
  void deviceLimitAsked(const QString& text);
  void deviceLimitAnswered(bool replaceOldest);

 private:
  // A verification's failure, split the way the screen reports it.
  struct VerifyOutcome {
    std::optional<ApiException> apiError;
    std::exception_ptr failure;
  };

  QCoro::Task<VerifyOutcome> _tryCompleteVerify(std::optional<QString> displayName, bool replaceOldestDevice);
  QCoro::Task<> _handleVerifyApiException(ApiException error, std::optional<QString> displayName);
  QCoro::Task<bool> _confirmReplaceOldestDevice(int deviceCount);
  QString _unexpectedAuthErrorMessage(std::exception_ptr error, const QString& action) const;
  void _applyApiError(const ApiException& error);
  void _showError(const QString& text);
  void _onPhoneTextChanged();
  bool _blockedNow() const;
  QString _emailValidation() const;

  SignInServices* _services = nullptr;
  std::unique_ptr<PhoneFieldController> _phone;
  std::unique_ptr<SignInThrottle> _throttle;
  bool _addAccount = false;
  Step _step = phone;
  QString _emailText;
  QString _codeText;
  QString _nameText;
  QString _lastPhoneText = QStringLiteral("+7");
  bool _emailRequired = false;
  bool _busy = false;
  bool _requestingCode = false;
  bool _isRegistered = false;
  bool _emailSent = false;
  bool _devicesNotified = false;
  QString _maskedEmail;
  QString _errorText;
  QString _phoneError;
  QString _emailError;
  QString _codeError;
  QString _registrationPhotoPath;
  bool _askingDeviceLimit = false;
  // Guards every step after a wait: the screen may be gone.
  Lifetime _lifetime;
};

}  // namespace lumex
