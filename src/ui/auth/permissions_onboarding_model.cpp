/*
 * Asks for the system permissions and then enters the home shell. The first start and each retry
 * run the same coroutine, which reports its progress through the busy flag and status text, while
 * skipping goes on without asking. Both ways record the onboarding as done for the active account
 * before the shell opens, and a lifetime guard keeps a finished wait from touching a closed
 * screen.
 */
#include "ui/auth/permissions_onboarding_model.h"

#include <QVariantMap>

#include "core/permissions/app_permissions.h"
#include "features/auth/data/auth_log.h"
#include "features/auth/widgets/sign_in_services.h"
#include "platform/log.h"

namespace lumex {

namespace {

// Kept whether or not the screen is still there: the onboarding was seen.
QCoro::Task<> markDone(SignInServices& services) {
  const std::optional<QString> userId = co_await services.readActiveUserId();
  AppPermissions::markOnboardingDone(services.preferences(), userId);
}

QCoro::Task<> requestAllAndMarkDone(SignInServices& services, std::function<void(AppPermission)> progress) {
  const std::function<void(AppPermission)> report = progress;
  co_await AppPermissions::requestAll(report);
  // Reached only when the requests did not throw; after an error the onboarding stays unmarked.
  co_await markDone(services);
}

}  // namespace

PermissionsOnboardingModel::PermissionsOnboardingModel(SignInServices& services, Clock& clock,
                                                       QObject* parent)
    : QObject(parent), _services(&services), _clock(clock) {}

PermissionsOnboardingModel::PermissionsOnboardingModel(Clock& clock, QObject* parent)
    : QObject(parent), _clock(clock) {}

PermissionsOnboardingModel::~PermissionsOnboardingModel() { _lifetime.end(); }

const QList<AppPermissionDescription>& PermissionsOnboardingModel::descriptions() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid.
  static const QList<AppPermissionDescription> rows = {
      {QStringLiteral("Уведомления"), QStringLiteral("Сообщения и входящие звонки"),
       QStringLiteral("notifications")},
      {QStringLiteral("Микрофон"), QStringLiteral("Голосовые сообщения и звонки"), QStringLiteral("mic")},
      {QStringLiteral("Камера"), QStringLiteral("Фото, видео и видеозвонки"), QStringLiteral("camera")},
      {QStringLiteral("Контакты"), QStringLiteral("Поиск друзей в телефонной книге"),
       QStringLiteral("contacts")},
      {QStringLiteral("Фото, видео и файлы"), QStringLiteral("Отправка медиа и документов"),
       QStringLiteral("photo")},
  };
  return rows;
}

QString PermissionsOnboardingModel::iconFor(const QString& key) {
  if (key == QLatin1String("mic")) return QStringLiteral("\U0001F3A4");
  if (key == QLatin1String("camera")) return QStringLiteral("\U0001F4F9");
  if (key == QLatin1String("contacts")) return QStringLiteral("\U0001F4C7");
  if (key == QLatin1String("photo")) return QStringLiteral("\U0001F5BC");
  if (key == QLatin1String("notifications")) return QStringLiteral("\U0001F514");
  if (key == QLatin1String("fullscreen")) return QStringLiteral("\U0001F4DE");
  if (key == QLatin1String("bluetooth")) return QStringLiteral("\u16D2");
  if (key == QLatin1String("phone")) return QStringLiteral("\U0001F4F1");
  // An unknown key gets a check mark instead of an empty icon.
  return QStringLiteral("\u2705");
}

QVariantList PermissionsOnboardingModel::descriptionRows() const {
  QVariantList rows;
  for (const AppPermissionDescription& row : descriptions())
    rows.append(QVariantMap{{QStringLiteral("title"), row.title},
                            {QStringLiteral("description"), row.description},
                            {QStringLiteral("icon"), iconFor(row.iconKey)}});
  return rows;
}

void PermissionsOnboardingModel::_set(bool busy, const QString& status) {
  _busy = busy;
  _statusText = status;
  emit changed();
}

void PermissionsOnboardingModel::start() {
  // Only the first call counts; later runs go through retry.
  if (_started) return;
  _started = true;
  // Queued, so the caller finishes its current event first. With `this` as context, Qt drops the
  // call if the model is destroyed before then.
  QMetaObject::invokeMethod(
      this, [this] { requestAllAndEnter(); }, Qt::QueuedConnection);
}

void PermissionsOnboardingModel::retry() {
  if (_busy) return;
  requestAllAndEnter();
}

void PermissionsOnboardingModel::skip() {
  if (_busy) return;
  continueWithout();
}

QCoro::Task<> PermissionsOnboardingModel::requestAllAndEnter() {
  const auto alive = _lifetime.guard();
  if (!alive || !_services) co_return;
  SignInServices& services = *_services;
  _set(true, QStringLiteral("Сейчас появятся системные запросы — нажимайте «Разрешить»"));
  // Leaves the hint on screen for 450 ms before the first system dialog can cover it.
  co_await _waits.sleep(_clock, std::chrono::milliseconds(450));
  if (!alive) co_return;
  bool failed = false;
  try {
    // Holds its own copy of the guard, because the requests can go on after the screen is closed;
    // `this` is used only while the guard holds.
    const std::function<void(AppPermission)> progress = [this, alive](AppPermission permission) {
      if (alive)
        _set(true, QStringLiteral("Запрос: ") + AppPermissions::labelFor(permission) + QStringLiteral("…"));
    };
    // Marking is part of the awaited coroutine, so it happens even if the screen closes during the
    // requests.
    co_await requestAllAndMarkDone(services, progress);
    if (!alive) co_return;
    _set(true, QStringLiteral("Готово"));
    co_await _waits.sleep(_clock, std::chrono::milliseconds(200));
    if (!alive) co_return;
    co_await services.enterMainApp();
  } catch (const std::exception&) {
    logCaught(lumexAuthLog(), "request the permissions", std::current_exception());
    failed = true;
  }
  if (!alive) co_return;
  // Lowering the busy flag lets retry and skip work again. After success it stays raised, so
  // neither can start a second run while the shell opens.
  if (failed) _set(false, QStringLiteral("Не удалось запросить разрешения"));
}

QCoro::Task<> PermissionsOnboardingModel::continueWithout() {
  const auto alive = _lifetime.guard();
  if (!_services) co_return;
  // Taken before the wait, since members must not be read once the screen may be gone.
  SignInServices& services = *_services;
  co_await markDone(services);
  if (!alive) co_return;
  co_await services.enterMainApp();
}

}  // namespace lumex
