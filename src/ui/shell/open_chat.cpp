/*
 * Holds the one chat selection of the process and announces its changes. Opening a chat stores the
 * selection, signals it and then pops the given window back to "/chats"; in that order the home
 * shell has the new chat before the screens above it go.
 */
#include "ui/shell/open_chat.h"

#include "ui/kit/account_session.h"
#include "ui/kit/process_singleton.h"
#include "ui/shell/app_router.h"

namespace lumex {

OpenChat::OpenChat(QObject* parent) : QObject(parent) {}

void OpenChat::watchAccount(AccountSession& account) {
  // Only one account is watched at a time; on the first call there is no connection yet and this
  // does nothing.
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

void OpenChat::open(AppRouter* navigator, const QString& chatId, const QString& title, bool) {
  // An empty message id means no particular message.
  openAtMessage(navigator, chatId, title, QString());
}

void OpenChat::openAtMessage(AppRouter* navigator, const QString& chatId, const QString& title,
                             const QString& messageId) {
  OpenChat& self = instance();
  self._selection = ChatThreadArgs{chatId, title, false, messageId};
  emit self.desktopSelectionChanged();
  if (navigator) navigator->popUntil(QStringLiteral("/chats"));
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
  // Without a selection no signal is sent, so repeated clearing does not disturb listeners.
  if (!self._selection) return;
  self._selection.reset();
  emit self.desktopSelectionChanged();
}

}  // namespace lumex
