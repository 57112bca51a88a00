/*
 * Backs the desktop home shell: it mirrors the process-wide chat selection for QML, reads the
 * account from the screens' context and sends the rail's actions to the window's router. The
 * selection is changed through OpenChat and comes back by its signal, so _selection is a copy that
 * this class does not edit itself. Sign-out is a coroutine that asks, signs out and then replaces
 * the whole stack; after each wait it checks that the view model still exists before touching a
 * member.
 */
#include "ui/shell/desktop_shell_view_model.h"

#include <algorithm>

#include "ui/kit/account_session.h"
#include "ui/kit/screen_context.h"
#include "ui/shell/app_router.h"
#include "ui/shell/open_chat.h"
#include "ui/shell/startup_services.h"

namespace lumex {

namespace {

// Signs the account out; its chat must not reappear in a later shell, even
// when this one has gone meanwhile. Whether another account is left.
QCoro::Task<bool> signOutAndForgetChat(AccountSession& account, QString userId) {
  const bool otherAccountLeft = co_await account.signOutAccount(userId, true);
  // Runs in a free coroutine that uses no view model member, so it still happens if the shell is
  // destroyed during the wait.
  OpenChat::clearDesktopSelection();
  co_return otherAccountLeft;
}

}  // namespace

DesktopShellViewModel::DesktopShellViewModel(QObject* parent) : QObject(parent) {
  _copySelection();
  connect(&OpenChat::instance(), &OpenChat::desktopSelectionChanged, this, [this] {
    // The old values are read before the copy replaces them. Reopening chat "a" at another message
    // emits only selectionChanged, so a pane keyed by the chat id is kept. hasSelection is
    // compared too, since an empty id reads the same as no selection.
    const QString before = selectedChatId();
    const bool had = hasSelection();
    _copySelection();
    emit selectionChanged();
    if (before != selectedChatId() || had != hasSelection()) emit selectedChatIdChanged();
  });
  // The chat list pane is part of the shell: its first frame follows the
  // shell's creation on the next turn of the event loop.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (StartupServices* startup = ScreenContext::port(this, &ScreenContext::startup))
          startup->onChatListFirstFrame();
      },
      Qt::QueuedConnection);
}

// Ends the lifetime first, so a _logout still waiting finds its guard false and stops.
DesktopShellViewModel::~DesktopShellViewModel() { _lifetime.end(); }

void DesktopShellViewModel::classBegin() {
  if (AccountSession* account = ScreenContext::port(this, &ScreenContext::account)) {
    connect(account, &AccountSession::displayNameChanged, this, &DesktopShellViewModel::accountChanged);
    connect(account, &AccountSession::avatarPreviewChanged, this, &DesktopShellViewModel::accountChanged);
  }
}

void DesktopShellViewModel::_copySelection() { _selection = OpenChat::instance().desktopSelection(); }

QString DesktopShellViewModel::accountName() const {
  const AccountSession* account = ScreenContext::port(this, &ScreenContext::account);
  return account ? account->displayName() : QString();
}

QString DesktopShellViewModel::accountTooltip() const {
  const QString name = accountName();
  return name.isEmpty() ? QStringLiteral("Аккаунт") : name;
}

QString DesktopShellViewModel::accountAvatar() const {
  const AccountSession* account = ScreenContext::port(this, &ScreenContext::account);
  return account ? account->avatarPreview() : QString();
}

bool DesktopShellViewModel::escape() {
  if (!OpenChat::instance().desktopSelection()) return false;
  OpenChat::clearDesktopSelection();
  return true;
}

void DesktopShellViewModel::newChat(int intent) {
  NewChatArgs args;
  // Keeps the cast within the enum: 7 becomes 2 and -1 becomes 0.
  args.intent = NewChatIntent(std::clamp(intent, 0, 2));
  if (AppRouter* router = AppRouter::of(this))
    router->pushNamed(QStringLiteral("/new-chat"), QVariant::fromValue(args));
}

void DesktopShellViewModel::openRoute(const QString& name) {
  // QML can open only these routes from here; other names are ignored before they reach the
  // router, where an unknown one would show the splash screen.
  static const QStringList railRoutes = {"/contacts", "/call-history", "/archived-chats", "/settings"};
  AppRouter* router = AppRouter::of(this);
  if (!railRoutes.contains(name) || !router) return;
  router->pushNamed(name);
}

void DesktopShellViewModel::openAccountSwitcher() { emit accountSwitcherRequested(); }

void DesktopShellViewModel::signOut() {
  // A question already on screen is kept, since a second one would replace the object the first
  // coroutine waits on.
  if (_signOutAnswer) return;
  _logout();
}

QCoro::Task<> DesktopShellViewModel::_logout() {
  const auto alive = _lifetime.guard();
  // The object's existence is what signOutAsked reports, so it is made before the signal and
  // released before the next one.
  _signOutAnswer = std::make_unique<PopupResult>();
  emit signOutAskedChanged();
  const std::optional<QVariant> answer = co_await PopupResult::wait(_signOutAnswer.get());
  if (!alive) co_return;
  // Resumed from inside the answer's own signal: delete it later.
  _signOutAnswer.release()->deleteLater();
  emit signOutAskedChanged();
  // No answer counts as a refusal.
  if (!answer || !answer->toBool()) co_return;

  AccountSession* account = ScreenContext::port(this, &ScreenContext::account);
  if (!account) co_return;
  const std::optional<QString> userId = co_await account->readActiveUserId();
  if (!alive || !userId || userId->isEmpty()) co_return;
  const QString id = *userId;
  const bool otherAccountLeft = co_await signOutAndForgetChat(*account, id);
  if (!alive) co_return;
  if (AppRouter* router = AppRouter::of(this))
    router->pushNamedAndRemoveAll(otherAccountLeft ? QStringLiteral("/chats") : QStringLiteral("/auth"));
}

}  // namespace lumex
