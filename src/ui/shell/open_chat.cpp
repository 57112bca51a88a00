#include "app/open_chat.h"

#include "app/account_session.h"
#include "app/app_router.h"
#include "app/process_singleton.h"
#include "app/shell_services.h"

namespace lumex {

OpenChat::OpenChat(QObject* parent) : QObject(parent) { watchAccount(ShellServices::account()); }

void OpenChat::watchAccount(AccountSession& account) {
  disconnect(_accountWatch);
  _accountWatch =
      connect(&account, &AccountSession::activeAccountChanged, this, &OpenChat::clearDesktopSelection);
}

OpenChat& OpenChat::instance() {
  static auto* openChat = new OpenChat();  // lives for the process
  return *openChat;
}

OpenChat* OpenChat::create(QQmlEngine*, QJSEngine*) { return exposeProcessSingleton(instance()); }

QVariant OpenChat::desktopSelectionValue() const {
  return _selection ? QVariant::fromValue(*_selection) : QVariant();
}

void OpenChat::open(const QString& chatId, const QString& title, bool) {
  openWithNavigator(AppRouter::instance(), chatId, false, title);
}

void OpenChat::openWithNavigator(AppRouter& navigator, const QString& chatId, bool focusComposer,
                                 const QString& title) {
  OpenChat& self = instance();
  self._selection = ChatThreadArgs{chatId, title, focusComposer};
  emit self.desktopSelectionChanged();
  navigator.popUntil(QStringLiteral("/chats"));
}

void OpenChat::clearDesktopSelection() {
  OpenChat& self = instance();
  if (!self._selection) return;
  self._selection.reset();
  emit self.desktopSelectionChanged();
}

}  // namespace lumex
