/*
 * Drives the settings page for QML. An action runs as a coroutine that may first ask the user
 * through a PopupResult, then calls the SettingsSource and usually ends in refresh(), which
 * rereads the switches, updates the palette and device rows and emits changed so that bindings
 * read again. The page can close during a wait, so a coroutine takes a guard from _lifetime
 * beforehand and tests it before touching the model again. Without a source, getters give empty or
 * default values, and actions that need one return at once.
 */
#include "ui/settings/settings_view_model.h"

#include <QAudioDevice>
#include <QBuffer>
#include <QCameraDevice>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMediaDevices>
#include <QUrl>

#include "features/chats/media/local_image_store.h"
#include "platform/log.h"
#include "ui/kit/account_session.h"
#include "ui/kit/korvo_theme.h"
#include "ui/kit/screen_context.h"
#include "ui/settings/settings_log.h"
#include "ui/settings/settings_texts.h"
#include "ui/shell/app_router.h"
#include "ui/shell/route_args.h"

namespace lumex {

namespace {

// A picture larger than this is not taken as a background: reading it would
// hold the whole file in memory.
// Signs this device out and shows the sign-in, whether or not the settings
// screen is still there.
QCoro::Task<> signOutToSignIn(SettingsSource& source, QPointer<AppRouter> router) {
  co_await source.signOutHere();
  // The QPointer turns null if the router was destroyed during the wait.
  if (router) router->pushNamedAndRemoveAll(QStringLiteral("/auth"));
}

// The file limit is 26,214,400 bytes. The limit below it applies to each side separately: 16384 x
// 16384 passes, 16385 x 1 does not.
constexpr qint64 maxBackgroundBytes = 25 * 1024 * 1024;
constexpr int maxBackgroundSide = 16384;

const QList<AppThemePalette>& allPalettes() {
  // This order is the order of the rows in the palette list.
  static const QList<AppThemePalette> all = {
      AppThemePalette::red,    AppThemePalette::blue,  AppThemePalette::yellow,
      AppThemePalette::orange, AppThemePalette::green, AppThemePalette::purple,
      AppThemePalette::pink,   AppThemePalette::black, AppThemePalette::gray};
  return all;
}

QColor colorOf(AppThemePalette palette) { return QColor::fromRgba(KorvoTheme::seedOf(palette)); }

// The bytes of an image file the user picked, or none when it is not a
// picture of a sane size.
std::optional<QByteArray> readPicture(const QString& path) {
  const QFileInfo info(path);
  // The size is checked before opening, so an oversized file is refused without being loaded.
  if (!info.isFile() || info.size() <= 0 || info.size() > maxBackgroundBytes) return std::nullopt;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Asks for one byte more than the limit: if the file grew after the size check, 26,214,401 bytes
  // come back and the next line refuses it.
  QByteArray bytes = file.read(maxBackgroundBytes + 1);
  if (bytes.isEmpty() || bytes.size() > maxBackgroundBytes) return std::nullopt;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  const QSize size = reader.size();
  // The reader takes the size from the image data without decoding the pixels, so a huge picture
  // is refused cheaply. A format that cannot report its size gives an invalid one and is refused
  // as well.
  if (!reader.canRead() || !size.isValid() || size.width() > maxBackgroundSide ||
      size.height() > maxBackgroundSide)
    return std::nullopt;
  // The original bytes are returned, not a re-encoded picture.
  return bytes;
}

// A local file URL becomes a path and other text is returned as given, so a plain path works too.
// An empty answer stays empty, which chooseBackground treats as nothing chosen.
QString localPathOf(const QVariant& answer) {
  const QUrl url(answer.toString());
  return url.isLocalFile() ? url.toLocalFile() : answer.toString();
}

}  // namespace

// Starts nothing: for a model made by QML the ports are looked up in classBegin, which the engine
// calls after construction.
SettingsViewModel::SettingsViewModel(QObject* parent) : QObject(parent) {}

// Made from C++, the model starts at once, and the account is looked up through the parent.
SettingsViewModel::SettingsViewModel(SettingsSource* source, QObject* parent) : QObject(parent) {
  _start(source, ScreenContext::port(parent, &ScreenContext::account));
}

void SettingsViewModel::classBegin() {
  _start(ScreenContext::port(this, &ScreenContext::settings),
         ScreenContext::port(this, &ScreenContext::account));
}

// Meant to run once per model, since a second call would connect the account signals again and add
// another QMediaDevices. Both arguments may be null: without an account the page just does not
// follow its changes.
void SettingsViewModel::_start(SettingsSource* source, AccountSession* account) {
  _source = source;
  if (account) {
    for (auto signal : {&AccountSession::paletteChanged, &AccountSession::avatarPreviewChanged,
                        &AccountSession::chatBackgroundChanged, &AccountSession::displayNameChanged})
      _accountConnections << connect(account, signal, this, &SettingsViewModel::refresh);
  }
  // The default devices are read through static functions, but the change signals need an
  // instance, so one is kept as a child.
  _mediaDevices = new QMediaDevices(this);
  connect(_mediaDevices, &QMediaDevices::audioInputsChanged, this, &SettingsViewModel::mediaDevicesChanged);
  connect(_mediaDevices, &QMediaDevices::videoInputsChanged, this, &SettingsViewModel::mediaDevicesChanged);
  // Shows what the source already holds before startUp begins to load. The task startUp returns is
  // dropped on purpose: QCoro tasks start at once and run on without being awaited.
  refresh();
  startUp();
}

// Ended before the members are destroyed, so that coroutines still waiting find their guard false
// and stop.
SettingsViewModel::~SettingsViewModel() { _lifetime.end(); }

QString SettingsViewModel::profileName() const { return _source ? _source->displayName() : QString(); }

QString SettingsViewModel::profileSubtitle() const {
  if (!_source) return SettingsTexts::profileSubtitle({}, {});
  return SettingsTexts::profileSubtitle(_source->displayName(), _source->email());
}

QString SettingsViewModel::avatar() const { return _source ? _source->avatar() : QString(); }

QString SettingsViewModel::paletteName() const {
  // Gray stands in when there is no source, as in refresh(), so the name, label, colour and marked
  // row agree.
  return appThemePaletteName(_source ? _source->palette() : AppThemePalette::gray);
}

QString SettingsViewModel::paletteLabel() const {
  return KorvoTheme::labelOf(_source ? _source->palette() : AppThemePalette::gray);
}

QColor SettingsViewModel::paletteColor() const {
  return colorOf(_source ? _source->palette() : AppThemePalette::gray);
}

QString SettingsViewModel::backgroundPath() const {
  if (!_source) return {};
  return _source->chatBackgroundPath().value_or(QString());
}

QUrl SettingsViewModel::backgroundUrl() const {
  const QString path = backgroundPath();
  return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QString SettingsViewModel::appVersion() const { return _source ? _source->appVersion() : QString(); }

bool SettingsViewModel::hasOtherDevices() const {
  if (!_source) return false;
  const QList<DeviceSession> devices = _source->devices();
  // Reads the source, not the rows in _devices; an empty list gives false.
  return std::any_of(devices.cbegin(), devices.cend(), [](const DeviceSession& d) { return !d.isCurrent; });
}

// The two list models are CONSTANT properties, so their rows are replaced in place and the
// pointers never change. The signal comes last, when switches and rows are all up to date. Without
// a source the palettes are still listed, with gray marked, and the device list is emptied.
void SettingsViewModel::refresh() {
  if (_source) _settings = _source->notificationSettings();
  const AppThemePalette current = _source ? _source->palette() : AppThemePalette::gray;
  QList<SettingsRow> palettes;
  for (AppThemePalette palette : allPalettes())
    palettes.append({appThemePaletteName(palette),
                     KorvoTheme::labelOf(palette),
                     {},
                     {},
                     colorOf(palette),
                     palette == current});
  _palettes.setRows(palettes);
  QList<SettingsRow> devices;
  if (_source) {
    for (const DeviceSession& device : _source->devices())
      devices.append(
          {device.id, device.name, SettingsTexts::deviceSubtitle(device), {}, {}, device.isCurrent});
  }
  _devices.setRows(devices);
  emit changed();
}

QCoro::Task<> SettingsViewModel::startUp() {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  SettingsSource* source = _source;
  // Stored settings come first and are shown before the slower server round trip; each step is
  // drawn as soon as it is done.
  co_await source->loadSettings();
  if (!alive) co_return;
  refresh();
  co_await source->restoreFromServer();
  if (!alive) co_return;
  refresh();
  // No refresh is needed after this, as reloadDevices does its own.
  co_await reloadDevices();
}

void SettingsViewModel::openProfile() { _openProfileAndRefresh(); }

QCoro::Task<> SettingsViewModel::_openProfileAndRefresh() {
  AppRouter* router = AppRouter::of(this);
  if (!router) co_return;
  const auto alive = _lifetime.guard();
  // Waits until the profile screen is closed, since the name, e-mail or avatar may have been
  // changed there.
  co_await router->pushNamedAndWait(QStringLiteral("/profile-settings"));
  if (!alive) co_return;
  refresh();
}

void SettingsViewModel::openBlockedContacts() {
  if (AppRouter* router = AppRouter::of(this)) router->pushNamed(QStringLiteral("/blocked-contacts"));
}

void SettingsViewModel::openCallRecordings() {
  if (AppRouter* router = AppRouter::of(this)) router->pushNamed(QStringLiteral("/call-recordings"));
}

QCoro::Task<bool> SettingsViewModel::_confirm(QString title, QString text, QString button) {
  // The texts are set before asking, because confirmChanged makes QML read them together with the
  // new answer object.
  _confirmTitle = title;
  _confirmText = text;
  _confirmButton = button;
  const std::function<void()> notify = [this] { emit confirmChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_confirmAnswer, notify, _lifetime.guard());
  // A dismissed question counts as a refusal. Only the local answer is read after the wait, so
  // this works even if the model is gone; callers test their own guard.
  co_return answer && answer->toBool();
}

// ---- Palette and background ----

QCoro::Task<> SettingsViewModel::askPalette() {
  // A pending _paletteAnswer means the question is already open, and a second call must not
  // replace it. The file and rename questions follow the same rule.
  if (!_source || _paletteAnswer) co_return;
  const auto alive = _lifetime.guard();
  const std::function<void()> notify = [this] { emit paletteAsked(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_paletteAnswer, notify, _lifetime.guard());
  if (!alive || !answer) co_return;
  const std::optional<AppThemePalette> chosen = appThemePaletteFromName(answer->toString());
  // An answer that names no known palette changes nothing.
  if (!chosen) co_return;
  co_await _source->setPalette(*chosen);
  if (!alive) co_return;
  refresh();
}

QCoro::Task<> SettingsViewModel::chooseBackground() {
  if (!_source || _fileAnswer) co_return;
  const auto alive = _lifetime.guard();
  if (!LocalImageStore::ensureGalleryAccess()) {
    emit snack(QStringLiteral("Нет доступа к фото. Разрешите в настройках приложения."));
    co_return;
  }
  const std::function<void()> notify = [this] { emit fileAsked(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_fileAnswer, notify, _lifetime.guard());
  if (!alive) co_return;
  // A dismissed dialog and an empty answer both give an empty path and the same message.
  const QString path = answer ? localPathOf(*answer) : QString();
  if (path.isEmpty()) {
    emit snack(QStringLiteral("Изображение не выбрано"));
    co_return;
  }
  co_await applyBackgroundFile(path);
}

QCoro::Task<> SettingsViewModel::applyBackgroundFile(QString path) {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  SettingsSource* source = _source;
  // Read before the first wait, so the model surely still exists when the message below is sent.
  const std::optional<QByteArray> bytes = readPicture(path);
  if (!bytes) {
    emit snack(QStringLiteral("Не удалось прочитать изображение"));
    co_return;
  }
  // Kept to tell whether a new background took effect: the path must differ afterwards. If it was
  // "a.png" and is still "a.png", that is reported as a failure.
  const std::optional<QString> before = source->chatBackgroundPath();
  std::optional<QString> after;
  try {
    after = co_await source->setChatBackgroundFromBytes(*bytes);
  } catch (const std::exception&) {
    // The file could not be written: nothing changed.
    logCaught(lumexUiSettingsLog(), "set the chat background", std::current_exception());
    co_return;
  }
  if (!alive) co_return;
  if (!after || after->isEmpty() || after == before) {
    emit snack(QStringLiteral("Не удалось применить фон"));
    co_return;
  }
  // The new background is shown before the upload, which may take a while and does not decide
  // whether it stays.
  refresh();
  const std::optional<QString> warning = co_await source->ensureChatBackgroundUploaded();
  if (!alive) co_return;
  // No warning means the upload worked, so the success text is the default.
  emit snack(warning.value_or(QStringLiteral("Фон диалогов обновлён и синхронизирован")));
}

QCoro::Task<> SettingsViewModel::clearBackground() {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  co_await _source->clearChatBackground();
  if (!alive) co_return;
  refresh();
  emit snack(QStringLiteral("Фон диалогов сброшен"));
}

QString SettingsViewModel::microphoneName() const {
  // The desktop grants every program its microphone and camera: what
  // matters here is whether there is one.
  const QAudioDevice device = QMediaDevices::defaultAudioInput();
  if (device.isNull()) return QStringLiteral("Не найден");
  return device.description().trimmed().isEmpty() ? QStringLiteral("Подключён")
                                                  : device.description().trimmed();
}

// Follows the rule of microphoneName; the texts differ only because the Russian word for a camera
// is feminine.
QString SettingsViewModel::cameraName() const {
  const QCameraDevice device = QMediaDevices::defaultVideoInput();
  if (device.isNull()) return QStringLiteral("Не найдена");
  return device.description().trimmed().isEmpty() ? QStringLiteral("Подключена")
                                                  : device.description().trimmed();
}

// ---- Notification and call switches ----

QCoro::Task<> SettingsViewModel::changeSwitch(SettingsSwitch which, bool on) {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  co_await _source->setSwitch(which, on);
  if (!alive) co_return;
  // Redraws from the source, so the switch shows the stored value and not merely the requested
  // one.
  refresh();
}

QCoro::Task<> SettingsViewModel::changePreviewPolicy(int policy) {
  // QML passes a plain number, so values outside 0 to 2 are dropped here without a message.
  if (!_source || policy < 0 || policy > 2) co_return;
  const auto alive = _lifetime.guard();
  co_await _source->setPreviewPolicy(policy);
  if (!alive) co_return;
  refresh();
}

// ---- Account deletion ----

QCoro::Task<> SettingsViewModel::askDeleteAccount() {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  SettingsSource* source = _source;
  const bool yes =
      co_await _confirm(QStringLiteral("Удалить аккаунт?"),
                        QStringLiteral("Аккаунт будет удалён на сервере и с этого устройства. При "
                                       "входе с тем же номером потребуется новая регистрация."),
                        QStringLiteral("Удалить"));
  if (!alive || !yes) co_return;
  const std::optional<QString> error = co_await source->deleteAccount();
  if (!alive) co_return;
  // On an error the user stays on this page; only a deletion without one leads to the sign-in.
  if (error) {
    emit snack(*error);
    co_return;
  }
  if (AppRouter* router = AppRouter::of(this)) router->pushNamedAndRemoveAll(QStringLiteral("/auth"));
}

// ---- Devices ----

QCoro::Task<> SettingsViewModel::reloadDevices() {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  _devicesLoading = true;
  // Only the loading flag has changed so far, so the signal is enough and the rows are not
  // rebuilt.
  emit changed();
  co_await _source->refreshDevices();
  if (!alive) co_return;
  // Cleared before refresh(), so its one signal carries both the new rows and the end of loading.
  _devicesLoading = false;
  refresh();
}

QCoro::Task<> SettingsViewModel::askRenameDevice(QString deviceId) {
  if (!_source || _renameAnswer) co_return;
  const auto alive = _lifetime.guard();
  SettingsSource* source = _source;
  // A local copy of the list, so the iterator found below does not depend on the source's own
  // storage.
  const QList<DeviceSession> devices = source->devices();
  const auto found = std::find_if(devices.cbegin(), devices.cend(),
                                  [&deviceId](const DeviceSession& d) { return d.id == deviceId; });
  // The field starts with the current name; an unknown id still opens the question, with an empty
  // field.
  _renameText = found == devices.cend() ? QString() : found->name;
  const std::function<void()> notify = [this] { emit renameChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_renameAnswer, notify, _lifetime.guard());
  if (!alive || !answer) co_return;
  const std::optional<QString> error = co_await source->renameDevice(deviceId, answer->toString());
  if (!alive) co_return;
  if (error) emit snack(*error);
  // Runs after a failure too, so the row again shows the name the source holds.
  refresh();
}

QCoro::Task<> SettingsViewModel::askRevokeDevice(QString deviceId) {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  SettingsSource* source = _source;
  const QList<DeviceSession> devices = source->devices();
  const auto found = std::find_if(devices.cbegin(), devices.cend(),
                                  [&deviceId](const DeviceSession& d) { return d.id == deviceId; });
  if (found == devices.cend()) co_return;
  // Copied before the waits, because it decides both whether to ask and what follows the
  // revocation. Only this device needs a confirmation; others are revoked at once.
  const bool current = found->isCurrent;
  if (current) {
    const bool yes = co_await _confirm(QStringLiteral("Отозвать это устройство?"),
                                       QStringLiteral("Сеанс на этом устройстве будет завершён."),
                                       QStringLiteral("Отозвать"));
    if (!alive || !yes) co_return;
  }
  const bool revoked = co_await source->revokeDevice(deviceId);
  if (!alive) co_return;
  if (!revoked) {
    emit snack(QStringLiteral("Не удалось отозвать устройство"));
    co_return;
  }
  if (current) {
    // The router is looked up while the model is known to exist; the helper then works without the
    // model.
    co_await signOutToSignIn(*source, AppRouter::of(this));
    co_return;
  }
  // Local keys and sessions are dropped only after the revocation succeeded, and the list is
  // reloaded last.
  co_await source->cleanupAfterRevokedDevice(deviceId);
  if (!alive) co_return;
  co_await reloadDevices();
}

QCoro::Task<> SettingsViewModel::askSignOutOthers() {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  SettingsSource* source = _source;
  const QList<DeviceSession> devices = source->devices();
  // This device is left out: with three devices, one of them current, the question names 2.
  const int others = int(
      std::count_if(devices.cbegin(), devices.cend(), [](const DeviceSession& d) { return !d.isCurrent; }));
  if (others == 0) {
    emit snack(QStringLiteral("Нет других активных устройств"));
    co_return;
  }
  const bool yes =
      co_await _confirm(QStringLiteral("Выйти на других устройствах?"),
                        SettingsTexts::signOutOthersQuestion(others), QStringLiteral("Выйти везде"));
  if (!alive || !yes) co_return;
  const QStringList revoked = co_await source->revokeAllOtherDevices();
  if (!alive) co_return;
  // There was at least one other device, so an empty result means that none could be signed out.
  if (revoked.isEmpty()) {
    emit snack(QStringLiteral("Не удалось завершить сеансы на других устройствах"));
    co_return;
  }
  // Only the devices reported as revoked are cleaned up. The guard is tested on each pass, since
  // every cleanup is a wait.
  for (const QString& id : revoked) {
    co_await source->cleanupAfterRevokedDevice(id);
    if (!alive) co_return;
  }
  // Counts what was really ended: if 3 were asked for and 2 ids came back, it says 2.
  emit snack(QStringLiteral("Завершено сеансов: ") + QString::number(revoked.size()));
  co_await reloadDevices();
}

QCoro::Task<> SettingsViewModel::askRecovery() {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  SettingsSource* source = _source;
  const bool yes =
      co_await _confirm(QStringLiteral("Восстановление после компрометации"),
                        QStringLiteral("Будут выполнены:\n"
                                       "• выход на всех других устройствах;\n"
                                       "• обновление защиты переписки на этом устройстве;\n"
                                       "• сброс подтверждений контактов.\n\n"
                                       "Собеседникам нужно будет заново сверить код безопасности."),
                        QStringLiteral("Выполнить"));
  if (!alive || !yes) co_return;
  // Stays empty unless the recovery succeeded, which lets one guard test after the try block cover
  // both outcomes.
  std::optional<RecoveryCounts> counts;
  try {
    counts = co_await source->recoverAfterCompromise();
  } catch (const std::exception&) {
    logCaught(lumexUiSettingsLog(), "recover after a compromise", std::current_exception());
    counts.reset();
  }
  if (!alive) co_return;
  if (!counts) {
    emit snack(QStringLiteral("Не удалось выполнить восстановление"));
    co_return;
  }
  emit snack(SettingsTexts::recoveryDone(*counts));
  // The recovery signs out other devices, so the list on the page is out of date by now.
  co_await reloadDevices();
}

}  // namespace lumex
