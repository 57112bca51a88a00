/*
 * Holds the editable profile and carries its changes to the source. The fields start from what the
 * source already has, then refreshFromServer() brings them up to date without overwriting an
 * e-mail being typed. An e-mail change takes two steps: requestEmailCode() has a code sent and
 * remembers the address as pending, and confirmEmailCode() sends the code with that pending
 * address. Photo actions go through the source and then read the avatar and photo list back from
 * it. Coroutines check a lifetime guard after a wait before they touch members, and nearly all
 * state reaches the view through the one changed() signal.
 */
#include "ui/settings/profile_settings_view_model.h"

#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include "core/api/api_exception.h"
#include "features/chats/media/profile_avatar_picker.h"
#include "ui/kit/account_session.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/user_avatar.h"
#include "ui/settings/settings_texts.h"

namespace lumex {

namespace {

// Case and surrounding spaces do not matter. Two empty strings also count as the same, so callers
// check for emptiness where that matters.
bool sameAddress(const QString& a, const QString& b) {
  return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

}  // namespace

ProfileSettingsViewModel::ProfileSettingsViewModel(QObject* parent) : QObject(parent) {}

ProfileSettingsViewModel::ProfileSettingsViewModel(ProfileSettingsSource* source, QObject* parent)
    : QObject(parent) {
  _start(source, ScreenContext::port(parent, &ScreenContext::account));
}

void ProfileSettingsViewModel::classBegin() {
  _start(ScreenContext::port(this, &ScreenContext::profileSettings),
         ScreenContext::port(this, &ScreenContext::account));
}

void ProfileSettingsViewModel::_start(ProfileSettingsSource* source, AccountSession* account) {
  _source = source;
  if (_source) {
    _name = _source->displayName();
    _email = _source->email().trimmed();
    _currentEmail = _email;
    _avatar = _source->avatar();
    _visibility = _source->phoneVisibility();
  }
  // Runs without a source too, which leaves the photo list empty.
  _copyPhotos();
  if (account) {
    // avatarPhoto() reads the preview straight from the source, so the view has to be told when it
    // changes. With this object as the context, the connection ends when it is destroyed.
    connect(account, &AccountSession::avatarPreviewChanged, this, [this] {
      if (!_source) return;
      _avatar = _source->avatar();
      _copyPhotos();
      emit changed();
    });
  }
  // Not awaited: the values read above are shown while the server is asked, and the coroutine's
  // own guard covers a screen closed meanwhile.
  refreshFromServer();
}

namespace {

// Confirms the new address with `code` and keeps what the server stored
// (`pending` when it says nothing), even when the screen has closed
// meanwhile. The address kept.
QCoro::Task<QString> confirmAndKeepEmail(ProfileSettingsSource& source, QString code, QString pending) {
  const Json user = co_await source.confirmEmailChange(code, pending);
  co_await source.applyServerUser(user);
  QString adopted = source.email().trimmed();
  if (adopted.isEmpty()) adopted = pending;
  co_await source.rememberEmail(adopted);
  co_return adopted;
}

}  // namespace

// Ends the guards held by suspended coroutines, so that they return before using members of a
// destroyed screen.
ProfileSettingsViewModel::~ProfileSettingsViewModel() { _lifetime.end(); }

QString ProfileSettingsViewModel::avatarPhoto() const {
  const QString preview = _source ? _source->avatarPreview() : QString();
  // The preview wins over the stored avatar, which shows only while the source has no preview.
  return preview.isEmpty() ? _avatar : preview;
}

QString ProfileSettingsViewModel::avatarName() const {
  const QString trimmed = _name.trimmed();
  return trimmed.isEmpty() ? QStringLiteral("Профиль") : trimmed;
}

bool ProfileSettingsViewModel::emailChanged() const {
  const QString typed = _email.trimmed().toLower();
  // An emptied field is no change, so saving with it does not ask for a code; nor is a difference
  // in case or outer spaces alone.
  return !typed.isEmpty() && typed != _currentEmail.trimmed().toLower();
}

QString ProfileSettingsViewModel::emailHint() const {
  if (_currentEmail.isEmpty()) return QStringLiteral("Укажите почту — на неё придёт код подтверждения");
  return emailChanged() ? QStringLiteral("На новый адрес придёт код подтверждения")
                        : QStringLiteral("Текущая почта");
}

QString ProfileSettingsViewModel::emailButtonText() const {
  return _currentEmail.isEmpty() ? QStringLiteral("Добавить почту") : QStringLiteral("Сменить почту");
}

void ProfileSettingsViewModel::_copyPhotos() {
  QList<SettingsRow> rows;
  if (_source) {
    // The path identifies the photo: the view hands it back to setAvatarFromPhoto() and
    // deletePhoto(). The marked row is the active photo.
    for (const QString& path : _source->profilePhotoPaths())
      rows.append({path, {}, {}, QStringLiteral("img:") + path, {}, _source->isActiveProfilePhoto(path)});
  }
  _photos.setRows(rows);
}

void ProfileSettingsViewModel::_setBusy(bool busy) {
  _busy = busy;
  emit changed();
}

void ProfileSettingsViewModel::setName(const QString& text) {
  if (text == _name) return;
  _name = text;
  emit changed();
}

void ProfileSettingsViewModel::setEmail(const QString& text) {
  if (text == _email) return;
  _email = text;
  // From here on refreshFromServer() leaves the field alone, until an address is adopted or
  // confirmed.
  _emailEdited = true;
  _emailError.reset();
  // The code belongs to _pendingEmail, so typing another address ends the code step. Changing only
  // case or outer spaces keeps it.
  if (_awaitingCode && !sameAddress(text, _pendingEmail)) {
    _awaitingCode = false;
    _codeHint.reset();
  }
  emit changed();
}

void ProfileSettingsViewModel::setCode(const QString& text) {
  // Digits only, at most five.
  QString digits;
  for (const QChar c : text) {
    // Other characters are skipped rather than ending the input: "12a34 567" gives "12345".
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9') && digits.size() < 5) digits.append(c);
  }
  _code = digits;
  // Sent even when the filtered code is unchanged, so that a field showing a rejected character
  // can be set back to the kept digits.
  emit changed();
}

void ProfileSettingsViewModel::setVisibility(int value) {
  // Values outside 0 to 2 are ignored before the cast, so _visibility does not take a number from
  // the view that is out of this range.
  if (value < 0 || value > 2) return;
  _visibility = PhoneVisibility(value);
  emit changed();
}

QCoro::Task<> ProfileSettingsViewModel::refreshFromServer() {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  ProfileSettingsSource* source = _source;
  co_await source->refreshFromServer();
  if (!alive) co_return;
  const QString stored = source->email().trimmed();
  // The stored address replaces the field only if the user has not edited it and the server has
  // one.
  if (!_emailEdited && !stored.isEmpty() && stored != _email.trimmed()) _email = stored;
  // Only a blank name is filled in; a typed one stays.
  if (_name.trimmed().isEmpty() && !source->displayName().trimmed().isEmpty())
    _name = source->displayName().trimmed();
  // Follows the source even when it is empty, and the hint and button text then change to adding
  // an address instead of changing it.
  _currentEmail = stored;
  _visibility = source->phoneVisibility();
  _avatar = source->avatar();
  _copyPhotos();
  emit changed();
}

QCoro::Task<> ProfileSettingsViewModel::saveProfile() {
  if (!_source || _busy) co_return;
  const auto alive = _lifetime.guard();
  ProfileSettingsSource* source = _source;
  _setBusy(true);
  const std::optional<QString> warning = co_await source->saveProfile(_avatar, _name, _visibility);
  if (!alive) co_return;
  // The avatars in direct chats are synced only after a save without a warning.
  if (!warning) {
    co_await source->syncDirectChatAvatars();
    if (!alive) co_return;
  }
  // Read once, so that the message below and the code request after it agree.
  const bool changedEmail = emailChanged();
  // Must come before requestEmailCode(), which returns at once while _busy is set.
  _setBusy(false);
  if (warning) {
    emit snack(*warning);
  } else if (changedEmail) {
    emit snack(QStringLiteral("Имя сохранено. Сейчас отправим код на новую почту"));
  } else {
    emit snack(QStringLiteral("Профиль сохранён"));
  }
  if (changedEmail) co_await requestEmailCode();
}

// Takes `email` as the account's current address without a code and leaves the code step. The
// caller has _busy set, and it is cleared here only after the source has remembered the address.
QCoro::Task<> ProfileSettingsViewModel::_adopt(QString email) {
  const auto alive = _lifetime.guard();
  ProfileSettingsSource* source = _source;
  co_await source->rememberEmail(email);
  if (!alive) co_return;
  _busy = false;
  _currentEmail = email;
  _emailEdited = false;
  _awaitingCode = false;
  _pendingEmail.clear();
  _emailError.reset();
  _code.clear();
  emit changed();
}

QCoro::Task<> ProfileSettingsViewModel::requestEmailCode() {
  if (!_source || _busy) co_return;
  const auto alive = _lifetime.guard();
  ProfileSettingsSource* source = _source;
  const QString address = _email.trimmed();
  const std::optional<QString> formatError = SettingsTexts::emailFormatError(address);
  if (formatError) {
    _emailError = formatError;
    emit changed();
    co_return;
  }
  // Without a current address there is nothing to compare with, and the request goes on.
  if (!_currentEmail.isEmpty() && sameAddress(address, _currentEmail)) {
    _emailError = QStringLiteral("Это уже ваша почта");
    emit changed();
    co_return;
  }
  _busy = true;
  _emailError.reset();
  emit changed();
  std::optional<EmailChangeRequest> request;
  // The outcome is only noted in the handlers and acted on after them, because co_await is not
  // allowed inside a catch block and _adopt() has to be awaited.
  bool sameAddressRefusal = false;
  std::optional<QString> failure;
  try {
    request = co_await source->requestEmailChange(address);
  } catch (const ApiException& error) {
    if (SettingsTexts::isSameEmailError(error)) {
      sameAddressRefusal = true;
    } else {
      failure = SettingsTexts::emailChangeError(error);
    }
  } catch (const std::exception&) {
    failure = QStringLiteral("Не удалось отправить код");
  }
  if (!alive) co_return;
  // The server says the address is already the account's own, so it is adopted as current instead
  // of being reported as an error.
  if (sameAddressRefusal) {
    co_await _adopt(address);
    if (!alive) co_return;
    emit snack(QStringLiteral("Это ваша текущая почта"));
    co_return;
  }
  if (failure) {
    _busy = false;
    _emailError = failure;
    emit changed();
    co_return;
  }
  // One line for each way the code went out: both give two lines, a letter without a masked
  // address gives none, and with no line at all the general prompt is used.
  QStringList lines;
  if (request->dialogSent)
    lines << QStringLiteral("Код в диалоге «Коды подтверждения». Сообщение удалится само.");
  if (request->emailSent && !request->emailMasked.isEmpty())
    lines << QStringLiteral("Письмо отправлено на ") + request->emailMasked + QLatin1Char('.');
  _busy = false;
  // The address the request was made with, not the field, which may have been edited during the
  // wait.
  _pendingEmail = address;
  _awaitingCode = true;
  _codeHint = lines.isEmpty() ? QStringLiteral("Введите код из пяти цифр") : lines.join(QLatin1Char('\n'));
  emit changed();
}

QCoro::Task<> ProfileSettingsViewModel::confirmEmailCode() {
  if (!_source || _busy) co_return;
  const auto alive = _lifetime.guard();
  ProfileSettingsSource* source = _source;
  static const QRegularExpression fiveDigits(QStringLiteral("^\\d{5}$"));
  const QString code = _code.trimmed();
  // setCode() already limits the field to digits, so this catches a code that is still too short,
  // such as "1234".
  if (!fiveDigits.match(code).hasMatch()) {
    _emailError = QStringLiteral("Введите пять цифр");
    emit changed();
    co_return;
  }
  _busy = true;
  _emailError.reset();
  emit changed();
  // Copied before the wait, since an edit or a finished change may alter the member.
  const QString pending = _pendingEmail;
  std::optional<QString> failure;
  try {
    const QString adopted = co_await confirmAndKeepEmail(*source, code, pending);
    // The address is already stored by now, so closing the screen loses only the view's update.
    if (!alive) co_return;
    // Field and current address become equal, so emailChanged() turns false and the next save asks
    // for no new code.
    _email = adopted;
    _code.clear();
    _currentEmail = adopted;
    _emailEdited = false;
    _awaitingCode = false;
    _pendingEmail.clear();
  } catch (const ApiException& error) {
    failure = SettingsTexts::emailChangeError(error);
  } catch (const std::exception&) {
    failure = QStringLiteral("Не удалось сменить почту");
  }
  if (!alive) co_return;
  _busy = false;
  // After a failure the pending address, the typed code and the code step stay, so the user can
  // correct the code and try again.
  if (failure) {
    _emailError = failure;
    emit changed();
    co_return;
  }
  emit changed();
  emit snack(QStringLiteral("Почта изменена"));
}

QCoro::Task<> ProfileSettingsViewModel::addPhoto() {
  // A file question still pending keeps a second one from starting.
  if (!_source || _busy || _fileAnswer) co_return;
  const auto alive = _lifetime.guard();
  const std::function<void()> notify = [this] { emit fileAsked(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_fileAnswer, notify, _lifetime.guard());
  if (!alive) co_return;
  QString path;
  if (answer) {
    const QUrl url(answer->toString());
    path = url.isLocalFile() ? url.toLocalFile() : answer->toString();
  }
  co_await addPhotoFile(path);
}

QCoro::Task<> ProfileSettingsViewModel::addPhotoFile(QString path) {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  ProfileSettingsSource* source = _source;
  const QString picked = path;
  // Stands in for a gallery: it hands over the file already chosen, and an empty path, as after a
  // question without an answer, yields no file.
  ImagePicker picker = [picked](int) -> QCoro::Task<std::optional<PickedFile>> {
    std::optional<PickedFile> file;
    if (!picked.isEmpty()) file = PickedFile{picked};
    co_return file;
  };
  // Holds the guard itself, because the picker may report an error after the screen has closed.
  std::function<void(const QString&)> onError = [this, alive](const QString& text) {
    if (alive) emit snack(text);
  };
  const QString folder = source->profilePhotosDir();
  const QString temporary = source->temporaryDir();
  const QPointer<QObject> context(this);
  const std::optional<QString> kept =
      co_await ProfileAvatarPicker::pickAndCropFromGallery(context, picker, onError, folder, temporary);
  if (!alive || !kept) co_return;
  const std::optional<QString> warning = co_await source->addProfilePhoto(*kept);
  if (!alive) co_return;
  // Read back even when there is a warning, so the view shows what the source really holds.
  _avatar = source->avatar();
  _copyPhotos();
  emit changed();
  if (warning) {
    emit snack(*warning);
    co_return;
  }
  co_await source->syncDirectChatAvatars();
  if (!alive) co_return;
  // Success is judged by the avatar the source has after the sync, not by the calls having
  // returned.
  if (UserAvatar::hasPhoto(source->avatar())) {
    emit snack(QStringLiteral("Фото профиля обновлено и синхронизировано"));
  } else {
    emit snack(QStringLiteral("Не удалось сохранить фото профиля"));
  }
}

QCoro::Task<> ProfileSettingsViewModel::setAvatarFromPhoto(QString path) {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  ProfileSettingsSource* source = _source;
  const std::optional<QString> warning = co_await source->setAvatarFromPhoto(path);
  if (!alive) co_return;
  // As in addPhotoFile(), the state is read back before a warning is told.
  _avatar = source->avatar();
  _copyPhotos();
  emit changed();
  if (warning) emit snack(*warning);
}

QCoro::Task<> ProfileSettingsViewModel::deletePhoto(QString path) {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  ProfileSettingsSource* source = _source;
  const std::optional<QString> warning = co_await source->removeProfilePhoto(path);
  if (!alive) co_return;
  // Removing a photo can change the avatar as well, so both are read again, with or without a
  // warning.
  _avatar = source->avatar();
  _copyPhotos();
  emit changed();
  if (warning) emit snack(*warning);
}

}  // namespace lumex
