/*
 * Lists the saved accounts and lets the user switch to, add or remove one. load() fills the rows
 * and marks the active account; switching and removing look the account up in those rows, so they
 * do nothing before loading. The work runs in coroutines on the source, which ask a lifetime guard
 * after a wait whether this object still exists. Switching goes on to the home route even when it
 * does not.
 */
#include "ui/settings/account_switcher_view_model.h"

#include "core/ui/user_facing_error.h"
#include "ui/kit/screen_context.h"
#include "ui/kit/ui_notifier.h"
#include "ui/shell/app_router.h"
#include "ui/shell/route_args.h"

namespace lumex {

AccountSwitcherViewModel::AccountSwitcherViewModel(QObject* parent)
    : AccountSwitcherViewModel(nullptr, parent) {}

void AccountSwitcherViewModel::classBegin() {
  // A source given to the constructor stays; only an object made without one takes the port here.
  if (!_source) _source = ScreenContext::port(this, &ScreenContext::accountSwitcher);
}

AccountSwitcherViewModel::AccountSwitcherViewModel(AccountSwitcherSource* source, QObject* parent)
    : QObject(parent), _source(source) {}

namespace {

// Makes `userId` the active account: the failure's text, or none.
QCoro::Task<std::optional<QString>> switchActiveAccount(AccountSwitcherSource& source, QString userId) {
  // The failure is returned as text instead of thrown, so switchAccount() can go home and clear
  // its working state after either outcome.
  std::optional<QString> failure;
  try {
    co_await source.switchToAccount(userId);
  } catch (const std::exception& error) {
    failure = userFacingError(error, QStringLiteral("Не удалось переключить аккаунт"));
  }
  co_return failure;
}

// The home shell, built anew for whichever account is active now; a
// failure is said.
void goHome(AppRouter* router, UiNotifier* notifier, const std::optional<QString>& failure) {
  if (router) router->pushNamedAndRemoveAll(QStringLiteral("/chats"));
  if (failure && notifier) notifier->showSnackBar(*failure);
}

}  // namespace

// Ends the guards held by suspended coroutines, so that they stop using members once they resume.
AccountSwitcherViewModel::~AccountSwitcherViewModel() { _lifetime.end(); }

void AccountSwitcherViewModel::_setWorking(bool working) {
  _working = working;
  emit workingChanged();
}

QCoro::Task<> AccountSwitcherViewModel::load() {
  if (!_source) co_return;
  const auto alive = _lifetime.guard();
  AccountSwitcherSource* source = _source;
  const QList<SavedAccount> saved = co_await source->listAccounts();
  if (!alive) co_return;
  const std::optional<QString> active = co_await source->readActiveUserId();
  if (!alive) co_return;
  QList<SettingsRow> rows;
  // With no active id no row is marked, and then no listed account is refused by switchAccount()
  // or removeAccount().
  for (const SavedAccount& account : saved)
    rows.append({account.userId,
                 account.displayName,
                 account.phone,
                 account.avatarPreview,
                 {},
                 active && *active == account.userId});
  _accounts.setRows(rows);
  // Set after the rows, so a view reacting to loadedChanged finds them filled.
  _loaded = true;
  emit loadedChanged();
}

QCoro::Task<> AccountSwitcherViewModel::switchAccount(QString userId) {
  if (!_source || _working) co_return;
  const int row = _accounts.indexOf(userId);
  // An unknown id gives a negative row, which must be ruled out before indexing; the marked row is
  // the active account and needs no switch.
  if (row < 0 || _accounts.rows()[row].marked) co_return;
  const auto alive = _lifetime.guard();
  AccountSwitcherSource* source = _source;
  // The window's, kept for after the sheet has gone.
  const QPointer<AppRouter> router = AppRouter::of(this);
  const QPointer<UiNotifier> notifier = UiNotifier::of(this);
  _setWorking(true);
  // The sheet is asked to close before the switch runs, so this object may be destroyed during the
  // wait. That is why the source, router and notifier are held in locals.
  emit closeRequested();
  const std::optional<QString> failure = co_await switchActiveAccount(*source, userId);
  // The sheet may be gone; the home shell is built anew either way.
  if (!alive) {
    goHome(router, notifier, failure);
    co_return;
  }
  _setWorking(false);
  goHome(router, notifier, failure);
}

void AccountSwitcherViewModel::addAccount() {
  emit closeRequested();
  AuthScreenArgs args;
  args.addAccount = true;
  if (AppRouter* router = AppRouter::of(this))
    router->pushNamed(QStringLiteral("/auth"), QVariant::fromValue(args));
}

QCoro::Task<> AccountSwitcherViewModel::removeAccount(QString userId) {
  if (!_source || _working) co_return;
  const int row = _accounts.indexOf(userId);
  if (row < 0 || _accounts.rows()[row].marked) co_return;
  const auto alive = _lifetime.guard();
  AccountSwitcherSource* source = _source;
  // Set before asking, because the text has no signal of its own and shares confirmChanged with
  // the answer object.
  _confirmText = QStringLiteral("«") + _accounts.rows()[row].title +
                 QStringLiteral("» будет удалён с этого телефона. Переписка останется на сервере.");
  const std::function<void()> notify = [this] { emit confirmChanged(); };
  const std::optional<QVariant> answer = co_await PopupResult::ask(_confirmAnswer, notify, _lifetime.guard());
  // No answer counts the same as a refusal: nothing is removed, and _working has not been set yet.
  if (!alive || !answer || !answer->toBool()) co_return;
  _setWorking(true);
  const bool remains = co_await source->removeAccount(userId);
  if (!alive) co_return;
  _setWorking(false);
  emit closeRequested();
  if (AppRouter* router = AppRouter::of(this))
    router->pushNamedAndRemoveAll(remains ? QStringLiteral("/chats") : QStringLiteral("/auth"));
}

}  // namespace lumex
